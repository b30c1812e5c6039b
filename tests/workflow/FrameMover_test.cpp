// Moving frame files: names that are taken in any way are never replaced, a file appearing at
// the chosen name is kept, and a move to another file system keeps content and time and leaves
// nothing half-written behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "tests/support/TestSupport.h"
#include "workflow/FrameMover.h"

namespace fs = std::filesystem;

namespace qm::test {
namespace {

std::string Sha256(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Every regular file under `root` with its digest.
std::map<std::string, std::string> Digests(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) out[entry.path().string()] = Sha256(entry.path());
    return out;
}

std::string Bytes(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31);
    return s;
}

TEST(FrameMover, SuffixedAndUniquePathTakeAnyEntryAsTaken) {
    TempDir dir;
    const fs::path d = dir.Path();
    WriteFile(d / "file.fits", "x");
    fs::create_directory(d / "folder.fits");
    fs::create_symlink(d / "nowhere", d / "dangling.fits");
    WriteFile(d / "two.fits", "x");
    WriteFile(d / "two_2.fits", "x");
    WriteFile(d / "noext", "x");
    WriteFile(d / "a.b.fits", "x");
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"free-name-is-itself", (d / "free.fits").string(), (d / "free.fits").string()},
        {"file-takes-it", (d / "file.fits").string(), (d / "file_2.fits").string()},
        {"folder-takes-it", (d / "folder.fits").string(), (d / "folder_2.fits").string()},
        {"dangling-link-takes-it", (d / "dangling.fits").string(), (d / "dangling_2.fits").string()},
        {"counter-goes-on", (d / "two.fits").string(), (d / "two_3.fits").string()},
        {"no-extension", (d / "noext").string(), (d / "noext_2").string()},
        {"only-last-dot-is-extension", (d / "a.b.fits").string(), (d / "a.b_2.fits").string()},
    };
    for (const Case& c : cases) EXPECT_EQ(FrameMover::UniquePath(c.path), c.expected) << c.name;
    EXPECT_EQ(FrameMover::Suffixed("/x/.hidden", 2), "/x/_2.hidden");
    EXPECT_EQ(FrameMover::Suffixed("plain.fit", 10), "plain_10.fit");
}

TEST(FrameMover, CollisionsWithFilesFoldersAndLinksKeepEverything) {
    TempDir dir;
    const fs::path src = dir / "src";
    const fs::path dst = dir / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
    WriteFile(src / "m.fits", Bytes(5000, 'a'));
    WriteFile(dst / "m.fits", Bytes(300, 'b'));
    fs::create_directory(dst / "m_2.fits");
    WriteFile(dst / "m_2.fits" / "inside", "keep");
    fs::create_symlink(dst / "gone", dst / "m_3.fits");
    const auto before = Digests(dst);
    const std::string moving = Sha256(src / "m.fits");

    const FrameMover::Outcome out = FrameMover::Move((src / "m.fits").string(), (dst / "m.fits").string());
    ASSERT_TRUE(out.Ok()) << out.Error;
    EXPECT_EQ(out.Path, (dst / "m_4.fits").string());
    EXPECT_FALSE(fs::exists(src / "m.fits"));
    EXPECT_EQ(Sha256(dst / "m_4.fits"), moving);
    auto after = Digests(dst);
    after.erase((dst / "m_4.fits").string());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::is_symlink(dst / "m_3.fits"));
}

