/*
 * Runs ScanWorker over FITS files in temporary folders and checks its result queue, its counters
 * and its end callback. Results are pulled: a test pumps the event loop, drains the queue and
 * keeps the items whose generation matches the number StartAsync returned, which tells leftovers
 * of an earlier run apart. The fixture's tests cover mixed frame types, a damaged file, reuse from
 * the cache and a broken model. The other tests use many hard links to one frame, for runs long
 * enough to be cancelled, restarted or destroyed midway. After a cancel the end callback can come
 * while reads are still in flight, so those tests call WaitIdle before they judge the final state.
 */
#include "workflow/ScanWorker.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "cache/ScanCache.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FrameSpec;
using test::SpinUntil;
using test::TempDir;

// Filled in by a run's end callback. The waits poll Ended, and Cancelled means something only once
// Ended is set.
struct Outcome {
    bool Ended = false;
    bool Cancelled = false;
};

// Drains the queue: results of `generation` by path, and how many of other generations.
struct Drained {
    std::map<std::string, std::shared_ptr<FrameResult>> ByPath;
    int Duplicates = 0;
    int Stale = 0;
};
void Drain(ScanWorker& worker, int generation, Drained& into) {
    ScanItem item;
    while (worker.TryPop(item)) {
        // An item of another run is counted and dropped, so it cannot pass for a result of this
        // one.
        if (item.Generation != generation) {
            ++into.Stale;
            continue;
        }
        // emplace keeps the first result of a path, so a frame delivered twice raises Duplicates
        // instead of silently replacing the earlier one.
        if (!into.ByPath.emplace(item.Result->Path, item.Result).second) ++into.Duplicates;
    }
}

// Runs one scan to its end and drains it.
Drained ScanToEnd(ScanWorker& worker, ScanRequest request, Outcome* outcome = nullptr) {
    // The wait below needs Ended even when the caller does not ask for the outcome, so a local one
    // stands in.
    Outcome local;
    Outcome& o = outcome ? *outcome : local;
    const int generation = worker.StartAsync(std::move(request), [&](bool cancelled) {
        o.Ended = true;
        o.Cancelled = cancelled;
    });
    Drained d;
    EXPECT_TRUE(SpinUntil([&] {
        Drain(worker, generation, d);
        return o.Ended;
    }, 120000));
    // Takes whatever was queued after the last pass of the wait had drained.
    Drain(worker, generation, d);
    return d;
}

// A night: three lights of each of two targets, two darks and a damaged file.
class ScanWorkerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        test::App();
        night_ = dir_.Path() / "night";
        fs::create_directories(night_);
        for (int i = 0; i < 3; ++i) {
            // The seeds 10 to 12, 20 to 22 and 30 to 31 do not overlap, so these frames all
            // differ. Using .fit beside .fits makes the listing prove that it accepts both
            // endings.
            test::WriteFrame(night_ / ("M31_" + std::to_string(i) + ".fits"), {.Object = "M31", .Seed = 10u + i});
            test::WriteFrame(night_ / ("M42_" + std::to_string(i) + ".fit"), {.Object = "M42", .Seed = 20u + i});
        }
        for (int i = 0; i < 2; ++i)
            test::WriteFrame(night_ / ("dark_" + std::to_string(i) + ".fits"),
                             {.ImageType = "Dark Frame", .Stars = 0, .Seed = 30u + i});
        // Only the header block is written, though it promises 160 x 120 x 4 = 76800 bytes of
        // pixels.
        test::WriteFrame(night_ / "damaged.fits", {}, true);
    }

    // Lists night_ alone, so the cache database and the model folder that some tests put beside it
    // in dir_ do not add to the nine frames.
    std::vector<std::string> Files() {
        return FolderListing::List({{night_.string()}, false, "rejected"}).Files;
    }

    TempDir dir_;
    fs::path night_;
};

