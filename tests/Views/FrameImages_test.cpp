// The frame image loader: newest first, the queue's cap, the retention lists, Clear, rows that go
// away, real rendering of a small frame, a shutdown that does not wait for the queue, the worker's
// buffer released between bursts, and a worker left behind in a long read.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "workflow/FrameImages.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

// A renderer that records the order of the frames and can be held at a gate.
struct Recorder {
    std::mutex M;
    std::condition_variable Cv;
    bool Open = true;
    std::vector<std::string> Order;
    bool WithProfile = true;

    FrameImages::Renderer Renderer() {
        return [this](const std::string& path, const std::vector<Star>&, FitsImage&, const std::atomic<bool>&) {
            std::unique_lock lock(M);
            Order.push_back(path);
            Cv.wait(lock, [&] { return Open; });
            FrameImagesRendered r;
            r.Thumbnail = QImage(4, 3, QImage::Format_ARGB32);
            if (WithProfile) r.Profile = QImage(5, 5, QImage::Format_ARGB32);
            return r;
        };
    }
    void Close() {
        std::lock_guard lock(M);
        Open = false;
    }
    void Release() {
        {
            std::lock_guard lock(M);
            Open = true;
        }
        Cv.notify_all();
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(M);
        return Order;
    }
};

// A stand-in for a frame row: counts what the loader did to it.
struct Row : QObject {
    FrameResult Result;
    int Delivered = 0, Dropped = 0, ThumbReleased = 0, ProfileReleased = 0;
    bool HasThumb = false, HasProfile = false, ProfileTried = false;
    explicit Row(std::string path) { Result.Path = std::move(path); }
    FrameImages::Handlers Calls() {
        return {[this](const QImage& t, const QImage& p, bool tried) {
                    ++Delivered;
                    HasThumb = !t.isNull();
                    HasProfile = !p.isNull();
                    ProfileTried = tried;
                },
                [this] { ++Dropped; }, [this] { ++ThumbReleased; }, [this] { ++ProfileReleased; }};
    }
    void AskFrom(FrameImages& loader) { loader.Request(this, Result, Calls()); }
};

std::vector<std::unique_ptr<Row>> MakeRows(int n, const char* prefix = "f") {
    std::vector<std::unique_ptr<Row>> rows;
    for (int i = 0; i < n; ++i) rows.push_back(std::make_unique<Row>(prefix + std::to_string(i)));
    return rows;
}

class FrameImagesTest : public ::testing::Test {
protected:
    void SetUp() override { test::QtApp(); }
    // The one worker takes `row` and is held at the recorder's gate until Release.
    static void Occupy(Recorder& rec, FrameImages& loader, Row& row) {
        rec.Close();
        row.AskFrom(loader);
        ASSERT_TRUE(test::WaitUntil([&] { return rec.Seen().size() == 1; }));
    }
};

TEST(FrameImagesWorkers, AQuarterOfTheProcessorsTwoToFour) {
    const std::pair<int, int> cases[] = {{1, 2}, {8, 2}, {12, 3}, {16, 4}, {20, 4}, {0, 2}};
    for (auto [processors, workers] : cases) EXPECT_EQ(FrameImages::WorkerCountFor(processors), workers) << processors;
}

TEST_F(FrameImagesTest, NewestRequestFirstAndARepeatedRequestMovesToTheFront) {
    Recorder rec;
    FrameImages loader(1, rec.Renderer());
    auto rows = MakeRows(4);
    Occupy(rec, loader, *rows[0]);
    rows[1]->AskFrom(loader);
    rows[2]->AskFrom(loader);
    rows[3]->AskFrom(loader);
    rows[1]->AskFrom(loader);  // waiting: moves to the front, no second request
    rows[0]->AskFrom(loader);  // being rendered: left alone
    EXPECT_EQ(loader.Waiting(), 3);
    rec.Release();
    ASSERT_TRUE(test::WaitUntil([&] {
        for (auto& r : rows)
            if (!r->Delivered) return false;
        return true;
    }));
    EXPECT_EQ(rec.Seen(), (std::vector<std::string>{"f0", "f1", "f3", "f2"}));
    for (auto& r : rows) {
        EXPECT_EQ(r->Delivered, 1);
        EXPECT_TRUE(r->ProfileTried);
    }
}

