#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/SingleInstance.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using namespace std::chrono;

// Collects forwarded lines from the listener thread.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    SingleInstance::LineHandler Handler() {
        return [this](const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
            cv.notify_all();
        };
    }
    bool WaitFor(std::size_t n, milliseconds limit = milliseconds(60000)) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return lines.size() >= n; });
    }
};

struct Paths {
    test::TempDir dir;
    std::string lock = (dir / "data" / "instance.lock").string();
    std::string socket = (dir / "sock").string();
};

// Runs `body` in a child process and returns its exit status.
template <class Fn>
int InChild(Fn body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends `bytes` on a connection of its own. A line over the limit may be cut off by the listener
// before all of it is written (the send then ends early or fails); `mayBeCutOff` accepts that.
void SendRaw(const std::string& socket, const std::string& bytes, bool mayBeCutOff = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (!mayBeCutOff) EXPECT_EQ(sent, bytes.size());
    ::close(fd);
}

TEST(SingleInstance, SecondStartForwardsItsCallbackAndEnds) {
    Paths p;
    Inbox inbox;
    SingleInstance first(inbox.Handler(), p.lock, p.socket);
    ASSERT_TRUE(first.Start());
    EXPECT_TRUE(first.IsPrimary());

    const int status = InChild([&] {
        SingleInstance second(nullptr, p.lock, p.socket);
        if (second.Start()) return 1;
        SingleInstance::Forward("quillmarch://auth?code=1", p.socket);
        second.Dispose();
        return 0;
    });
    EXPECT_EQ(status, 0) << "the second start must not get the lock";
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.lines[0], "quillmarch://auth?code=1");
}

TEST(SingleInstance, ReadsOnlyTheFirstLineAndSkipsBlankOnes) {
    Paths p;
    Inbox inbox;
    SingleInstance first(inbox.Handler(), p.lock, p.socket);
    ASSERT_TRUE(first.Start());
    SendRaw(p.socket, "");                         // closes without a line
    SendRaw(p.socket, "   \n");                    // blanks only
    SendRaw(p.socket, "\xEF\xBB\xBFone\r\ntwo\n"); // BOM skipped, second line lost
    SendRaw(p.socket, "no-line-feed");
    // Clients are served one at a time in the order they connect: once the last one's line is
    // in, every earlier client has been dealt with.
    SendRaw(p.socket, "last\n");
    ASSERT_TRUE(inbox.WaitFor(3, milliseconds(20000)));
    EXPECT_EQ(inbox.lines, (std::vector<std::string>{"one", "no-line-feed", "last"}));
}

TEST(SingleInstance, ALineLongerThanTheLimitIsDropped) {
    Paths p;
    Inbox inbox;
    SingleInstance first(inbox.Handler(), p.lock, p.socket);
    ASSERT_TRUE(first.Start());
    struct Case {
        const char* Name;
        std::size_t Length;
        bool Delivered;
    };
    const Case cases[] = {{"at-the-limit", SingleInstance::MaxLineBytes, true},
                          {"one-byte-over", SingleInstance::MaxLineBytes + 1, false},
                          {"a-read-over", SingleInstance::MaxLineBytes + 4096, false},
                          {"far-over", 3 * SingleInstance::MaxLineBytes, false}};
    // Long lines are shown by their length.
    const auto shown = [](const std::string& line) {
        return line.size() > 40 ? std::to_string(line.size()) + " bytes" : line;
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SendRaw(p.socket, std::string(c.Length, 'a') + "\n", !c.Delivered);
        SendRaw(p.socket, std::string(c.Name) + "\n");  // served after it
        if (c.Delivered) expected.push_back(shown(std::string(c.Length, 'a')));
        expected.push_back(c.Name);
        ASSERT_TRUE(inbox.WaitFor(expected.size(), milliseconds(20000))) << c.Name;
        std::lock_guard lock(inbox.m);
        std::vector<std::string> got;
        for (const auto& line : inbox.lines) got.push_back(shown(line));
        EXPECT_EQ(got, expected) << c.Name;
    }
}