TEST_F(ScanWorkerFolder, MeasuresLightsDescribesDarksAndReportsTheDamagedFile) {
    ScanWorker worker;
    const auto files = Files();
    ASSERT_EQ(files.size(), 9u);
    Outcome o;
    // The request is filled by position: files, whether to measure, model path, cache, number of
    // workers. An empty model path and a null cache mean a run without scores and without reuse.
    const Drained d = ScanToEnd(worker, {files, true, "", nullptr, 3, {}}, &o);
    EXPECT_FALSE(o.Cancelled);
    ASSERT_EQ(d.ByPath.size(), 9u);
    EXPECT_EQ(d.Duplicates, 0);
    int lights = 0;
    for (const auto& [path, r] : d.ByPath) {
        const std::string name = fs::path(path).filename().string();
        if (name == "damaged.fits") {
            EXPECT_EQ(r->Error.value_or(""), "InvalidDataException: Truncated FITS data");
            EXPECT_EQ(r->NStars, 0);
            continue;
        }
        EXPECT_FALSE(r->Error.has_value()) << name << ": " << r->Error.value_or("");
        if (name.starts_with("dark")) {
            EXPECT_FALSE(r->IsLightFrame()) << name;
            EXPECT_FALSE(r->Measured) << name;
            continue;
        }
        ++lights;
        EXPECT_TRUE(r->IsLightFrame()) << name;
        EXPECT_TRUE(r->Measured) << name;
        EXPECT_GE(r->NStars, 5) << name;
        // M31_0.fits was written with the object M31, so the first three characters of the name
        // are the expected target.
        EXPECT_EQ(r->Object.value_or(""), name.substr(0, 3)) << name;
    }
    EXPECT_EQ(lights, 6);
    const ScanCounters c = worker.Counters();
    // Done includes the frame that failed. Stored counts frames answered from the cache, and this
    // run has no cache.
    EXPECT_EQ(c.Done, 9);
    EXPECT_EQ(c.Stored, 0);
    EXPECT_EQ(c.Total, 9);

    // Headers only: nothing is measured, the damaged file still fails.
    const Drained headers = ScanToEnd(worker, {files, false, "", nullptr, 2, {}});
    ASSERT_EQ(headers.ByPath.size(), 9u);
    for (const auto& [path, r] : headers.ByPath) EXPECT_FALSE(r->Measured) << path;
}

TEST_F(ScanWorkerFolder, SecondScanComesFromTheCacheWithoutReadingPixels) {
    std::shared_ptr<ScanCache> cache = ScanCache::TryOpen(dir_.Path() / "scans.db");
    ASSERT_TRUE(cache);
    ScanWorker worker;
    const auto files = Files();
    const Drained first = ScanToEnd(worker, {files, true, "", cache, 3, {}});
    // Must come before the second scan, which relies on finding the results of the first.
    cache->Flush();

    // Zero the pixels of every good file, keeping its size and last-write time: a frame read
    // again would now have no stars.
    for (const auto& path : files) {
        if (path.ends_with("damaged.fits")) continue;
        // Rewriting the file changes its time, so the time is taken first and put back afterwards.
        // Otherwise the file would look changed and a fresh read would be legitimate.
        const auto stamp = fs::last_write_time(path);
        std::string bytes = test::ReadFile(path);
        // WriteFrame's header fills exactly one 2880-byte block, so the zeros begin at the first
        // pixel and the header stays readable.
        std::fill(bytes.begin() + 2880, bytes.end(), '\0');
        test::WriteFile(path, bytes);
        fs::last_write_time(path, stamp);
    }
    const Drained second = ScanToEnd(worker, {files, true, "", cache, 3, {}});
    const ScanCounters c = worker.Counters();
    EXPECT_EQ(c.Done, 9);
    // Six lights and two darks make the 8, so a frame that was described but not measured is
    // stored as well.
    EXPECT_EQ(c.Stored, 8);  // the damaged file is never stored, so it is read again
    ASSERT_EQ(second.ByPath.size(), 9u);
    for (const auto& [path, r] : second.ByPath) {
        const auto& before = first.ByPath.at(path);
        EXPECT_EQ(r->NStars, before->NStars) << path;
        EXPECT_EQ(r->MedianFwhm, before->MedianFwhm) << path;
        EXPECT_EQ(r->Error, before->Error) << path;
    }
}

