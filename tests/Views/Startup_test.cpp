// What the first and a later instance do with their command line, run through the real lock,
// socket and sign-in router, with the UI replaced by a stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "app/Startup.h"
#include "sync/AuthCallbackRouter.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

// Shared by both instance tests. An empty Received means that nothing may arrive, which each test
// turns into a list without a callback.
struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<std::string> Received;  // what the sign-in panel (first) or the running instance (later) gets
};

// The listener may deliver lines on another thread than the test's, so each access to the list
// takes the mutex.
class Collector {
public:
    void Add(const std::string& s) {
        {
            std::lock_guard lock(m_);
            lines_.push_back(s);
        }
        // Notified after the inner scope has let go of the mutex, so a woken waiter can take it at
        // once.
        cv_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can compare it while more lines come in.
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_);
        return lines_;
    }
    // The limit only ends a wait that will never succeed.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(m_);
        // The predicate is tested before the first sleep, so lines that came earlier count. More
        // than n lines also end the wait; comparing Lines() afterwards shows the surplus.
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return lines_.size() >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// Holds only command lines with at most one callback, where both instances pick the same one. With
// two callbacks the first instance keeps the last and a later one sends the first, so each test
// adds its own row.
const std::vector<Case> kCases = {
    {"no-arguments", {}, std::nullopt},
    {"one-callback", {"quillmarch://auth?code=abc"}, "quillmarch://auth?code=abc"},
    {"capital-scheme", {"QUILLMARCH://auth?code=A"}, "QUILLMARCH://auth?code=A"},
    {"one-slash-is-not-a-callback", {"quillmarch:/auth?code=abc"}, std::nullopt},
    {"file-name-then-callback", {"/data/m31.fits", "quillmarch://auth?code=2"}, "quillmarch://auth?code=2"},
    {"blank-argument", {"   ", ""}, std::nullopt},
};

