// Moving frame files: names that are taken in any way are never replaced, a file appearing at
// the chosen name is kept, and a move to another file system keeps content and time and leaves
// nothing half-written behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/SecondDisk.h"
#include "tests/support/TestSupport.h"
#include "workflow/FolderListing.h"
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

// A file system that refuses some of the calls a move makes, the way exFAT and FAT through FUSE,
// bindfs, SMB shares and NTFS through FUSE do: rename flags, hard links.
class Refusing : public FrameMover::System {
public:
    Refusing(unsigned refusedFlags, bool refuseLinks, int error) : flags_(refusedFlags), links_(refuseLinks), error_(error) {}
    int Rename(const std::string& from, const std::string& to, unsigned flags) const override {
        if (flags & flags_) return ++refused_, error_;
        return System::Rename(from, to, flags);
    }
    int Link(const std::string& from, const std::string& to) const override {
        if (links_) return ++refused_, error_;
        return System::Link(from, to);
    }
    int Refused() const { return refused_; }

private:
    unsigned flags_;
    bool links_;
    int error_;
    mutable int refused_ = 0;
};

// A name taken after it was chosen, or taken again and again while frames move, is never
// overwritten; also where neither the no-replace rename nor hard links are offered (exFAT through
// FUSE) and the name is held by an empty file of our own that the frame is renamed over.
TEST(FrameMover, AFileAppearingAtTheTargetIsNeverOverwritten) {
    const Refusing exfatLike(RENAME_NOREPLACE | RENAME_EXCHANGE, true, EPERM);
    const FrameMover::System* const systems[] = {&FrameMover::System::Real(), &exfatLike};
    for (const FrameMover::System* system : systems) {
        SCOPED_TRACE(system == &exfatLike ? "no-replace rename and links refused" : "every call offered");
        TempDir dir;
        const fs::path src = dir / "src";
        const fs::path dst = dir / "dst";
        fs::create_directories(src);
        fs::create_directories(dst);

        // The name looked free, then another program wrote there before the move.
        WriteFile(src / "f.fits", "frame");
        const std::string chosen = FrameMover::UniquePath((dst / "f.fits").string());
        WriteFile(chosen, "theirs");
        const FrameMover::Outcome out = FrameMover::Move((src / "f.fits").string(), chosen, *system);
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
            const FrameMover::Outcome o =
                FrameMover::Move((src / ("s" + std::to_string(i) + ".fits")).string(), (dst / "s.fits").string(), *system);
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
    EXPECT_GT(exfatLike.Refused(), 0);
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

// Names at the length limit: 254 and 255 bytes with ".fits", the cut of each inside a two-byte
// character, and a 255-byte link.
struct LimitNames {
    std::string Name254, Name255 = "x", Link255 = std::string(250, 'l') + ".fits";
    LimitNames() {
        for (int i = 0; i < 124; ++i) Name254 += "\xc3\xa9";
        Name254 += "a.fits";
        for (int i = 0; i < 124; ++i) Name255 += "\xc3\xa9";
        Name255 += "a.fits";
    }
};

struct RunCase {
    const char* name;
    bool otherDisk;                    // the destination lies on another file system
    bool keepTree;                     // destination/night/x.fits, else destination/x.fits
    std::vector<std::string> moving;   // relative to the data folder, in the plan's order
    std::vector<std::string> taken;    // names already in use in the destination folder(s)
};

// Runs that the tests of file systems share.
const RunCase kLinksAcrossTheScannedFolders{
    "links-across-the-scanned-folders", true, true, {"night/other.fits", "night2/back.fits", "night/a.fits", "night2/x.fits"}, {}};
const RunCase kFilesWhoseLinksStay{"files-whose-links-stay", false, true, {"night2/x.fits", "night/a.fits"}, {}};
RunCase EveryFrameFlatWithTakenNames(bool otherDisk) {
    return {otherDisk ? "every-frame-flat-with-taken-names" : "every-frame-flat-with-taken-names-on-one-disk",
            otherDisk,
            false,
            {"night/a.fits", "night/chain.fits", "night/mid.fits", "night/other.fits", "night/via.fits", "night2/back.fits",
             "night2/x.fits"},
            {"a.fits", "x.fits", "mid.fits"}};
}

// Runs one move of several frames over MakeLinkedNights through `system` and checks it: every
// frame moved, every link that led to a file before leads to the same content after, no file
// lost, copied twice or overwritten, and a taken name gets a free one within the limit.
// The data lies in `here`, the destination in `here` or, for a case on another disk, `there`.
void CheckRunIn(const RunCase& c, const LimitNames& names, const FrameMover::System& system, const fs::path& here,
                const fs::path& there) {
    const fs::path data = here / "data";
    const std::vector<std::string> frames = MakeLinkedNights(data, names.Name254, names.Name255, names.Link255);
    const fs::path destination = (c.otherDisk ? there : here) / "moved";
    fs::create_directories(destination);
    ASSERT_FALSE(SameDevice(here, there));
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

    FrameMover::Run run(plan, staying, system);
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
    const std::vector<std::string> failures = run.Finish();
    EXPECT_TRUE(failures.empty()) << failures.front();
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
    for (const fs::path& root : roots)
        for (const auto& entry : fs::recursive_directory_iterator(root))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << ": nothing of the move's left";
}

void CheckRun(const RunCase& c, const LimitNames& names, const FrameMover::System& system = FrameMover::System::Real()) {
    TempDir dir;
    SecondDisk disk(dir.Path(), "8m");
    ASSERT_FALSE(disk.Path().empty()) << disk.Why();
    CheckRunIn(c, names, system, dir.Path(), disk.Path());
}

// Moves of several frames at once, as the move dialog makes them, on one file system and across
// to another: every link that led to a file before the run leads to the same content after it
// (also when that file moved in the same run, before or after the link, or the link stayed), no
// file is lost, copied twice or overwritten, and a taken name at the length limit gets a free
// one that fits, its stem cut at a character's start.
TEST(FrameMover, ARunKeepsEveryLinkLeadingToItsFrameAndFindsNamesWithinTheLimit) {
    const LimitNames names;
    ASSERT_EQ(names.Name254.size(), 254u);
    ASSERT_EQ(names.Name255.size(), 255u);
    ASSERT_EQ(names.Link255.size(), 255u);
    const std::vector<RunCase> cases = {
        {"chain-with-its-middle", false, true, {"night/chain.fits", "night/mid.fits"}, {}},
        {"chain-without-its-middle", false, true, {"night/chain.fits"}, {}},
        {"links-before-the-file-they-lead-to", false, false, {"night/other.fits", "night/via.fits", "night2/x.fits"}, {}},
        {"links-after-the-file-they-lead-to", false, false, {"night2/x.fits", "night/other.fits"}, {}},
        kFilesWhoseLinksStay,
        kLinksAcrossTheScannedFolders,
        EveryFrameFlatWithTakenNames(true),
        {"254-byte-name-taken", false, false, {"night/" + names.Name254}, {names.Name254}},
        {"255-byte-names-taken", false, false, {"night/" + names.Name255, "night/" + names.Link255}, {names.Name255, names.Link255}},
        {"long-names-taken-on-another-disk", true, false,
         {"night/" + names.Name254, "night/" + names.Name255, "night/" + names.Link255},
         {names.Name254, names.Name255, names.Link255}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckRun(c, names);
    }
}

// Where rename flags, hard links or the exchange of two names are refused, with any of the
// errors file systems give for it, every move still succeeds without replacing anything, and
// every link still leads to its frame.
TEST(FrameMover, MovesWorkWhereTheFileSystemRefusesFlagsLinksOrTheExchange) {
    const LimitNames names;
    const std::vector<RunCase> runs = {
        kLinksAcrossTheScannedFolders,
        kFilesWhoseLinksStay,
        EveryFrameFlatWithTakenNames(true),
        {"255-byte-names-taken", false, false, {"night/" + names.Name255, "night/" + names.Link255}, {names.Name255, names.Link255}},
    };
    struct Refusal {
        const char* name;
        unsigned flags;
        bool links;
    } refusals[] = {
        {"no-replace-flag-refused", RENAME_NOREPLACE, false},
        {"no-replace-flag-and-links-refused", RENAME_NOREPLACE, true},
        {"exchange-refused", RENAME_EXCHANGE, false},
        {"every-flag-and-links-refused", RENAME_NOREPLACE | RENAME_EXCHANGE, true},
    };
    for (const Refusal& refusal : refusals)
        for (const int error : {EINVAL, EPERM, ENOSYS, EOPNOTSUPP}) {
            const Refusing system(refusal.flags, refusal.links, error);
            for (const RunCase& run : runs) {
                SCOPED_TRACE(std::string(refusal.name) + " with " + std::strerror(error) + ", " + run.name);
                CheckRun(run, names, system);
            }
            EXPECT_GT(system.Refused(), 0) << refusal.name << ": the refused calls were made";
        }
}

// A frame replaced at its name, or still written to, while it moves: what was read is kept, and
// so is what lies at the frame's name now; the frame is reported not moved, saying why.
TEST(FrameMover, AFrameReplacedOrWrittenDuringTheMoveIsNeverLost) {
    enum class Change { Replace, Append };
    // Changes the frame once: at the first read of its copy, or right after a hard link put it
    // in place (before its old name goes).
    class Changing : public FrameMover::System {
    public:
        Changing(fs::path frame, Change change, bool atLink) : frame_(std::move(frame)), change_(change), atLink_(atLink) {}
        ssize_t Read(int fd, void* buffer, std::size_t size) const override {
            const ssize_t n = System::Read(fd, buffer, size);
            if (!atLink_) ChangeOnce();
            return n;
        }
        int Rename(const std::string& from, const std::string& to, unsigned flags) const override {
            // Without the no-replace flag the hard link stands in.
            return atLink_ && flags == RENAME_NOREPLACE ? EINVAL : System::Rename(from, to, flags);
        }
        int Link(const std::string& from, const std::string& to) const override {
            const int error = System::Link(from, to);
            if (atLink_ && error == 0) ChangeOnce();
            return error;
        }
        bool Changed() const { return done_; }

    private:
        void ChangeOnce() const {
            if (done_) return;
            done_ = true;
            if (change_ == Change::Append) {
                std::ofstream(frame_, std::ios::app | std::ios::binary) << "more rows";
                return;
            }
            const fs::path fresh = frame_.parent_path() / "fresh.tmp";
            WriteFile(fresh, "a new frame at the same name");
            fs::rename(fresh, frame_);
        }
        fs::path frame_;
        Change change_;
        bool atLink_;
        mutable bool done_ = false;
    };
    struct Case {
        const char* name;
        bool otherDisk;
        Change change;
        bool atLink;
        bool copyKept;  // the copy of what was read stays at the destination
        const char* why;
    } cases[] = {
        {"replaced-while-copied-to-another-disk", true, Change::Replace, false, true, "replaced or changed during the move"},
        {"written-while-copied-to-another-disk", true, Change::Append, false, false, "changed while it was copied"},
        {"replaced-after-a-hard-link-took-its-place", false, Change::Replace, true, true, "took its name during the move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SecondDisk disk(dir.Path(), "8m");
        ASSERT_FALSE(disk.Path().empty()) << disk.Why();
        const fs::path frame = dir / "light.fits";
        const std::string original = Bytes(3'000'000, 'f');  // several reads of the copy
        WriteFile(frame, original);
        const fs::path folder = (c.otherDisk ? disk.Path() : dir.Path()) / "rejected";
        const Changing system(frame, c.change, c.atLink);

        FrameMover::Run run({{frame.string(), (folder / "light.fits").string()}}, {}, system);
        const FrameMover::Outcome out = run.Move(0);
        ASSERT_TRUE(system.Changed());
        EXPECT_FALSE(out.Ok());
        EXPECT_NE(out.Error.find(c.why), std::string::npos) << out.Error;
        EXPECT_EQ(ReadFile(frame), c.change == Change::Replace ? "a new frame at the same name" : original + "more rows");
        if (c.copyKept) {
            EXPECT_EQ(ReadFile(folder / "light.fits"), original);
            EXPECT_NE(out.Error.find((folder / "light.fits").string()), std::string::npos) << out.Error;
        } else {
            EXPECT_FALSE(fs::exists(folder)) << "no copy and no empty folder left";
        }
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


// A move killed in the middle of its copy leaves its temporary file: it stays while the process
// lives (it holds the file's lock), and goes when the program next moves into that folder or
// scans it. Other programs' files of like names stay, and so does an entry that is no file.
TEST(FrameMover, AStaleTemporaryCopyGoesOnTheNextMoveOrScan) {
    // Signals once the copy has begun, then waits for ever (until killed).
    class Stalling : public FrameMover::System {
    public:
        Stalling(int begun, int never) : begun_(begun), never_(never) {}
        ssize_t Read(int fd, void* buffer, std::size_t size) const override {
            const ssize_t n = System::Read(fd, buffer, size);
            char c = 'x';
            if (::write(begun_, &c, 1) == 1) (void)::read(never_, &c, 1);
            return n;
        }

    private:
        int begun_, never_;
    };
    const std::vector<std::string> alien = {".notes.txt.part-Ab12Cd", ".c.fits.part-abc", "c.fits.part-Ab12Cd",
                                            ".d.fits.part-Ab12C!", ".e.fits.partAb12Cd"};
    struct Trigger {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& scratch)> run;
    } triggers[] = {
        {"move-into-the-folder",
         [](const fs::path& folder, const fs::path& scratch) {
             WriteFile(scratch / "next.fits", "next");
             EXPECT_TRUE(FrameMover::Move((scratch / "next.fits").string(), (folder / "next.fits").string()).Ok());
         }},
        {"scan-of-the-folder",
         [](const fs::path& folder, const fs::path&) { (void)FolderListing::List({{folder.string()}, false, "rejected"}); }},
    };
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        TempDir dir;
        SecondDisk disk(dir.Path(), "8m");
        ASSERT_FALSE(disk.Path().empty()) << disk.Why();
        const fs::path folder = disk.Path() / "rejected";
        fs::create_directories(folder);
        for (const std::string& name : alien) WriteFile(folder / name, "theirs");
        fs::create_directory(folder / ".f.fits.part-Ab12Cd");
        WriteFile(dir / "light.fits", Bytes(3'000'000, 'k'));

        int begun[2], never[2];
        ASSERT_EQ(::pipe(begun), 0);
        ASSERT_EQ(::pipe(never), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const Stalling stalling(begun[1], never[0]);
            (void)FrameMover::Move((dir / "light.fits").string(), (folder / "light.fits").string(), stalling);
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(begun[0], &c, 1), 1) << "the copy began";
        std::vector<fs::path> temporaries;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(".light.fits.part-")) temporaries.push_back(entry.path());
        ASSERT_EQ(temporaries.size(), 1u);
        EXPECT_EQ(FrameMover::RemoveStaleTemporaries(folder.string()), 0) << "a live move's copy stays";
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (int fd : {begun[0], begun[1], never[0], never[1]}) ::close(fd);
        ASSERT_TRUE(fs::exists(temporaries.front())) << "the killed move left its copy";

        trigger.run(folder, dir.Path());
        EXPECT_FALSE(fs::exists(temporaries.front()));
        EXPECT_EQ(ReadFile(dir / "light.fits"), Bytes(3'000'000, 'k'));
        for (const std::string& name : alien) EXPECT_EQ(ReadFile(folder / name), "theirs") << name;
        EXPECT_TRUE(fs::is_directory(folder / ".f.fits.part-Ab12Cd"));
    }
}

// A file that a link among the frames that stay leads to moves only when the link can follow
// it: where the link's folder cannot be changed, the frame stays, saying why, before anything
// moved, and the link still leads to it.
TEST(FrameMover, AFrameStaysWhenALinkToItCannotFollow) {
    TempDir dir;
    const fs::path night = dir / "night";
    const fs::path links = dir / "links";
    fs::create_directories(night);
    fs::create_directories(links);
    WriteFile(night / "a.fits", "frame a");
    WriteFile(night / "b.fits", "frame b");
    fs::create_symlink("../night/a.fits", links / "l.fits");
    // Read-only for root too: a read-only bind mount, else (no privilege to mount) its mode.
    struct ReadOnly {
        fs::path Folder;
        bool Mounted = false;
        explicit ReadOnly(fs::path folder) : Folder(std::move(folder)) {
            Mounted = ::mount(Folder.c_str(), Folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (Mounted && ::mount(nullptr, Folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                ::umount2(Folder.c_str(), MNT_DETACH);
                Mounted = false;
            }
            if (!Mounted) fs::permissions(Folder, fs::perms(0555));
        }
        ~ReadOnly() {
            if (Mounted) ::umount2(Folder.c_str(), MNT_DETACH);
            else fs::permissions(Folder, fs::perms(0755));
        }
    } readOnly(links);
    ASSERT_NE(::access(links.c_str(), W_OK), 0) << "the link's folder is read-only";

    FrameMover::Run run({{(night / "a.fits").string(), (night / "rejected" / "a.fits").string()},
                         {(night / "b.fits").string(), (night / "rejected" / "b.fits").string()}},
                        {(links / "l.fits").string()});
    std::vector<FrameMover::Outcome> outcomes;
    for (std::size_t i : run.Order()) outcomes.push_back(run.Move(i));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].Ok());
    EXPECT_NE(outcomes[0].Error.find((links / "l.fits").string()), std::string::npos) << outcomes[0].Error;
    EXPECT_TRUE(outcomes[1].Ok()) << outcomes[1].Error;
    EXPECT_TRUE(run.Finish().empty());
    EXPECT_EQ(ReadFile(night / "a.fits"), "frame a");
    EXPECT_EQ(ReadFile(links / "l.fits"), "frame a");
    EXPECT_EQ(ReadFile(night / "rejected" / "b.fits"), "frame b");
}

// A file system mounted through FUSE for a test, unmounted on destruction whatever happened:
// bindfs over a folder, which refuses the no-replace rename and the exchange of two names, or
// exFAT on a small image, which refuses those and hard links too (and holds no links). Where
// FUSE, the programs or the privilege to mount are missing, Path() is empty and Why() says why.
class FuseMount {
public:
    enum class Kind { Bindfs, Exfat };
    FuseMount(Kind kind, const fs::path& scratch) {
        const fs::path mountPoint = scratch / (kind == Kind::Bindfs ? "bindfs" : "exfat");
        fs::create_directories(mountPoint);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "/dev/fuse is missing or closed to this process";
            return;
        }
        const std::vector<std::string> programs = kind == Kind::Bindfs
                                                      ? std::vector<std::string>{"bindfs"}
                                                      : std::vector<std::string>{"mkfs.exfat", "losetup", "mount.exfat-fuse"};
        std::vector<std::string> found;
        for (const std::string& name : programs) {
            std::string at;
            for (const char* folder : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"})
                if (at.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) at = (fs::path(folder) / name).string();
            if (at.empty()) {
                why_ = name + " is not installed (scripts/packages.txt lists its package)";
                return;
            }
            found.push_back(at);
        }
        ProcessResult mounted;
        if (kind == Kind::Bindfs) {
            const fs::path source = scratch / "bindfs-source";
            fs::create_directories(source);
            // It returns once the mount is in place and goes on in the background.
            mounted = RunProcess({found[0], source.string(), mountPoint.string()});
        } else {
            const fs::path image = scratch / "exfat.img";
            WriteFile(image, std::string());
            fs::resize_file(image, 64u << 20);
            // exfat-fuse wants a block device: the image gets a loop device of its own.
            const ProcessResult made = RunProcess({found[0], image.string()});
            const ProcessResult loop = made.ExitCode == 0 ? RunProcess({found[1], "-f", "--show", image.string()}) : made;
            if (loop.ExitCode != 0) {
                why_ = "no exFAT image on a loop device here: " + loop.Output;
                return;
            }
            loop_ = loop.Output.substr(0, loop.Output.find('\n'));
            mounted = RunProcess({found[2], loop_, mountPoint.string()});
        }
        if (mounted.ExitCode != 0 || SameDevice(scratch, mountPoint)) {
            why_ = "mounting through FUSE was refused here: " + mounted.Output;
            return;
        }
        path_ = mountPoint;
    }
    ~FuseMount() {
        // Lazy: the mount goes even while something still holds a file in it, and its program ends;
        // a loop device still busy then goes by itself once it is let go.
        if (!path_.empty() && ::umount2(path_.c_str(), MNT_DETACH) != 0) RunProcess({"fusermount3", "-u", "-z", path_.string()});
        if (!loop_.empty()) RunProcess({"losetup", "-d", loop_});
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    const fs::path& Path() const { return path_; }
    const std::string& Why() const { return why_; }

private:
    fs::path path_;
    std::string loop_;
    std::string why_;
};

// Moves on a real FUSE mount (bindfs), within it, onto it and off it: every frame moves, nothing
// is replaced, and every link, moved or staying, leads to its frame.
TEST(FrameMover, MovesOnAFuseMountKeepEveryFileAndLink) {
    TempDir dir;
    const FuseMount mount(FuseMount::Kind::Bindfs, dir.Path());
    if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
    const LimitNames names;
    const std::vector<RunCase> cases = {
        kLinksAcrossTheScannedFolders,
        kFilesWhoseLinksStay,
        EveryFrameFlatWithTakenNames(false),
        EveryFrameFlatWithTakenNames(true),
    };
    for (const RunCase& c : cases)
        for (const bool dataOnTheMount : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (dataOnTheMount ? ", frames on the mount" : ", frames beside it"));
            const std::string place = std::string(c.name) + (dataOnTheMount ? "-on" : "-off");
            const fs::path onMount = mount.Path() / place;
            const fs::path beside = dir / "local" / place;
            fs::create_directories(onMount);
            fs::create_directories(beside);
            CheckRunIn(c, names, FrameMover::System::Real(), dataOnTheMount ? onMount : beside, dataOnTheMount ? beside : onMount);
        }
}


// Moves on exFAT through FUSE, within it, onto it and off it, where neither the no-replace rename
// nor hard links are offered: every frame moves, a name already taken is kept, and nothing of
// the move is left behind.
TEST(FrameMover, MovesOnExfatThroughFuseKeepEveryFile) {
    TempDir dir;
    const FuseMount exfat(FuseMount::Kind::Exfat, dir.Path());
    if (exfat.Path().empty()) GTEST_SKIP() << exfat.Why();
    const fs::path local = dir / "local";
    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
    } cases[] = {
        {"within-exfat", exfat.Path() / "within", exfat.Path() / "within" / "rejected"},
        {"onto-exfat", local / "onto", exfat.Path() / "onto" / "rejected"},
        {"off-exfat", exfat.Path() / "off", local / "off" / "rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.from);
        fs::create_directories(c.to);
        std::vector<FrameMover::Run::Planned> plan;
        for (const char* name : {"f1.fits", "f2.fits", "f3.fits"}) {
            WriteFile(c.from / name, Bytes(200'000, name[1]));
            plan.push_back({(c.from / name).string(), (c.to / name).string()});
        }
        WriteFile(c.to / "f1.fits", "already here");
        // The destination lies inside the frames' folder when within.
        const std::vector<fs::path> roots =
            c.to.parent_path() == c.from ? std::vector<fs::path>{c.from} : std::vector<fs::path>{c.from, c.to};
        const auto before = FileDigests(roots);

        FrameMover::Run run(plan, {});
        for (std::size_t i : run.Order()) {
            const FrameMover::Outcome out = run.Move(i);
            EXPECT_TRUE(out.Ok()) << plan[i].From << ": " << out.Error;
        }
        EXPECT_TRUE(run.Finish().empty());
        EXPECT_EQ(ReadFile(c.to / "f1.fits"), "already here");
        EXPECT_EQ(ReadFile(c.to / "f1_2.fits"), Bytes(200'000, '1'));
        EXPECT_EQ(FileDigests(roots), before) << "no file lost, copied twice or overwritten";
        for (const char* name : {"f1.fits", "f2.fits", "f3.fits"}) EXPECT_FALSE(fs::exists(c.from / name)) << name;
        for (const auto& entry : fs::directory_iterator(c.to))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << ": nothing of the move's left";
    }
}

}  // namespace
}  // namespace qm::test
