#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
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
    bool WaitFor(std::size_t n, milliseconds limit = milliseconds(3000)) {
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

void SendRaw(const std::string& socket, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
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
    ASSERT_TRUE(inbox.WaitFor(2));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(inbox.lines, (std::vector<std::string>{"one", "no-line-feed"}));
}

TEST(SingleInstance, ForwardGivesUpWithinItsLimitWhenNobodyListens) {
    Paths p;
    const auto start = steady_clock::now();
    SingleInstance::Forward("quillmarch://x", p.socket);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(1400));
    EXPECT_LT(took, milliseconds(2000));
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
    const auto start = steady_clock::now();
    s.Dispose();
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(p.socket));
}

}  // namespace
}  // namespace qm