TEST(Startup, FirstInstanceRoutesTheLastCallbackAndRunsTheUi) {
    auto cases = kCases;
    cases.push_back({"two-callbacks-keep-the-last", {"quillmarch://auth?code=1", "quillmarch://auth?code=2"},
                     "quillmarch://auth?code=2"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        // The router is static and outlives a case, while its handler refers to that case's local
        // vector. The reset here and the one after the loop keep callbacks and handlers from
        // crossing between cases.
        AuthCallbackRouter::ResetForTests();
        SingleInstance guard([](const std::string& l) { AuthCallbackRouter::Dispatch(l); }, (dir / "instance.lock").string(),
                             (dir / "pipe").string());
        bool ranUi = false, migrated = false;
        std::vector<std::string> received;
        StartupHooks hooks;
        hooks.MigrateLegacyFolders = [&] { migrated = true; };
        hooks.Dispatch = [](const std::string& a) { AuthCallbackRouter::Dispatch(a); };
        // FAIL() returns from the enclosing function, so it needs a lambda returning void. It ends
        // only the hook and marks the test failed.
        hooks.Forward = [](const std::string&) { FAIL() << "the first instance forwards nothing"; };
        // The sign-in panel registers while the UI comes up and takes the pending callback.
        hooks.RunUi = [&] {
            ranUi = true;
            AuthCallbackRouter::SetHandler([&](const std::string& url) { received.push_back(url); });
        };
        std::ostringstream err;
        EXPECT_EQ(Startup::Run(c.Args, guard, hooks, err), 0);
        EXPECT_TRUE(migrated);
        EXPECT_TRUE(ranUi);
        // Comparing the whole list also catches a callback delivered twice, or the earlier of two
        // delivered as well.
        EXPECT_EQ(received, c.Received ? std::vector<std::string>{*c.Received} : std::vector<std::string>{});
        EXPECT_TRUE(std::filesystem::exists(dir / "instance.lock")) << "the lock file stays";
        EXPECT_EQ(err.str(), "");
    }
    AuthCallbackRouter::ResetForTests();
}

TEST(Startup, LaterInstanceForwardsOnlyTheFirstCallbackAndEnds) {
    auto cases = kCases;
    cases.push_back({"two-callbacks-send-the-first", {"quillmarch://auth?code=1", "quillmarch://auth?code=2"},
                     "quillmarch://auth?code=1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        // Both instances get the same lock and socket paths; that shared lock is what makes the
        // second one a later instance.
        const std::string lock = (dir / "instance.lock").string(), pipe = (dir / "pipe").string();
        Collector running;
        SingleInstance first([&](const std::string& l) { running.Add(l); }, lock, pipe);
        // Asserted because without a held lock the later instance would become the first, and the
        // rest of the case would mean nothing.
        ASSERT_TRUE(first.Start());

        SingleInstance later([](const std::string&) {}, lock, pipe);
        bool ranUi = false;
        StartupHooks hooks;
        hooks.MigrateLegacyFolders = [] {};
        hooks.Dispatch = [](const std::string&) { FAIL() << "a later instance routes nothing itself"; };
        hooks.Forward = [&](const std::string& url) { SingleInstance::Forward(url, pipe); };
        hooks.RunUi = [&] { ranUi = true; };
        std::ostringstream err;
        EXPECT_EQ(Startup::Run(c.Args, later, hooks, err), 0);
        EXPECT_FALSE(ranUi);
        EXPECT_EQ(err.str(), "") << "a later instance prints nothing";

        // A line of our own after the later instance has ended: the listener hands lines over in
        // the order they came, so once ours is in, whatever the later instance sent is in too.
        const std::string sentinel = "quillmarch://sentinel";
        SingleInstance::Forward(sentinel, pipe);
        std::vector<std::string> expected;
        // For one-callback the list is the callback and then the sentinel, so two lines are
        // awaited. For no-arguments it is the sentinel alone, and a stray line ahead of it makes
        // the comparison fail.
        if (c.Received) expected.push_back(*c.Received);
        expected.push_back(sentinel);
        EXPECT_TRUE(running.WaitFor(expected.size())) << "the running instance heard nothing";
        EXPECT_EQ(running.Lines(), expected);
        first.Dispose();
    }
}

TEST(Startup, AnUnopenableLockIsReportedAndEndsWithAFailure) {
    test::TempDir dir;
    // A plain file stands where the lock's path needs a folder, so the open fails even for root,
    // which a folder closed by its mode would not ensure.
    test::WriteFile(dir / "not-a-folder", "x");
    SingleInstance guard([](const std::string&) {}, (dir / "not-a-folder" / "instance.lock").string(),
                         (dir / "pipe").string());
    bool ranUi = false;
    StartupHooks hooks;
    hooks.MigrateLegacyFolders = [] {};
    hooks.Dispatch = [](const std::string&) {};
    hooks.Forward = [](const std::string&) {};
    hooks.RunUi = [&] { ranUi = true; };
    std::ostringstream err;
    EXPECT_EQ(Startup::Run({"quillmarch://auth?code=1"}, guard, hooks, err), 1);
    EXPECT_FALSE(ranUi);
    EXPECT_NE(err.str().find("Quillmarch cannot start"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("not-a-folder"), std::string::npos) << "names the path: " << err.str();
}

TEST(Startup, TheLockIsReleasedWhenTheUiFails) {
    test::TempDir dir;
    const std::string lock = (dir / "instance.lock").string(), pipe = (dir / "pipe").string();
    SingleInstance guard([](const std::string&) {}, lock, pipe);
    StartupHooks hooks;
    hooks.MigrateLegacyFolders = [] {};
    hooks.Dispatch = [](const std::string&) {};
    hooks.Forward = [](const std::string&) {};
    hooks.RunUi = [] { throw std::runtime_error("boom"); };
    std::ostringstream err;
    // The exception has to pass through Run to the caller instead of becoming an exit code.
    EXPECT_THROW(Startup::Run({}, guard, hooks, err), std::runtime_error);
    // The first guard is still in scope here, so this start can succeed only if Run itself
    // released the lock, not the guard's destructor.
    SingleInstance next([](const std::string&) {}, lock, pipe);
    EXPECT_TRUE(next.Start()) << "the failed run let go of the lock";
    next.Dispose();
}

}  // namespace
}  // namespace qm