TEST_F(FrameImagesTest, TheQueueKeepsThe160Newest) {
    Recorder rec;
    FrameImages loader(1, rec.Renderer());
    auto busy = std::make_unique<Row>("busy");
    Occupy(rec, loader, *busy);
    auto rows = MakeRows(200);
    for (auto& r : rows) r->AskFrom(loader);
    EXPECT_EQ(loader.Waiting(), FrameImages::QueueCap);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(rows[i]->Dropped, i < 40 ? 1 : 0) << i;

    rows[0]->AskFrom(loader);  // read again: asks again and is now the newest
    EXPECT_EQ(rows[40]->Dropped, 1);
    rec.Release();
    ASSERT_TRUE(test::WaitUntil([&] { return rec.Seen().size() == 161; }));
    EXPECT_EQ(rec.Seen()[1], "f0");
    EXPECT_EQ(rec.Seen()[2], "f199");
}

TEST_F(FrameImagesTest, ThumbnailRetentionReleasesTheLeastRecentOnly) {
    Recorder rec;
    FrameImages loader(2, rec.Renderer());
    auto rows = MakeRows(FrameImages::ThumbnailCap + 1);
    for (int i = 0; i < FrameImages::ThumbnailCap; ++i) {
        rows[i]->AskFrom(loader);
        ASSERT_TRUE(test::WaitUntil([&] { return rows[i]->Delivered == 1; })) << i;
    }
    EXPECT_EQ(loader.ThumbnailHolders(), FrameImages::ThumbnailCap);
    EXPECT_EQ(rows[0]->ThumbReleased, 0);
    rows.back()->AskFrom(loader);
    ASSERT_TRUE(test::WaitUntil([&] { return rows.back()->Delivered == 1; }));
    EXPECT_EQ(rows[0]->ThumbReleased, 1) << "the 601st thumbnail releases the first";
    EXPECT_EQ(rows[0]->ProfileReleased, 0) << "its profile stays";
    EXPECT_EQ(rows[1]->ThumbReleased, 0);
    EXPECT_EQ(loader.ThumbnailHolders(), FrameImages::ThumbnailCap);
    EXPECT_EQ(loader.ProfileHolders(), FrameImages::ThumbnailCap + 1);
}

TEST_F(FrameImagesTest, ClearDropsWaitingRequestsAndRendersUnderWay) {
    Recorder rec;
    FrameImages loader(1, rec.Renderer());
    auto rows = MakeRows(3);
    Occupy(rec, loader, *rows[0]);
    rows[1]->AskFrom(loader);
    rows[2]->AskFrom(loader);
    loader.Clear();
    EXPECT_EQ(rows[1]->Dropped, 1);
    EXPECT_EQ(rows[2]->Dropped, 1);
    EXPECT_EQ(loader.Waiting(), 0);
    rec.Release();
    // Idle again means its hand-over has been handled (or dropped) on this thread.
    ASSERT_TRUE(test::WaitUntil([&] { return loader.IdleWorkers() == 1; }));
    EXPECT_EQ(rows[0]->Delivered, 0) << "a render of the old generation is not applied";
    rows[0]->AskFrom(loader);  // the new generation works as before
    ASSERT_TRUE(test::WaitUntil([&] { return rows[0]->Delivered == 1; }));
}

TEST_F(FrameImagesTest, ARowThatGoesAwayIsForgotten) {
    Recorder rec;
    FrameImages loader(1, rec.Renderer());
    auto rows = MakeRows(3);
    Occupy(rec, loader, *rows[0]);
    rows[1]->AskFrom(loader);
    rows[0].reset();  // destroyed while rendering
    rows[1].reset();  // destroyed while waiting
    EXPECT_EQ(loader.Waiting(), 0);
    rows[2]->AskFrom(loader);
    rec.Release();
    ASSERT_TRUE(test::WaitUntil([&] { return rows[2]->Delivered == 1; }));
    EXPECT_EQ(rec.Seen(), (std::vector<std::string>{"f0", "f2"}));
}

