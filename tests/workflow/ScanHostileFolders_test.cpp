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


// A header alone, claiming an image of `axes` at `bitpix`; its data unit is missing.
void WriteClaim(const fs::path& path, int bitpix, const std::vector<std::int64_t>& axes) {
    std::string header = test::Card("SIMPLE", "T") + test::Card("BITPIX", std::to_string(bitpix)) +
                         test::Card("NAXIS", std::to_string(axes.size()));
    for (std::size_t i = 0; i < axes.size(); ++i) header += test::Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i]));
    header += test::Card("IMAGETYP", test::Text("Light Frame"));
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    test::WriteFile(path, header);
}

// Headers that claim sizes from a few megabytes to past 2^63 bytes of pixel data (the largest
// axes a header can hold, and three of them whose product no 64-bit number holds): each is
// refused before anything is read, with a size a person can read. A claim beyond the computer's
// memory says so; one that would fit the computer but not the frames' share waits for nothing
// either, and names that share.
TEST(ScanWorkerMemory, ClaimedSizesUpToAndPast2To63AreRefusedWithReadableSizes) {
    test::App();
    constexpr std::int64_t kLargestAxis = 2147483647;
    const std::string damaged = "NotSupportedException: Frame's header claims a size that needs ";
    const std::string machine = " of memory to measure, more than this computer has (16 GB)";
    struct Case {
        const char* name;
        int bitpix;
        std::vector<std::int64_t> axes;
        std::string error;
    } cases[] = {
        {"a_5mb", -32, {700, 600},
         "NotSupportedException: Frame needs about 5 MB of memory to measure, more than the 2 MB set aside for frames"},
        {"b_15gb", 16, {40000, 40000},
         "NotSupportedException: Frame needs about 15 GB of memory to measure, more than the 2 MB set aside for frames"},
        {"c_40gb", 16, {65536, 65536}, damaged + "about 40 GB" + machine},
        {"d_2_to_59", 16, {536870912, 536870912}, damaged + "about 3 EB" + machine},
        {"e_near_2_to_63", 16, {kLargestAxis, kLargestAxis}, damaged + "over 8 EB" + machine},
        {"f_past_2_to_65", -64, {kLargestAxis, kLargestAxis}, damaged + "over 8 EB" + machine},
        {"g_axes_overflow", 16, {kLargestAxis, kLargestAxis, kLargestAxis}, damaged + "over 8 EB" + machine},
    };
    TempDir dir;
    ScanRequest request;
    for (const Case& c : cases) {
        WriteClaim(dir / (std::string(c.name) + ".fits"), c.bitpix, c.axes);
        request.Files.push_back((dir / (std::string(c.name) + ".fits")).string());
    }
    request.Metrics = true;
    request.Workers = 2;
    request.MemoryBudgetBytes = 2'000'000;
    request.MachineMemoryBytes = std::int64_t{16} << 30;
    ScanWorker worker;
    const auto results = ScanByName(worker, request);
    for (const Case& c : cases) {
        const auto it = results.find(std::string(c.name) + ".fits");
        EXPECT_EQ(it == results.end() ? "no result" : it->second->Error.value_or("measured"), c.error) << c.name;
    }
}

}  // namespace
}  // namespace qm