TEST(FrameMover, AFileAppearingAtTheTargetIsNeverOverwritten) {
    TempDir dir;
    const fs::path src = dir / "src";
    const fs::path dst = dir / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);

    // The name looked free, then another program wrote there before the move.
    WriteFile(src / "f.fits", "frame");
    const std::string chosen = FrameMover::UniquePath((dst / "f.fits").string());
    WriteFile(chosen, "theirs");
    const FrameMover::Outcome out = FrameMover::Move((src / "f.fits").string(), chosen);
    ASSERT_TRUE(out.Ok()) << out.Error;
    EXPECT_EQ(ReadFile(chosen), "theirs");
    EXPECT_EQ(ReadFile(out.Path), "frame");

    // The same while another thread keeps creating files under the names the moves want.
    constexpr int kFrames = 60;
    for (int i = 0; i < kFrames; ++i) WriteFile(src / ("s" + std::to_string(i) + ".fits"), "ours" + std::to_string(i));
    std::atomic<bool> stop{false};
    std::atomic<int> created{0};
    std::thread rival([&] {
        for (int n = 1; !stop; n = n % 200 + 1) {
            const std::string name = (dst / "s.fits").string();
            const std::string path = n == 1 ? name : FrameMover::Suffixed(name, n);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                const std::string text = "rival";
                EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::close(fd);
                ++created;
            }
        }
    });
    int moved = 0;
    for (int i = 0; i < kFrames; ++i) {
        const FrameMover::Outcome o = FrameMover::Move((src / ("s" + std::to_string(i) + ".fits")).string(), (dst / "s.fits").string());
        EXPECT_TRUE(o.Ok()) << o.Error;
        if (o.Ok()) {
            EXPECT_EQ(ReadFile(o.Path), "ours" + std::to_string(i));
            ++moved;
        }
    }
    stop = true;
    rival.join();
    int ours = 0, theirs = 0;
    for (const auto& [path, digest] : Digests(dst)) {
        (void)digest;
        const std::string text = ReadFile(path);
        if (text == "rival") ++theirs;
        else if (text.rfind("ours", 0) == 0) ++ours;
    }
    EXPECT_EQ(ours, moved);
    EXPECT_EQ(theirs, created.load());
}

TEST(FrameMover, MissingSourceAndFolderAsSourceFail) {
    TempDir dir;
    fs::create_directory(dir / "a.fits");
    EXPECT_FALSE(FrameMover::Move((dir / "none.fits").string(), (dir / "x" / "none.fits").string()).Ok());
    EXPECT_FALSE(FrameMover::Move((dir / "a.fits").string(), (dir / "x" / "a.fits").string()).Ok());
    EXPECT_TRUE(fs::is_directory(dir / "a.fits"));
}