TEST(SingleInstance, ASilentClientIsCutOffAfterTwoSecondsAndTheNextIsServed) {
    Paths p;
    Inbox inbox;
    SingleInstance first(inbox.Handler(), p.lock, p.socket);
    ASSERT_TRUE(first.Start());
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, p.socket.c_str());
    const auto connected = steady_clock::now();
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SendRaw(p.socket, "after\n");  // queued behind the silent one
    ASSERT_TRUE(inbox.WaitFor(1, milliseconds(20000))) << "the silent client does not hold the listener";
    EXPECT_EQ(inbox.lines[0], "after");
    // The listener closed the silent connection, and not before its two seconds were up.
    pollfd fd{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
    EXPECT_GE(steady_clock::now() - connected, seconds(2) - milliseconds(5)) << "the listener waits in whole milliseconds";
    ::close(silent);
}

// Only this user's processes may hand over a callback: another user's line is dropped, even when
// the socket's file lets them connect.
TEST(SingleInstance, AnotherUsersLineIsDropped) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Paths p;
    Inbox inbox;
    SingleInstance first(inbox.Handler(), p.lock, p.socket);
    ASSERT_TRUE(first.Start());
    std::filesystem::permissions(p.dir.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(p.socket, std::filesystem::perms::all);
    const int status = InChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::strcpy(to.sun_path, p.socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 3;
        const std::string line = "quillmarch://auth?code=stolen\n";
        // The listener may already have hung up on us: a failed send is the check at work.
        [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(status, 0) << "the other user's client connected";
    SendRaw(p.socket, "mine\n");
    ASSERT_TRUE(inbox.WaitFor(1, milliseconds(20000)));
    std::lock_guard lock(inbox.m);
    EXPECT_EQ(inbox.lines, (std::vector<std::string>{"mine"}));
}

// It keeps trying for its 1.5 s (the first instance may be between two accepts), then gives up
// instead of holding the second start forever.
TEST(SingleInstance, ForwardGivesUpWithinItsLimitWhenNobodyListens) {
    Paths p;
    const auto start = steady_clock::now();
    auto forward = std::async(std::launch::async, [&] { SingleInstance::Forward("quillmarch://x", p.socket); });
    ASSERT_EQ(forward.wait_for(seconds(30)), std::future_status::ready) << "it gave up";
    EXPECT_GE(steady_clock::now() - start, milliseconds(1500)) << "it kept trying until its limit";
}

TEST(SingleInstance, KilledFirstInstanceLeavesNothingThatBlocksTheNext) {
    Paths p;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        SingleInstance first(nullptr, p.lock, p.socket);
        if (!first.Start()) _exit(1);
        char b = 1;
        [[maybe_unused]] auto w = write(ready[1], &b, 1);
        for (;;) pause();
    }
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(p.socket)) << "a stale socket is what this test is about";

    Inbox inbox;
    SingleInstance next(inbox.Handler(), p.lock, p.socket);
    ASSERT_TRUE(next.Start()) << "the lock died with its holder";
    SingleInstance::Forward("quillmarch://after-crash", p.socket);
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.lines[0], "quillmarch://after-crash");
    next.Dispose();
    EXPECT_TRUE(std::filesystem::exists(p.lock)) << "the lock file stays";
}

TEST(SingleInstance, LockThatCannotBeOpenedIsAnErrorNotASecondInstance) {
    Paths p;
    std::filesystem::create_directories(p.dir / "data");
    std::filesystem::create_directory(p.lock);  // a folder where the lock file should be
    SingleInstance s(nullptr, p.lock, p.socket);
    EXPECT_THROW(s.Start(), SingleInstance::StartError);
}

TEST(SingleInstance, DisposeWhileWaitingEndsPromptly) {
    Paths p;
    SingleInstance s(nullptr, p.lock, p.socket);
    ASSERT_TRUE(s.Start());
    // The listener waits without a limit until it is woken: returning at all is the proof, and a
    // listener left waiting would hang the test (and CTest's timeout names it).
    s.Dispose();
    EXPECT_FALSE(std::filesystem::exists(p.socket));
}

}  // namespace
}  // namespace qm
