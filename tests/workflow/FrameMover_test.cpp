// Moving frame files: names that are taken in any way are never replaced, a file appearing at
// the chosen name is kept, and a move to another file system keeps content and time and leaves
// nothing half-written behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QString>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/SecondDisk.h"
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

bool SameDevice(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
}

TEST(FrameMover, AcrossFileSystemsKeepsContentAndTimeAndRemovesTheSource) {
    TempDir dir;
    SecondDisk disk(dir.Path(), "4m");
    ASSERT_FALSE(disk.Path().empty()) << disk.Why();
    const fs::path& other = disk.Path();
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
    SecondDisk disk(dir.Path(), "256k");
    if (!disk.Mounted()) GTEST_SKIP() << "no file system can be mounted here";
    const fs::path source = dir / "big.fits";
    WriteFile(source, Bytes(1'000'000, 'z'));
    const std::string digest = Sha256(source);

    const FrameMover::Outcome out = FrameMover::Move(source.string(), (disk.Path() / "big.fits").string());
    EXPECT_FALSE(out.Ok());
    EXPECT_FALSE(out.Error.empty());
    ASSERT_TRUE(fs::exists(source));
    EXPECT_EQ(Sha256(source), digest);
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator()), 0);
}

TEST(FrameMover, ALongNameMovesToAnotherFileSystem) {
    TempDir dir;
    SecondDisk disk(dir.Path(), "4m");
    ASSERT_FALSE(disk.Path().empty()) << disk.Why();
    const fs::path& other = disk.Path();
    ASSERT_FALSE(SameDevice(dir.Path(), other));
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
        const FrameMover::Outcome out = FrameMover::Move(source.string(), (other / "night" / name).string());
        ASSERT_TRUE(out.Ok()) << name.size() << " bytes: " << out.Error;
        EXPECT_EQ(out.Path, (other / "night" / name).string());
        EXPECT_EQ(Sha256(out.Path), digest);
        EXPECT_FALSE(fs::exists(source));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(other / "night"), fs::directory_iterator()), 2) << "no temporary file left";
}

// Frames that are links move as links: the file they point to stays where it is, untouched, and
// the moved link still leads to it, on the same file system and across to another.
TEST(FrameMover, LinkedFramesMoveAsLinks) {
    TempDir dir;
    SecondDisk disk(dir.Path(), "4m");
    ASSERT_FALSE(disk.Path().empty()) << disk.Why();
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
        const fs::path night = dir / "data" / c.name;
        fs::create_directories(night);
        const fs::path link = night / "light_1.fits";
        fs::create_symlink(c.relative ? fs::path("../../store/raw_1.fits") : store / "raw_1.fits", link);
        const fs::path to = (c.acrossDisks ? disk.Path() / c.name : night / "rejected") / "light_1.fits";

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

// A night's frames, some of them links: a chain (chain → mid → the store), links across the two
// scanned folders both ways, one through a link to a folder, and names at the length limit
// (254 and 255 bytes, two-byte characters where the cut falls). Returns the frames: every
// *.fits below night and night2.
std::vector<std::string> MakeLinkedNights(const fs::path& data, const std::string& name254, const std::string& name255,
                                          const std::string& link255) {
    fs::create_directories(data / "store");
    fs::create_directories(data / "night");
    fs::create_directories(data / "night2");
    WriteFile(data / "store" / "s.fits", Bytes(3000, 's'));
    WriteFile(data / "night" / "a.fits", Bytes(2000, 'a'));
    WriteFile(data / "night2" / "x.fits", Bytes(2500, 'x'));
    WriteFile(data / "night" / name254, Bytes(1000, '4'));
    WriteFile(data / "night" / name255, Bytes(1100, '5'));
    fs::create_symlink("../store/s.fits", data / "night" / "mid.fits");
    fs::create_symlink("mid.fits", data / "night" / "chain.fits");
    fs::create_symlink("../night2/x.fits", data / "night" / "other.fits");
    fs::create_symlink("../night/a.fits", data / "night2" / "back.fits");
    fs::create_directory_symlink("night2", data / "night2link");
    fs::create_symlink("../night2link/x.fits", data / "night" / "via.fits");
    fs::create_symlink("a.fits", data / "night" / link255);
    std::vector<std::string> frames;
    for (const char* folder : {"night", "night2"})
        for (const auto& entry : fs::directory_iterator(data / folder)) frames.push_back(entry.path().string());
    std::sort(frames.begin(), frames.end());
    return frames;
}

// What a link leads to, by content; "" when it leads nowhere.
std::string ContentThrough(const fs::path& link) {
    std::error_code ec;
    if (!fs::is_regular_file(link, ec)) return std::string();
    return Sha256(link);
}

// Every file's digest under the given folders, links not followed, counted: a lost file, a
// second copy or an overwritten one changes the count of some digest.
std::map<std::string, int> FileDigests(const std::vector<fs::path>& roots) {
    std::map<std::string, int> out;
    for (const fs::path& root : roots)
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_symlink()) continue;
            else if (entry.is_regular_file()) ++out[Sha256(entry.path())];
    return out;
}

