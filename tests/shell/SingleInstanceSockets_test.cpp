// Instances guarding different settings folders (one user, two homes) never share a socket.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/SingleInstance.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Lines arrive on the listener's thread while the test waits on its own, so the mutex guards the
// list. The handler keeps a pointer to its inbox, which therefore has to outlive the instance:
// declare the inbox first, so that it is destroyed last.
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
    // The condition is tested before waiting, so lines that came earlier count at once and a stray
    // wake-up does not end the wait. False means the time ran out.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return lines.size() >= n; });
    }
    // Returns a copy made under the lock, so the comparison is not disturbed by a line that
    // arrives meanwhile.
    std::vector<std::string> Lines() {
        std::lock_guard lock(m);
        return lines;
    }
};

TEST(SingleInstanceSockets, TwoHomesGetTwoSocketsAndBothRun) {
    test::TempDir dir;
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    // A new folder's rights depend on the umask and may let other users in. Exact owner-only
    // rights keep the runtime folder usable, so the fallback is not needed.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string lockA = (dir / "homeA" / "data" / "instance.lock").string();
    const std::string lockB = (dir / "homeB" / "data" / "instance.lock").string();
    const auto fallback = (dir / "unused").string();

    const auto a = SingleInstance::PlaceSocket(lockA, runtime.c_str(), fallback);
    const auto b = SingleInstance::PlaceSocket(lockB, runtime.c_str(), fallback);
    ASSERT_FALSE(a.Path.empty()) << a.Problem;
    ASSERT_FALSE(b.Path.empty()) << b.Problem;
    EXPECT_NE(a.Path, b.Path);
    EXPECT_EQ(fs::path(a.Path).parent_path(), runtime);
    // The same folder, however it is spelled, gets the same socket.
    const std::string spelled = (dir / "homeA" / "data" / ".." / "data" / "instance.lock").string();
    // A name made from the raw text of the path would differ here, and a second start that spells
    // its folder differently would then forward to a socket where nobody listens.
    EXPECT_EQ(SingleInstance::PlaceSocket(spelled, runtime.c_str(), fallback).Path, a.Path);

    Inbox inboxA, inboxB;
    SingleInstance first(inboxA.Handler(), lockA, a.Path);
    SingleInstance second(inboxB.Handler(), lockB, b.Path);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start()) << "a different settings folder is a different instance";
    SingleInstance::Forward("quillmarch://auth?to=A", a.Path);
    SingleInstance::Forward("quillmarch://auth?to=B", b.Path);
    ASSERT_TRUE(inboxA.WaitFor(1));
    ASSERT_TRUE(inboxB.WaitFor(1));
    // Comparing whole lists shows that each line reached its own instance and that neither got the
    // other's as well.
    EXPECT_EQ(inboxA.Lines(), std::vector<std::string>{"quillmarch://auth?to=A"});
    EXPECT_EQ(inboxB.Lines(), std::vector<std::string>{"quillmarch://auth?to=B"});
}

TEST(SingleInstanceSockets, ForeignOrOpenSocketFolderIsRefusedWithAReason) {
    test::TempDir dir;
    const std::string lock = (dir / "data" / "instance.lock").string();
    // Someone else's folder: as root, one given away; otherwise one root owns.
    fs::path foreign = "/usr";
    // Giving a folder away needs root. For other users "/usr" normally has two faults, being
    // root's and open to others, so the owner has to be checked before the rights for the expected
    // reason to appear.
    if (::geteuid() == 0) {
        foreign = dir / "foreign";
        fs::create_directories(foreign);
        ::chmod(foreign.c_str(), 0700);
        // With rights of 0700 the owner is the only thing wrong with this folder.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    const fs::path open = dir / "open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0755);
    const fs::path file = dir / "file";
    test::WriteFile(file, "x");

    struct Case {
        const char* name;
        fs::path folder;
        const char* reason;
    } cases[] = {
        {"someone else's", foreign, "belongs to another user"},
        {"open to others", open, "is open to other users"},
        {"a file", file, "is not a folder"},
    };
    for (const auto& c : cases) {
        // The runtime folder is unusable too, so the fallback decides.
        const auto place = SingleInstance::PlaceSocket(lock, nullptr, c.folder.string());
        // An empty path is the refusal itself; the problem text has to name both the folder and
        // the reason.
        EXPECT_EQ(place.Path, "") << c.name;
        EXPECT_NE(place.Problem.find(c.folder.string()), std::string::npos) << c.name << ": " << place.Problem;
        EXPECT_NE(place.Problem.find(c.reason), std::string::npos) << c.name << ": " << place.Problem;
        // The instance still runs, without forwarding.
        SingleInstance guard(nullptr, lock, place.Path);
        EXPECT_TRUE(guard.Start()) << c.name;
        // The cases share one lock file, so it must be released before the next round starts.
        guard.Dispose();
    }
}

}  // namespace
}  // namespace qm
