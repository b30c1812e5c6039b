// Folders as a hostile user leaves them: entries named like frames that are not files, closed
// subfolders, and frames too large to measure side by side.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "workflow/FolderListing.h"
#include "workflow/ScanWorker.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/support/Unprivileged.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FrameSpec;
using test::TempDir;

// Scans `request` to its end: the results by file name.
std::map<std::string, std::shared_ptr<FrameResult>> ScanByName(ScanWorker& worker, const ScanRequest& request) {
    bool ended = false;
    const int generation = worker.StartAsync(request, [&](bool) { ended = true; });
    std::map<std::string, std::shared_ptr<FrameResult>> results;
    EXPECT_TRUE(test::SpinUntil([&] {
        ScanItem item;
        while (worker.TryPop(item))
            if (item.Generation == generation) results[fs::path(item.Result->Path).filename().string()] = item.Result;
        return ended;
    }, 120000));
    return results;
}

TEST(FolderListingEntries, EntriesNamedLikeFramesThatAreNotFilesAreCountedWithTheirReason) {
    TempDir dir;
    const fs::path night = dir / "night";
    fs::create_directories(night / "folder.fits");
    test::WriteFile(night / "folder.fits" / "inner.fits", "x");
    ASSERT_EQ(::mkfifo((night / "pipe.fit").c_str(), 0600), 0);
    fs::create_symlink(night / "gone.fits", night / "broken.fits");
    fs::create_symlink(night / "gone2.fits", night / "broken2.fts");
    test::WriteFile(night / "real.fits", "x");
    test::WriteFile(night / "notes.txt", "x");  // not named like a frame: not counted

    const auto flat = FolderListing::List({{night.string()}, false, "rejected"});
    EXPECT_EQ(flat.Files, std::vector<std::string>{(night / "real.fits").string()});
    std::map<std::string, std::string> reasons;
    for (const auto& e : flat.NotFiles) reasons[fs::path(e.Path).filename().string()] = e.Reason;
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                           {"folder.fits", "folder"}, {"pipe.fit", "pipe"},
                           {"broken.fits", "broken link"}, {"broken2.fts", "broken link"}}));
    const std::string note = FolderListing::PassedOverNote(flat);
    EXPECT_NE(note.find(" Skipped 4 entries named like frames that are not files ("), std::string::npos) << note;
    for (const char* part : {"1 folder", "1 pipe", "2 broken links"})
        EXPECT_NE(note.find(part), std::string::npos) << part << " in " << note;

    // With subfolders a folder named like a frame is walked like any other.
    const auto deep = FolderListing::List({{night.string()}, true, "rejected"});
    EXPECT_EQ(deep.Files.size(), 2u);
    EXPECT_EQ(deep.NotFiles.size(), 3u);
    EXPECT_EQ(FolderListing::PassedOverNote(FolderListing::List({{(night / "folder.fits").string()}, false, "rejected"})),
              "");
}

// Permissions do not bind root, so the closed folder is listed by a child that drops to "nobody".
TEST(FolderListingEntries, ClosedSubfolderIsNamedWithItsReason) {
    TempDir dir;
    const fs::path root = dir / "scan";
    fs::create_directories(root / "closed");
    test::WriteFile(root / "closed" / "c.fits", "x");
    test::WriteFile(root / "open.fits", "x");
    test::OpenToEveryone(dir.Path());
    fs::permissions(root, fs::perms(0755));
    fs::permissions(root / "closed", fs::perms::none);

    const std::string note = test::ReadAsNobody(
        [&] { return FolderListing::PassedOverNote(FolderListing::List({{root.string()}, true, "rejected"})); });
    fs::permissions(root / "closed", fs::perms(0755));
    EXPECT_EQ(note, " Could not open 1 subfolder: " + (root / "closed").string() + " (access denied).");
}

// A frame the user may not read says so in a user's words, not by the platform's name for the
// error. The kernel's cache switch is open to no one for reading, root included: a link to it
// stands for a frame of someone else's.
TEST(ScanWorkerUnreadable, AFrameThatCannotBeOpenedSaysPermissionDenied) {
    test::App();
    TempDir dir;
    const fs::path closed = "/proc/sys/vm/drop_caches";
    ASSERT_NE(::access(closed.c_str(), R_OK), 0) << closed << " can be read here";
    test::WriteFrame(dir / "open.fits", {});
    fs::create_symlink(closed, dir / "locked.fits");
    const auto listing = FolderListing::List({{dir.Path().string()}, false, "rejected"});
    ASSERT_EQ(listing.Files.size(), 2u);

    ScanWorker worker;
    ScanRequest request;
    request.Files = listing.Files;
    request.Metrics = true;
    request.Workers = 2;
    auto results = ScanByName(worker, request);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results["open.fits"]->Error) << results["open.fits"]->Error.value_or("");
    EXPECT_EQ(results["locked.fits"]->Error.value_or(""), "Permission denied: the file cannot be opened for reading.");
}

// Frames are admitted by their own size: small frames first say nothing about later large ones,
// every frame that fits the budget is measured with many workers, and one larger than the whole
// budget fails with a message saying so.
TEST(ScanWorkerMemory, FramesAreAdmittedByTheirOwnSize) {
    test::App();
    TempDir dir;
    std::vector<std::string> files;
    auto frame = [&](const std::string& name, int width, int height) {
        const fs::path path = dir / name;
        test::WriteFrame(path, {.Width = width, .Height = height, .Seed = static_cast<std::uint32_t>(files.size() + 1)});
        files.push_back(path.string());
    };
    for (int i = 0; i < 4; ++i) frame("a_small_" + std::to_string(i) + ".fits", 64, 48);
    for (int i = 0; i < 4; ++i) frame("b_large_" + std::to_string(i) + ".fits", 400, 300);  // 1.2 MB each to measure
    frame("c_huge.fits", 700, 600);                                                          // 4.2 MB

    ScanWorker worker;
    ScanRequest request;
    request.Files = files;
    request.Metrics = true;
    request.Workers = 4;
    request.MemoryBudgetBytes = 2'000'000;  // one large frame at a time
    const auto results = ScanByName(worker, request);
    ASSERT_EQ(results.size(), files.size());
    for (const auto& [name, r] : results) {
        if (name == "c_huge.fits") {
            EXPECT_EQ(r->Error.value_or(""),
                      "NotSupportedException: Frame needs about 5 MB of memory to measure, more than the 2 MB set "
                      "aside for frames");
            continue;
        }
        EXPECT_FALSE(r->Error) << name << ": " << r->Error.value_or("");
        EXPECT_TRUE(r->Measured) << name;
    }
}

}  // namespace
}  // namespace qm
