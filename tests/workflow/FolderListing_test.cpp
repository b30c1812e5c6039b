/*
 * Checks how folders typed as text become a sorted list of frame files, first through the name
 * rules alone and then through walks of a real directory tree. The name tests touch no disk, while
 * the tree tests share a fixture that builds a fresh "night" folder for each test. Expected lists
 * follow from that tree, so a file added to it changes the expected lists and counts in several
 * tests. The last test closes folders by permission and walks them in a forked child, which
 * reports back through its exit code.
 */
#include "workflow/FolderListing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The extension decides what is a FITS file and the start or end of the name what is a product,
// both without regard to letter case. A scannable frame is the first and not the second. The near
// misses matter as much as the hits: "Bpm-camera" is a product but "bpmx" is not, so the bare
// letters are not enough.
TEST(FolderListingNames, FileNameTests) {
    struct Case {
        const char* Path;
        bool Fits;
        bool Product;
    };
    const Case cases[] = {
        {"/n/light_001.fits", true, false},
        {"/n/light_002.FIT", true, false},
        {"/n/light_003.Fts", true, false},
        {"/n/light_004.fz", false, false},
        {"/n/light_005.xisf", false, false},
        {"/n/.hidden.fits", true, false},
        {"/n/master_dark.fits", true, true},
        {"/n/MasterFlat_L.fit", true, true},
        {"/n/r_light_001.fits", true, true},
        {"/n/pp_light_001.fits", true, true},
        {"/n/bkg_light.fits", true, true},
        {"/n/M31_stacked.fits", true, true},
        {"/n/Bpm-camera.fits", true, true},
        {"/n/mdf-L.fits", true, true},
        {"/n/md-300s.fits", true, true},
        {"/n/light-session_1.fits", true, true},
        {"/n/bpmx.fits", true, false},
        {"/n/mb_light.fits", true, false},
        {"/n/master.d/light.fits", true, false},  // only the file name counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderListing::IsFitsFile(c.Path), c.Fits) << c.Path;
        EXPECT_EQ(FolderListing::IsProcessingProduct(c.Path), c.Product) << c.Path;
        EXPECT_EQ(FolderListing::IsScannableFrame(c.Path), c.Fits && !c.Product) << c.Path;
    }
}

TEST(FolderListingNames, SplitFoldersTrimsAndDropsRepeats) {
    // Semicolons and line ends both separate. The pieces are "/a", an empty one, "/b", "/a" again
    // once its carriage return is trimmed, "/A" and a blank. Empty pieces and the repeat go, the
    // first occurrence keeps its place, and "/A" stays because letter case counts in paths.
    EXPECT_EQ(FolderListing::SplitFolders("  /a ;;/b\n/a\r\n/A ; "), (std::vector<std::string>{"/a", "/b", "/A"}));
    EXPECT_TRUE(FolderListing::SplitFolders(" ; \n").empty());
}

// A match can be at any depth between root and file. The name is trimmed first, and a blank one
// matches nothing, which turns the rule off.
TEST(FolderListingNames, InRejectedSubfolder) {
    struct Case {
        const char* File;
        const char* Root;
        const char* Name;
        bool Expected;
    };
    const Case cases[] = {
        {"/n/rejected/a.fits", "/n", "rejected", true},
        {"/n/x/rejected/y/a.fits", "/n", "rejected", true},
        {"/n/Rejected/a.fits", "/n", "rejected", false},  // letter case counts
        {"/n/rejected/a.fits", "/n/rejected", "rejected", false},  // the root's own name does not count
        {"/n/good/a.fits", "/n", "rejected", false},
        {"/n/rejected/a.fits", "/n", "  rejected ", true},
        {"/n/rejected/a.fits", "/n", "  ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderListing::InRejectedSubfolder(c.File, c.Root, c.Name), c.Expected) << c.File << " " << c.Name;
}

// A tree with every kind of entry the listing meets.
class FolderListingTree : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path r = Root();
        for (const char* dir : {"rejected", "good", "sub/deep", "sub/rejected", "sub/Rejected", "empty"})
            fs::create_directories(r / dir);
        for (const char* file : {"a.fits", "B.FIT", "c.Fts", "d.fz", "e.xisf", ".hidden.fits", "master_dark.fits",
                                 "r_light.fits", "rejected/r1.fits", "good/g1.fits", "sub/s1.fit", "sub/deep/s2.fits",
                                 "sub/rejected/x.fits", "sub/Rejected/y.fits"})
            test::WriteFile(r / file, "x");
        fs::create_directory_symlink(r, r / "sub" / "loop");  // a link back up the tree
        fs::create_symlink(r / "a.fits", r / "link.fits");
        // A named pipe with a frame's name: the extension alone would admit it, yet the expected
        // lists below leave it out. Opening one for reading would block until a writer came.
        ASSERT_EQ(::mkfifo((r / "pipe.fits").c_str(), 0600), 0);
    }
    // One level below the temporary folder, so a test can put other folders beside the tree
    // without their being walked.
    fs::path Root() const { return dir_.Path() / "night"; }
    std::vector<std::string> Relative(const FolderListing::Listing& l) const {
        std::vector<std::string> out;
        for (const auto& f : l.Files) out.push_back(fs::path(f).lexically_relative(Root()).string());
        return out;
    }
    TempDir dir_;
};