TEST_F(FrameImagesTest, ErrorsAreNeverQueued) {
    Recorder rec;
    FrameImages loader(1, rec.Renderer());
    Row row("bad");
    row.Result.Error = "InvalidData: not a FITS file";
    row.AskFrom(loader);
    EXPECT_EQ(loader.Waiting(), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return loader.IdleWorkers() == 1; }));
    EXPECT_TRUE(rec.Seen().empty());
}

TEST_F(FrameImagesTest, ClosingDoesNotWaitForTheQueue) {
    auto rendered = std::make_shared<std::atomic<int>>(0);
    auto slow = [rendered](const std::string&, const std::vector<Star>&, FitsImage&, const std::atomic<bool>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the work of a render
        ++*rendered;
        return FrameImagesRendered{QImage(2, 2, QImage::Format_ARGB32), {}};
    };
    auto rows = MakeRows(50);
    {
        FrameImages loader(4, slow);
        for (auto& r : rows) r->AskFrom(loader);
        // Every worker's hand-over waits for an event loop that will not run again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (*rendered < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(*rendered, 4);
    }
    // Counted, not timed: the four renders done, and at most one more a worker had begun.
    EXPECT_LE(*rendered, 8) << "only renders already under way are waited for";
    QCoreApplication::processEvents();
    for (auto& r : rows) EXPECT_EQ(r->Delivered, 0);
}

TEST_F(FrameImagesTest, AWorkerKeepsItsFrameBufferForABurstAndReleasesItWhenIdle) {
    // Each render notes how much buffer it was handed, then fills it as a read would.
    struct Seen {
        std::mutex M;
        std::vector<std::size_t> Capacity;
    };
    auto seen = std::make_shared<Seen>();
    Recorder rec;
    auto gate = rec.Renderer();
    FrameImages loader(1, [seen, gate](const std::string& path, const std::vector<Star>& stars, FitsImage& workspace,
                                       const std::atomic<bool>& stop) {
        {
            std::lock_guard lock(seen->M);
            seen->Capacity.push_back(workspace.Pixels.capacity());
        }
        workspace.Pixels.assign(4096, 1.0f);
        return gate(path, stars, workspace, stop);
    });
    auto rows = MakeRows(4);
    Occupy(rec, loader, *rows[0]);
    rows[1]->AskFrom(loader);
    rows[2]->AskFrom(loader);
    rec.Release();
    ASSERT_TRUE(test::WaitUntil([&] { return rows[1]->Delivered && rows[2]->Delivered; }));
    ASSERT_TRUE(test::WaitUntil([&] { return loader.IdleWorkers() == 1; })) << "the worker finds the queue dry and waits";
    rows[3]->AskFrom(loader);
    ASSERT_TRUE(test::WaitUntil([&] { return rows[3]->Delivered == 1; }));
    std::lock_guard lock(seen->M);
    ASSERT_EQ(seen->Capacity.size(), 4u);
    EXPECT_EQ(seen->Capacity[0], 0u);
    EXPECT_GE(seen->Capacity[1], 4096u) << "reused within the burst";
    EXPECT_GE(seen->Capacity[2], 4096u) << "reused within the burst";
    EXPECT_EQ(seen->Capacity[3], 0u) << "released once idle";
}