// A model file that cannot be loaded scores nothing; the frames are measured all the same.
TEST_F(ScanWorkerFolder, AModelThatFailsToLoadLeavesTheFramesMeasuredWithoutScores) {
    const fs::path folder = dir_.Path() / "models" / "broken";
    fs::create_directories(folder);
    // The settings are well formed, so it is the network file that makes the load fail.
    test::WriteFile(folder / "model.json", R"({"patch_size": 16, "max_patches": 8})");
    test::WriteFile(folder / "best_model.onnx", "not a network");
    ScanWorker worker;
    Outcome o;
    const Drained d = ScanToEnd(worker, {Files(), true, (folder / "best_model.onnx").string(), nullptr, 2, {}}, &o);
    EXPECT_FALSE(o.Cancelled);
    ASSERT_EQ(d.ByPath.size(), 9u);
    int lights = 0;
    for (const auto& [path, r] : d.ByPath) {
        if (path.ends_with("damaged.fits") || !r->IsLightFrame()) continue;
        ++lights;
        EXPECT_FALSE(r->Error.has_value()) << path << ": " << r->Error.value_or("");
        EXPECT_TRUE(r->Measured) << path;
        // A missing score shows only in these two fields; the failed load is not turned into an
        // error of the frame.
        EXPECT_EQ(r->CnnPatches, 0) << path;
        EXPECT_FALSE(r->CnnModel.has_value()) << path;
    }
    EXPECT_EQ(lights, 6);
}

// Hard links make a long list of frames cheaply.
std::vector<std::string> ManyFrames(const fs::path& dir, int count) {
    // base.fits stays in the folder but is left out of the returned list. Scanning the list gives
    // `count` frames, while listing the folder gives one more.
    fs::create_directories(dir);
    test::WriteFrame(dir / "base.fits", {.Width = 256, .Height = 256, .Stars = 40});
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.fits", i);
        // Each link is a path of its own, so results stay separate by name although all of them
        // lead to the same pixels.
        fs::create_hard_link(dir / "base.fits", dir / name);
        files.push_back((dir / name).string());
    }
    return files;
}

TEST(ScanWorkerCancel, CancelDuringListingAnswersAtOnce) {
    TempDir dir;
    ManyFrames(dir.Path(), 50);
    ScanWorker worker;
    bool ended = false;
    FolderListing::Listing got;
    worker.ListAsync({{dir.Path().string()}, true, "rejected"}, [&](FolderListing::Listing l) {
        ended = true;
        got = std::move(l);
    });
    // The event loop has not run since ListAsync, so the callback cannot have been delivered yet.
    // It must still come, marked as cancelled and with no files.
    worker.Cancel();
    ASSERT_TRUE(SpinUntil([&] { return ended; }));
    EXPECT_TRUE(got.Cancelled);
    EXPECT_TRUE(got.Files.empty());

    // A new scan lists normally.
    ended = false;
    worker.ListAsync({{dir.Path().string()}, true, "rejected"}, [&](FolderListing::Listing l) {
        ended = true;
        got = std::move(l);
    });
    ASSERT_TRUE(SpinUntil([&] { return ended; }));
    EXPECT_FALSE(got.Cancelled);
    // The 50 links and base.fits itself.
    EXPECT_EQ(got.Files.size(), 51u);
}