// A small file system of its own, mounted for the test; none where mounting is not allowed.
class OtherDisk {
public:
    OtherDisk(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~OtherDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

bool SameDevice(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
}

// A second file system for the test: a tmpfs mounted under `dir`, else (without the right to
// mount) /dev/shm where that is one; none where neither is.
struct SecondDisk {
    SecondDisk(const TempDir& dir, const std::string& size) : disk(dir / "other", size), path(dir / "other") {
        if (disk.Mounted()) return;
        if (!fs::is_directory("/dev/shm") || SameDevice("/dev/shm", dir.Path())) {
            path.clear();
            return;
        }
        path = fs::path("/dev/shm") / ("qm-move-" + std::to_string(::getpid()));
        fs::create_directories(path);
        own = true;
    }
    ~SecondDisk() {
        std::error_code ec;
        if (own) fs::remove_all(path, ec);
    }
    OtherDisk disk;
    fs::path path;  // empty: no second file system here
    bool own = false;
};

TEST(FrameMover, AcrossFileSystemsKeepsContentAndTimeAndRemovesTheSource) {
    TempDir dir;
    SecondDisk disk(dir, "4m");
    if (disk.path.empty()) GTEST_SKIP() << "no second file system here";
    const fs::path& other = disk.path;
    ASSERT_FALSE(SameDevice(dir.Path(), other));

    const fs::path source = dir / "light.fits";
    WriteFile(source, Bytes(1'500'000, 'q'));
    const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'700'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string digest = Sha256(source);
    fs::create_directories(other / "night");
    WriteFile(other / "night" / "light.fits", "already here");

    const FrameMover::Outcome out = FrameMover::Move(source.string(), (other / "night" / "light.fits").string());
    ASSERT_TRUE(out.Ok()) << out.Error;
    EXPECT_EQ(out.Path, (other / "night" / "light_2.fits").string());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(Sha256(out.Path), digest);
    EXPECT_EQ(ReadFile(other / "night" / "light.fits"), "already here");
    struct stat moved {};
    ASSERT_EQ(::stat(out.Path.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(moved.st_mtim.tv_nsec, times[1].tv_nsec);
    // Only the two frames: no temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(other / "night"), fs::directory_iterator()), 2);
}

TEST(FrameMover, AFullTargetDiskKeepsTheSourceAndLeavesNoPartialFile) {
    TempDir dir;
    OtherDisk disk(dir / "small", "256k");
    if (!disk.Mounted()) GTEST_SKIP() << "no file system can be mounted here";
    const fs::path source = dir / "big.fits";
    WriteFile(source, Bytes(1'000'000, 'z'));
    const std::string digest = Sha256(source);

    const FrameMover::Outcome out = FrameMover::Move(source.string(), (dir / "small" / "big.fits").string());
    EXPECT_FALSE(out.Ok());
    EXPECT_FALSE(out.Error.empty());
    ASSERT_TRUE(fs::exists(source));
    EXPECT_EQ(Sha256(source), digest);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "small"), fs::directory_iterator()), 0);
}

TEST(FrameMover, ALongNameMovesToAnotherFileSystem) {
    TempDir dir;
    SecondDisk other(dir, "4m");
    if (other.path.empty()) GTEST_SKIP() << "no second file system here";
    ASSERT_FALSE(SameDevice(dir.Path(), other.path));
    // 250 bytes with the extension; one name of 2-byte characters cut at an odd byte count.
    const std::string ascii = std::string(245, 'n') + ".fits";
    std::string wide = "x";
    while (wide.size() < 243) wide += "\xc3\xa9";  // é
    wide += ".fits";
    for (const std::string& name : {ascii, wide}) {
        ASSERT_LE(name.size(), 255u);
        const fs::path source = dir / name;
        WriteFile(source, Bytes(70'000, 'l'));
        const std::string digest = Sha256(source);
        const FrameMover::Outcome out = FrameMover::Move(source.string(), (other.path / "night" / name).string());
        ASSERT_TRUE(out.Ok()) << name.size() << " bytes: " << out.Error;
        EXPECT_EQ(out.Path, (other.path / "night" / name).string());
        EXPECT_EQ(Sha256(out.Path), digest);
        EXPECT_FALSE(fs::exists(source));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path / "night"), fs::directory_iterator()), 2) << "no temporary file left";
}

// Frames that are links move as links: the file they point to stays where it is, untouched, and
// the moved link still leads to it, on the same file system and across to another.
TEST(FrameMover, LinkedFramesMoveAsLinks) {
    TempDir dir;
    SecondDisk other(dir, "4m");
    const fs::path store = dir / "store";
    fs::create_directories(store);
    WriteFile(store / "raw_1.fits", Bytes(9000, 'r'));
    const std::string digest = Sha256(store / "raw_1.fits");
    struct stat targetBefore {};
    ASSERT_EQ(::stat((store / "raw_1.fits").c_str(), &targetBefore), 0);
    struct Case {
        const char* name;
        bool relative;
        bool acrossDisks;
    } cases[] = {{"absolute-link-same-disk", false, false},
                 {"relative-link-same-disk", true, false},
                 {"absolute-link-other-disk", false, true},
                 {"relative-link-other-disk", true, true}};
    for (const Case& c : cases) {
        if (c.acrossDisks && other.path.empty()) continue;
        const fs::path night = dir / "data" / c.name;
        fs::create_directories(night);
        const fs::path link = night / "light_1.fits";
        fs::create_symlink(c.relative ? fs::path("../../store/raw_1.fits") : store / "raw_1.fits", link);
        const fs::path to = (c.acrossDisks ? other.path / c.name : night / "rejected") / "light_1.fits";

        const FrameMover::Outcome out = FrameMover::Move(link.string(), to.string());
        ASSERT_TRUE(out.Ok()) << c.name << ": " << out.Error;
        EXPECT_EQ(out.Path, to.string()) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << c.name << ": the link left its folder";
        EXPECT_TRUE(fs::is_symlink(to)) << c.name << ": moved as a link";
        struct stat through {};
        ASSERT_EQ(::stat(to.c_str(), &through), 0) << c.name << ": the moved link leads somewhere";
        EXPECT_EQ(through.st_ino, targetBefore.st_ino) << c.name;
        EXPECT_EQ(through.st_dev, targetBefore.st_dev) << c.name;
    }
    EXPECT_EQ(Sha256(store / "raw_1.fits"), digest);
    EXPECT_EQ(std::distance(fs::directory_iterator(store), fs::directory_iterator()), 1) << "the file pointed to stayed alone";
}

}  // namespace
}  // namespace qm::test