TEST_F(FrameImagesTest, AWorkerLeftInALongReadEndsAloneWithoutDrawing) {
    // The read outlasts the loader's wait; the worker then carries on alone after the loader and
    // the row are gone (the sanitizer build catches any touch of either).
    struct Read {
        std::mutex M;
        std::condition_variable Cv;
        bool Started = false, Finish = false, Ended = false, StopSeen = false;
    };
    auto read = std::make_shared<Read>();
    auto row = std::make_unique<Row>("share");
    {
        FrameImages loader(1, [read](const std::string&, const std::vector<Star>&, FitsImage& workspace,
                                     const std::atomic<bool>& stop) {
            std::unique_lock lock(read->M);
            read->Started = true;
            read->Cv.notify_all();
            read->Cv.wait(lock, [&] { return read->Finish; });
            workspace.Pixels.assign(1024, 0.0f);
            read->StopSeen = stop;
            read->Ended = true;
            read->Cv.notify_all();
            return FrameImagesRendered{};
        });
        row->AskFrom(loader);
        std::unique_lock lock(read->M);
        ASSERT_TRUE(read->Cv.wait_for(lock, std::chrono::seconds(60), [&] { return read->Started; }));
    }
    row.reset();
    std::unique_lock lock(read->M);
    // The read can end only when told below: a loader that waited for it would never have gone.
    EXPECT_FALSE(read->Ended) << "closing waited for the read";
    read->Finish = true;
    read->Cv.notify_all();
    ASSERT_TRUE(read->Cv.wait_for(lock, std::chrono::seconds(60), [&] { return read->Ended; }));
    EXPECT_TRUE(read->StopSeen) << "the render learns after its read that the loader has gone";
    lock.unlock();
    QCoreApplication::processEvents();
}

// A 40 x 30 16-bit frame with a few bright spots, written as a plain FITS file.
void WriteFrame(const std::filesystem::path& path) {
    auto card = [](std::string s) {
        s.resize(80, ' ');
        return s;
    };
    std::string header = card("SIMPLE  =                    T") + card("BITPIX  =                   16") +
                         card("NAXIS   =                    2") + card("NAXIS1  =                   40") +
                         card("NAXIS2  =                   30") + card("END");
    header.resize(2880, ' ');
    std::string data(40 * 30 * 2, '\0');
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            int v = 1000 + (x * 7 + y * 13) % 50;
            if ((x - 20) * (x - 20) + (y - 15) * (y - 15) < 4) v = 20000;
            data[(y * 40 + x) * 2] = char((v >> 8) & 0xFF);
            data[(y * 40 + x) * 2 + 1] = char(v & 0xFF);
        }
    data.resize(2880, '\0');
    test::WriteFile(path, header + data);
}

TEST_F(FrameImagesTest, RealRenderingOfAFrameWithoutStarsAndOfAMissingFile) {
    test::TempDir dir;
    WriteFrame(dir / "m31.fits");
    FitsImage workspace;
    const auto r = FrameImages::Render((dir / "m31.fits").string(), {}, workspace);
    ASSERT_FALSE(r.Thumbnail.isNull());
    EXPECT_EQ(r.Thumbnail.width(), 40);
    EXPECT_EQ(r.Thumbnail.height(), 30);
    EXPECT_EQ(qAlpha(r.Thumbnail.pixel(0, 0)), 255) << "opaque";
    EXPECT_TRUE(r.Profile.isNull()) << "no stars, no profile";

    const auto missing = FrameImages::Render((dir / "gone.fits").string(), {}, workspace);
    EXPECT_TRUE(missing.Thumbnail.isNull());
    EXPECT_TRUE(missing.Profile.isNull());

    // Read after the loader began to stop: nothing is drawn.
    const std::atomic<bool> stopped = true;
    EXPECT_TRUE(FrameImages::Render((dir / "m31.fits").string(), {}, workspace, stopped).Thumbnail.isNull());

    FrameImages loader;  // the real workers and renderer
    EXPECT_GE(loader.Workers(), 2);
    Row row((dir / "m31.fits").string());
    row.AskFrom(loader);
    ASSERT_TRUE(test::WaitUntil([&] { return row.Delivered == 1; }));
    EXPECT_TRUE(row.HasThumb);
    EXPECT_FALSE(row.HasProfile);
    EXPECT_TRUE(row.ProfileTried) << "the profile counts as tried";
}

TEST(FrameImagesBitmap, CopiesBgraAndRefusesShortBuffers) {
    PreviewImage p;
    p.Width = 2;
    p.Height = 1;
    p.Pixels = {10, 20, 30, 0, 40, 50, 60, 7};
    const QImage img = FrameImages::ToBitmap(p);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(0, 0), qRgba(30, 20, 10, 255));
    EXPECT_EQ(img.pixel(1, 0), qRgba(60, 50, 40, 255));
    p.Pixels.resize(7);
    EXPECT_TRUE(FrameImages::ToBitmap(p).isNull());
}

}  // namespace
}  // namespace qm