TEST(ScanWorkerCancel, CancelWhileReadingStopsWaitingAndARestartKeepsItsOwnCounters) {
    TempDir dir;
    const auto files = ManyFrames(dir.Path() / "many", 400);
    std::shared_ptr<ScanCache> cache = ScanCache::TryOpen(dir.Path() / "scans.db");
    ASSERT_TRUE(cache);
    // The first file's read is held until the test lets it go: it is certainly in flight at the
    // cancel and still in flight when the next run starts.
    const std::string held = files.front();
    // Only the first file matches, so all other reads pass the gate unhindered.
    test::ReadGate gate([&](const std::string& path) { return path == held; });
    ScanRequest request{files, true, "", cache, 2, {}};
    // The hook belongs to this request alone. The second run builds its own request without it and
    // is never held.
    request.BeforeRead = gate.Hook();
    ScanWorker worker;
    Outcome first;
    const int g1 = worker.StartAsync(request, [&](bool c) {
        first.Ended = true;
        first.Cancelled = c;
    });
    // Both conditions are needed: the held read has reached the gate, and other frames are being
    // finished past it, so the cancel lands in the middle of a working run.
    ASSERT_TRUE(SpinUntil([&] { return !gate.Arrived().empty() && worker.Counters().Done >= 3; }));
    worker.Cancel();
    ASSERT_TRUE(SpinUntil([&] { return first.Ended; }, 2000)) << "the held read does not hold up the cancel";
    EXPECT_TRUE(first.Cancelled);
    // Shows that the cancel left part of the list unread instead of quietly finishing it.
    EXPECT_LT(worker.Counters().Done, 400);
    EXPECT_EQ(cache->TryGet(held, true, false, std::nullopt), nullptr) << "not stored before its read ends";

    // Restart at once while the first run's held frame is in flight.
    const std::vector<std::string> three(files.end() - 3, files.end());
    Outcome second;
    const int g2 = worker.StartAsync({three, true, "", cache, 2, {}}, [&](bool c) {
        second.Ended = true;
        second.Cancelled = c;
    });
    // The cancel in between uses up no generation number.
    EXPECT_EQ(g2, g1 + 1);
    Drained d;
    ASSERT_TRUE(SpinUntil([&] {
        const ScanCounters c = worker.Counters();
        // Checked on every pass: if frames of the first run were added to the new counters, Done
        // could climb past the Total of 3.
        EXPECT_LE(c.Done, c.Total);
        Drain(worker, g2, d);
        return second.Ended;
    }));
    EXPECT_FALSE(second.Cancelled);
    // The end callback of a cancelled run does not mean that the worker is idle. This check has to
    // stand before the release, while the read is certainly still held.
    EXPECT_FALSE(worker.WaitIdle(0)) << "the first run still has its held frame";

    // The held frame ends after both: it is stored, but neither counted nor shown.
    gate.Release();
    // Only after this wait has the held frame gone all the way through, so the counters and the
    // queue can be judged for good.
    ASSERT_TRUE(worker.WaitIdle(10000));
    Drain(worker, g2, d);
    const ScanCounters c = worker.Counters();
    EXPECT_EQ(c.Total, 3);
    EXPECT_EQ(c.Done, 3);
    EXPECT_EQ(d.ByPath.size(), 3u);
    EXPECT_EQ(d.ByPath.count(held), 0u);
    EXPECT_EQ(d.Duplicates, 0);
    // Comes after WaitIdle, when the held frame's result has already been handed to the cache.
    cache->Flush();
    const auto stored = cache->TryGet(held, true, false, std::nullopt);
    ASSERT_NE(stored, nullptr) << "a frame in flight at the cancel is stored";
    EXPECT_TRUE(stored->Measured);
    EXPECT_GT(stored->NStars, 0);
}

TEST(ScanWorkerStress, EightThreadsEveryFrameOnceThenAllFromTheCache) {
    TempDir dir;
    const auto files = ManyFrames(dir.Path() / "many", 96);
    std::shared_ptr<ScanCache> cache = ScanCache::TryOpen(dir.Path() / "scans.db");
    ASSERT_TRUE(cache);
    ScanWorker worker;
    for (int round = 0; round < 2; ++round) {
        Outcome o;
        const Drained d = ScanToEnd(worker, {files, true, "", cache, 8, {}}, &o);
        EXPECT_FALSE(o.Cancelled);
        EXPECT_EQ(d.ByPath.size(), files.size()) << "round " << round;
        EXPECT_EQ(d.Duplicates, 0);
        // All paths lead to the same pixels, so one star count must hold for every frame. A
        // differing count would mean that parallel measurements disturb each other.
        const int nStars = d.ByPath.begin()->second->NStars;
        for (const auto& [path, r] : d.ByPath) EXPECT_EQ(r->NStars, nStars) << path;
        // Round 0 must find nothing although the 96 names share one file's content, size and time,
        // so one link's result may not answer for another. Round 1 must find all 96.
        EXPECT_EQ(worker.Counters().Stored, round == 0 ? 0 : static_cast<int>(files.size()));
        cache->Flush();
    }
}