// Moves of several frames at once, as the move dialog makes them, on one file system and across
// to another: every link that led to a file before the run leads to the same content after it
// (also when that file moved in the same run, before or after the link, or the link stayed), no
// file is lost, copied twice or overwritten, and a taken name at the length limit gets a free
// one that fits, its stem cut at a character's start.
TEST(FrameMover, ARunKeepsEveryLinkLeadingToItsFrameAndFindsNamesWithinTheLimit) {
    // 254 and 255 bytes with ".fits"; the cut of each falls inside a two-byte character.
    std::string name254, name255 = "x";
    for (int i = 0; i < 124; ++i) name254 += "\xc3\xa9";
    name254 += "a.fits";
    for (int i = 0; i < 124; ++i) name255 += "\xc3\xa9";
    name255 += "a.fits";
    const std::string link255 = std::string(250, 'l') + ".fits";
    ASSERT_EQ(name254.size(), 254u);
    ASSERT_EQ(name255.size(), 255u);
    ASSERT_EQ(link255.size(), 255u);

    struct Case {
        const char* name;
        bool otherDisk;                    // the destination lies on another file system
        bool keepTree;                     // destination/night/x.fits, else destination/x.fits
        std::vector<std::string> moving;   // relative to the data folder, in the plan's order
        std::vector<std::string> taken;    // names already in use in the destination folder(s)
    };
    const std::vector<Case> cases = {
        {"chain-with-its-middle", false, true, {"night/chain.fits", "night/mid.fits"}, {}},
        {"chain-without-its-middle", false, true, {"night/chain.fits"}, {}},
        {"links-before-the-file-they-lead-to", false, false, {"night/other.fits", "night/via.fits", "night2/x.fits"}, {}},
        {"links-after-the-file-they-lead-to", false, false, {"night2/x.fits", "night/other.fits"}, {}},
        {"files-whose-links-stay", false, true, {"night2/x.fits", "night/a.fits"}, {}},
        {"links-across-the-scanned-folders", true, true,
         {"night/other.fits", "night2/back.fits", "night/a.fits", "night2/x.fits"}, {}},
        {"every-frame-flat-with-taken-names", true, false,
         {"night/a.fits", "night/chain.fits", "night/mid.fits", "night/other.fits", "night/via.fits", "night2/back.fits",
          "night2/x.fits"},
         {"a.fits", "x.fits", "mid.fits"}},
        {"254-byte-name-taken", false, false, {"night/" + name254}, {name254}},
        {"255-byte-names-taken", false, false, {"night/" + name255, "night/" + link255}, {name255, link255}},
        {"long-names-taken-on-another-disk", true, false,
         {"night/" + name254, "night/" + name255, "night/" + link255}, {name254, name255, link255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SecondDisk disk(dir.Path(), "8m");
        ASSERT_FALSE(disk.Path().empty()) << disk.Why();
        const fs::path data = dir / "data";
        const std::vector<std::string> frames = MakeLinkedNights(data, name254, name255, link255);
        const fs::path destination = (c.otherDisk ? disk.Path() : dir.Path()) / "moved";
        fs::create_directories(destination);
        ASSERT_FALSE(SameDevice(dir.Path(), disk.Path()));
        std::vector<fs::path> takenPaths;
        for (const std::string& taken : c.taken)
            for (const fs::path& folder : {destination, destination / "night", destination / "night2"}) {
                if (!c.keepTree && folder != destination) continue;
                fs::create_directories(folder);
                WriteFile(folder / taken, "already here: " + (folder / taken).string());
                takenPaths.push_back(folder / taken);
            }

        // Before: where every link leads, by content, and every file.
        std::map<std::string, std::string> leadsTo;
        for (const std::string& frame : frames)
            if (fs::is_symlink(frame)) {
                leadsTo[frame] = ContentThrough(frame);
                ASSERT_FALSE(leadsTo[frame].empty()) << frame << " leads to a file";
            }
        const std::vector<fs::path> roots{data, destination};
        const auto filesBefore = FileDigests(roots);

        std::vector<FrameMover::Run::Planned> plan;
        std::set<std::string> moving;
        for (const std::string& relative : c.moving) {
            const fs::path from = data / relative;
            const fs::path to = c.keepTree ? destination / relative : destination / from.filename();
            plan.push_back({from.string(), to.string()});
            moving.insert(from.string());
        }
        std::vector<std::string> staying;
        for (const std::string& frame : frames)
            if (!moving.count(frame)) staying.push_back(frame);

        FrameMover::Run run(plan, staying);
        std::map<std::string, std::string> nowAt;  // old path → new path
        for (std::size_t i : run.Order()) {
            const FrameMover::Outcome out = run.Move(i);
            ASSERT_TRUE(out.Ok()) << plan[i].From << ": " << out.Error;
            nowAt[plan[i].From] = out.Path;
            const std::string name = fs::path(out.Path).filename().string();
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_EQ(QString::fromUtf8(name.c_str()).toUtf8().toStdString(), name) << "whole characters only";
            const std::string wanted = fs::path(plan[i].To).filename().string();
            if (std::count(c.taken.begin(), c.taken.end(), wanted)) {
                // The taken name's stem, cut as far as needed, then "_2" and the extension.
                ASSERT_TRUE(name.ends_with("_2.fits")) << name;
                const std::string stem = name.substr(0, name.size() - 7);
                EXPECT_EQ(wanted.rfind(stem, 0), 0u) << name;
                EXPECT_GE(name.size() + 3, std::min<std::size_t>(wanted.size() + 2, 255)) << "cut no more than a character";
            }
        }
        EXPECT_TRUE(run.Finish().empty());
        EXPECT_EQ(nowAt.size(), plan.size());

        for (const auto& [link, content] : leadsTo) {
            const auto moved = nowAt.find(link);
            const fs::path now = moved != nowAt.end() ? fs::path(moved->second) : fs::path(link);
            EXPECT_TRUE(fs::is_symlink(now)) << now << " is still a link";
            EXPECT_EQ(ContentThrough(now), content) << now << " (was " << link << ")";
        }
        for (const std::string& from : moving) EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << from;
        for (const fs::path& taken : takenPaths) EXPECT_EQ(ReadFile(taken), "already here: " + taken.string());
        EXPECT_EQ(FileDigests(roots), filesBefore) << "no file lost, copied twice or overwritten";
    }
}

TEST(FrameMover, SuffixedNamesFitTheLimit) {
    std::string wide;  // 250 bytes of two-byte characters
    for (int i = 0; i < 125; ++i) wide += "\xc3\xa9";
    struct Case {
        const char* name;
        std::string path;
        int n;
        std::size_t most;
        std::string expected;
    } cases[] = {
        {"fits-as-it-is", "/d/" + std::string(248, 'n') + ".fits", 2, 255, "/d/" + std::string(248, 'n') + "_2.fits"},
        {"stem-cut-for-the-counter", "/d/" + std::string(249, 'n') + ".fits", 2, 255, "/d/" + std::string(248, 'n') + "_2.fits"},
        {"cut-before-a-character", "/d/x" + wide.substr(0, 248) + ".fits", 2, 255, "/d/x" + wide.substr(0, 246) + "_2.fits"},
        {"longer-counter-cuts-more", "/d/" + std::string(250, 'n') + ".fits", 100, 255, "/d/" + std::string(246, 'n') + "_100.fits"},
        {"no-counter-only-the-limit", "/d/" + std::string(20, 'n') + ".fits", 1, 16, "/d/" + std::string(11, 'n') + ".fits"},
        {"extension-too-long-cuts-the-name", "/d/a." + std::string(20, 'e'), 2, 16, "/d/a." + std::string(12, 'e') + "_2"},
    };
    for (const Case& c : cases) {
        const std::string got = FrameMover::Suffixed(c.path, c.n, c.most);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_LE(fs::path(got).filename().string().size(), c.most) << c.name;
    }
}

}  // namespace
}  // namespace qm::test
