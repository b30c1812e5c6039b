/*
 * Checks how the router recognises callback addresses, holds one until a handler exists, and
 * delivers it. The router is used through static calls, so its state outlives a test; the fixture
 * resets it before and after each one to keep handlers and pending callbacks from leaking across.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sync/AuthCallbackRouter.h"

namespace qm {
namespace {

class AuthCallbackRouterTest : public ::testing::Test {
protected:
    void SetUp() override { AuthCallbackRouter::ResetForTests(); }
    void TearDown() override { AuthCallbackRouter::ResetForTests(); }
};

TEST_F(AuthCallbackRouterTest, RecognisesTheSchemeAnyCase) {
    struct Case { const char* text; bool callback; };
    // The scheme must stand at the very start with both slashes, though nothing need follow them.
    const Case cases[] = {
        {"quillmarch://", true},       {"QuillMarch://auth?x=1", true}, {"quillmarch:/x", false},
        {"quillmarch:/", false},       {" quillmarch://x", false},       {"http://x", false},
        {"", false},                   {"--help", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AuthCallbackRouter::IsAuthCallback(c.text), c.callback) << c.text;
}

TEST_F(AuthCallbackRouterTest, KeepsOnlyTheLastPendingCallbackUntilAHandlerRegisters) {
    AuthCallbackRouter::Dispatch("quillmarch://first");
    AuthCallbackRouter::Dispatch("QUILLMARCH://second");
    // Neither blank text nor a foreign scheme may displace the pending second callback.
    AuthCallbackRouter::Dispatch("   ");
    AuthCallbackRouter::Dispatch("http://not-ours");
    std::vector<std::string> got;
    AuthCallbackRouter::SetHandler([&](const std::string& s) { got.push_back(s); });
    // Checked right after SetHandler, so the pending callback must arrive during registration
    // itself.
    EXPECT_EQ(got, std::vector<std::string>{"QUILLMARCH://second"});
    AuthCallbackRouter::Dispatch("quillmarch://third");
    EXPECT_EQ(got, (std::vector<std::string>{"QUILLMARCH://second", "quillmarch://third"}));
}

TEST_F(AuthCallbackRouterTest, HandlerMayCallBackIntoTheRouter) {
    int calls = 0;
    AuthCallbackRouter::SetHandler([&](const std::string& s) {
        ++calls;
        // The inner text does not match, so the nesting ends after two calls. Holding a
        // non-recursive lock around the handler call would hang here.
        if (s == "quillmarch://outer") AuthCallbackRouter::Dispatch("quillmarch://inner");
    });
    AuthCallbackRouter::Dispatch("quillmarch://outer");
    EXPECT_EQ(calls, 2);
}

// Callbacks racing with registration are delivered exactly once each, never lost.
TEST_F(AuthCallbackRouterTest, RegistrationRaceLosesNothing) {
    for (int round = 0; round < 50; ++round) {
        AuthCallbackRouter::ResetForTests();
        // Atomic because the handler may run on either thread: on the sender's if registered
        // first, else within SetHandler.
        std::atomic<int> delivered{0};
        std::thread sender([] { AuthCallbackRouter::Dispatch("quillmarch://race"); });
        AuthCallbackRouter::SetHandler([&](const std::string&) { ++delivered; });
        // Only after the join have both possible delivery paths finished, making the count final.
        sender.join();
        EXPECT_EQ(delivered.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace qm