// A tiny network (two chosen pixels as the two class scores) with 16-pixel patches.
fs::path MakeModel(const fs::path& folder) {
    // The patch size of 16 stands both in model.json and as P in the script, and the two must stay
    // equal. A patch flattens to 3 x 16 x 16 = 768 values; the weights pass value 0 on as the
    // first score and value 1 as the second.
    fs::create_directories(folder);
    test::WriteFile(folder / "model.json", R"({"patch_size": 16, "max_patches": 8})");
    const fs::path path = folder / "best_model.onnx";
    test::RunPython(R"PY(
import sys, numpy as np, onnx
from onnx import helper, TensorProto, numpy_helper
path, P = sys.argv[1], 16
W = np.zeros((3 * P * P, 2), np.float32); W[0, 0] = 1; W[1, 1] = 1
x = helper.make_tensor_value_info('frames', TensorProto.FLOAT, ['N', 3, P, P])
y = helper.make_tensor_value_info('logits', TensorProto.FLOAT, ['N', 2])
nodes = [helper.make_node('Flatten', ['frames'], ['flat'], axis=1), helper.make_node('MatMul', ['flat', 'W'], ['logits'])]
g = helper.make_graph(nodes, 'g', [x], [y], [numpy_helper.from_array(W, 'W')])
onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid('', 13)]), path)
)PY",
                    {path.string()});
    return path;
}

TEST(ScanWorkerScorer, TheSharedScorerOutlivesEveryIterationOfACancelledRun) {
    TempDir dir;
    const auto files = ManyFrames(dir.Path() / "many", 200);
    const std::string model = MakeModel(dir.Path() / "models" / "v1").string();
    ScanWorker worker;
    Outcome o;
    const int g = worker.StartAsync({files, true, model, nullptr, 4, {}}, [&](bool c) {
        o.Ended = true;
        o.Cancelled = c;
    });
    // Draining while waiting collects the results of frames finished before the cancel.
    Drained d;
    ASSERT_TRUE(SpinUntil([&] {
        Drain(worker, g, d);
        return worker.Counters().Done >= 8;
    }));
    worker.Cancel();
    ASSERT_TRUE(SpinUntil([&] { return o.Ended; }, 2000));
    // Frames in flight go on scoring after the cancel; the network must still be there.
    ASSERT_TRUE(worker.WaitIdle(60000));
    Drain(worker, g, d);
    // Without this the loop below would pass on an empty map and prove nothing.
    ASSERT_FALSE(d.ByPath.empty());
    for (const auto& [path, r] : d.ByPath) {
        EXPECT_FALSE(r->Error.has_value()) << path << ": " << r->Error.value_or("");
        EXPECT_GT(r->CnnPatches, 0) << path;
        // The model goes by the name of its folder, v1, not by its file name.
        EXPECT_EQ(r->CnnModel.value_or(""), "v1") << path;
    }
}

TEST(ScanWorkerShutdown, DestroyingTheWorkerMidScanReturnsPromptly) {
    TempDir dir;
    const auto files = ManyFrames(dir.Path() / "many", 300);
    // Taken after the frames are written, so the limit below covers the scan and the closing but
    // not the setup.
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the worker while most of the 300 frames are still to be read.
        ScanWorker worker;
        worker.StartAsync({files, true, "", nullptr, 2, {}}, [](bool) { ADD_FAILURE() << "no callback after closing"; });
        ASSERT_TRUE(SpinUntil([&] { return worker.Counters().Done >= 2; }));
    }
    // Pumps the event loop once more after the worker is gone, so an end callback left in the
    // queue would run now and fail the test.
    test::SpinFor(50);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace qm