TEST_F(FolderListingTree, ListingRules) {
    struct Case {
        const char* Name;
        bool Subfolders;
        const char* Rejected;
        std::vector<std::string> Expected;
    };
    // Written in byte order, as the listing sorts: the dot comes before capitals, and capitals
    // before small letters. The link to a.fits counts as a file of its own.
    const std::vector<std::string> top = {".hidden.fits", "B.FIT", "a.fits", "c.Fts", "link.fits"};
    // Adds the top folder's files to those expected from subfolders and sorts them together, so
    // each case names just what differs.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), top.begin(), top.end());
        std::sort(more.begin(), more.end());
        return more;
    };
    const Case cases[] = {
        {"top-folder-only", false, "rejected", top},
        {"subfolders-leave-out-rejected", true, "rejected",
         // the link back to the root leads to a folder already visited: nothing under sub/loop
         with({"good/g1.fits", "sub/Rejected/y.fits", "sub/deep/s2.fits", "sub/s1.fit"})},
        {"no-rejected-name-lists-everything", true, " ",
         with({"good/g1.fits", "rejected/r1.fits", "sub/Rejected/y.fits", "sub/deep/s2.fits", "sub/rejected/x.fits",
               "sub/s1.fit"})},
    };
    for (const Case& c : cases) {
        const auto listing = FolderListing::List({{Root().string()}, c.Subfolders, c.Rejected});
        EXPECT_TRUE(listing.Error.empty()) << c.Name << ": " << listing.Error;
        EXPECT_FALSE(listing.Cancelled) << c.Name;
        // Just the processed products count as skipped. The .fz and .xisf files, the pipe and the
        // contents of left-out folders do not, so the number is the same in all three cases.
        EXPECT_EQ(listing.Skipped, 2) << c.Name;  // master_dark, r_light
        // Listed covers kept and skipped files together: for the top folder alone, 5 + 2 = 7.
        EXPECT_EQ(listing.Listed, static_cast<int>(listing.Files.size()) + 2) << c.Name;
        EXPECT_EQ(Relative(listing), c.Expected) << c.Name;
        EXPECT_TRUE(std::is_sorted(listing.Files.begin(), listing.Files.end())) << c.Name;
    }
}

TEST_F(FolderListingTree, OverlappingFoldersListEachFileOnce) {
    const std::string root = Root().string();
    // The last three entries are spellings of the same folder and must not bring its files in
    // again. "sub" comes first, so the overlap is met from the inner folder outwards.
    const auto listing =
        FolderListing::List({{root + "/sub", root + "/", root, root + "/./sub/.."}, true, "rejected"});
    const std::set<std::string> unique(listing.Files.begin(), listing.Files.end());
    EXPECT_EQ(unique.size(), listing.Files.size());
    // The 9 frames of the night once each, and from the walk that starts at "sub" the 6 frames of
    // the root reached through the link (other paths, so other rows), then the loop ends.
    EXPECT_EQ(listing.Files.size(), 15u);
    for (const auto& f : listing.Files) EXPECT_EQ(f.find("/./"), std::string::npos) << f;
}

TEST_F(FolderListingTree, MissingFolderIsAnErrorAndStopEndsTheListing) {
    const auto missing = FolderListing::List({{(Root() / "nope").string()}, true, "rejected"});
    EXPECT_FALSE(missing.Error.empty());
    EXPECT_TRUE(missing.Files.empty());

    // The stop is requested before the call, so the outcome does not depend on how fast the walk
    // runs.
    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = FolderListing::List({{Root().string()}, true, "rejected"}, stop.get_token());
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_TRUE(cancelled.Files.empty());
}

// Permissions do not bind root, so the unreadable cases run in a child that drops to "nobody".
TEST_F(FolderListingTree, UnreadableSubfolderIsPassedOverNotFatal) {
    const fs::path r = Root();
    // The child needs to enter every folder on the way down, whatever the umask gave them. Links
    // are passed over because changing permissions through one would act on its target.
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path()))
        if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms(0755));
    fs::permissions(dir_.Path(), fs::perms(0755));
    fs::permissions(dir_.Path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
    // Closed after the loop above, which would otherwise open it again. In the same way l.fits is
    // written before its folder is locked.
    fs::permissions(r / "sub" / "deep", fs::perms::none);
    fs::create_directories(dir_.Path() / "locked");
    test::WriteFile(dir_.Path() / "locked" / "l.fits", "x");
    fs::permissions(dir_.Path() / "locked", fs::perms::none);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path: returning would run the rest of the test
    // program a second time and remove the temporary tree while the parent still uses it. A failed
    // expectation here would not reach the parent, hence the exit codes.
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // When the tests do not run as root nothing is dropped, as permissions already bind that
        // user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        const auto listing = FolderListing::List({{r.string()}, true, "rejected"});
        if (!listing.Error.empty()) ::_exit(11);
        if (listing.UnreadableFolders.empty() || listing.UnreadableFolders.front().find("deep") == std::string::npos)
            ::_exit(12);
        // The sibling in "sub" must still be listed while the file in the closed folder must not,
        // which shows that the walk went on past it.
        bool sawS1 = false, sawS2 = false;
        for (const auto& f : listing.Files) {
            sawS1 = sawS1 || f.ends_with("/sub/s1.fit");
            sawS2 = sawS2 || f.ends_with("/deep/s2.fits");
        }
        if (!sawS1 || sawS2) ::_exit(13);
        // A closed folder given as the root is an error, unlike one met further down.
        const auto locked = FolderListing::List({{(dir_.Path() / "locked").string()}, true, "rejected"});
        if (locked.Error.find("is denied") == std::string::npos) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    // Wait before reopening the folders, or the child could find them readable.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Restored so that the temporary tree can be removed afterwards.
    fs::permissions(r / "sub" / "deep", fs::perms(0755));
    fs::permissions(dir_.Path() / "locked", fs::perms(0755));
    // The exit code means something only if the child exited by itself and was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 error, 12 no unreadable note, 13 files, 14 root message";
}

}  // namespace
}  // namespace qm
