// The selected frame's preview, the blink reference and playback: stale renders are dropped and
// released, threshold changes render once, the playback cache keeps 24 frames, the prefetch goes
// forward one frame at a time; the image loader is installed; closing during a scan is prompt.
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "tests/workflow/MainViewModelFixture.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/FrameImages.h"

namespace qm::test {
namespace {

// Renderers that record what they were asked and can hold a path until the test lets it go.
struct Renders {
    // Renders run away from the test's own thread while the test reads what they recorded, so the
    // renderers, Hold, Release and the accessors take this lock before they touch the fields
    // below.
    std::mutex M;
    std::condition_variable Cv;
    // Paths whose render blocks inside Make until Release erases them. A request is recorded
    // before it blocks, so a test can wait for the count to know that a held render is under way.
    std::set<std::string> Held;
    std::vector<std::string> Previews;
    std::vector<std::pair<std::string, RenderOptions>> Heroes;
    std::map<std::string, QImage> Made;  // the test's own copy of the last bitmap made per path
    int Running = 0;
    // The high-water mark of Running. A render blocked on a held path still counts as running, so
    // 1 at the end proves that no two renders overlapped.
    int MostRunning = 0;

    QImage Make(const std::string& path) {
        std::unique_lock lock(M);
        ++Running;
        MostRunning = std::max(MostRunning, Running);
        // Waiting gives up the mutex, so a held path blocks only its own render and others can
        // enter Make meanwhile. The condition is checked again at each wake-up, so a release of
        // another path puts this one back to sleep.
        Cv.wait(lock, [&] { return !Held.count(path); });
        --Running;
        QImage image(8, 6, QImage::Format_ARGB32);
        image.fill(Qt::gray);
        // QImage is implicitly shared: this copy and the returned one use the same pixels and
        // count as two holders. OnlyTestHolds relies on that count falling back to one.
        Made[path] = image;
        return image;
    }
    MainViewModel::PreviewRenderer Preview() {
        return [this](const PreviewJob& job) {
            {
                // This scope must end before Make is called, because Make locks the same mutex and
                // std::mutex cannot be locked twice by one thread.
                std::lock_guard lock(M);
                Previews.push_back(job.Path);
            }
            PreviewRendered r;
            r.Preview = Make(job.Path);
            r.Caption = QString::fromStdString("shown " + job.Path);
            return r;
        };
    }
    MainViewModel::HeroRenderer Hero() {
        return [this](const PreviewJob& job) {
            {
                std::lock_guard lock(M);
                // The options are kept along with the path because Make ignores them: its bitmap
                // is 8 by 6 whatever width or overlay was asked for, so only this record shows
                // what was requested.
                Heroes.emplace_back(job.Path, job.Options);
            }
            return Make(job.Path);
        };
    }
    // Call this before the render is asked for: a render that has already passed the wait in Make
    // is not stopped by it.
    void Hold(const std::string& path) {
        std::lock_guard lock(M);
        Held.insert(path);
    }
    void Release(const std::string& path) {
        {
            std::lock_guard lock(M);
            Held.erase(path);
        }
        // Several renders may be waiting for different paths, so all are woken; waking just one
        // could pick a render whose path is still held and leave the released one asleep.
        Cv.notify_all();
    }
    // True when nobody but the test holds the bitmap made for `path`.
    bool OnlyTestHolds(const std::string& path) {
        std::lock_guard lock(M);
        const auto it = Made.find(path);
        // isDetached is true when the pixel data has a single holder, here the copy in Made. A
        // path that was never rendered gives false, so waiting on this also waits for the bitmap
        // to be made.
        return it != Made.end() && it->second.isDetached();
    }
    std::vector<std::string> HeroPaths() {
        std::lock_guard lock(M);
        std::vector<std::string> paths;
        for (const auto& h : Heroes) paths.push_back(h.first);
        return paths;
    }
    std::size_t PreviewCount() {
        std::lock_guard lock(M);
        return Previews.size();
    }
};

class PreviewTest : public MainViewModelTest {
protected:
    // Rows named /p/f00.fits, /p/f01.fits, ... drained into the view model.
    std::vector<FrameRowPtr> Rows(int n) {
        std::vector<std::shared_ptr<FrameResult>> results;
        for (int i = 0; i < n; ++i) {
            char name[32];
            // Two digits keep the names in numeric order for the at most 50 rows asked for here.
            std::snprintf(name, sizeof name, "/p/f%02d.fits", i);
            results.push_back(Light(name));
        }
        Drain(results);
        return Vm().Rows();
    }
    // The renderers belong to one view model, so a test that resets vm_ has to call this again
    // before it asks for a render.
    void UseRenders() { Vm().SetRenderers(renders_.Preview(), renders_.Hero()); }
    template <class T>
    static bool Wait(const QFuture<T>& f) {
        // Gives false when the limit runs out, so a request that never finishes fails the test
        // instead of hanging it.
        return SpinUntil([&] { return f.isFinished(); }, 10000);
    }

    Renders renders_;
};

TEST_F(PreviewTest, NewerSelectionSupersedesAnOlderRendering) {
    UseRenders();
    auto rows = Rows(2);
    const std::string a = rows[0]->Result().Path, b = rows[1]->Result().Path;
    renders_.Hold(a);
    Vm().SetSelectedRow(rows[0]);
    EXPECT_EQ(Vm().PreviewCaption(), "Rendering…");
    // A's render is under way (a queued one would skip its read once superseded).
    ASSERT_TRUE(SpinUntil([&] { return renders_.PreviewCount() == 1; }));
    Vm().SetSelectedRow(rows[1]);
    ASSERT_TRUE(SpinUntil([&] { return Vm().PreviewCaption() == QString::fromStdString("shown " + b); }));
    // A finishes last: it is dropped, and nothing keeps its bitmap.
    renders_.Release(a);
    // The count is already 2 once b is shown; the real wait is for a, which has no entry in Made
    // until its render gets past the hold.
    ASSERT_TRUE(SpinUntil([&] { return renders_.PreviewCount() == 2 && renders_.OnlyTestHolds(a); }));
    // Leaves time for a late delivery of a, which would overwrite the caption checked next.
    SpinFor(100);
    EXPECT_EQ(Vm().PreviewCaption(), QString::fromStdString("shown " + b));
    // Equal cache keys mean the two properties share one bitmap, not merely that they look alike.
    EXPECT_EQ(Vm().Preview().cacheKey(), Vm().HeroDisplay().cacheKey());
    EXPECT_TRUE(renders_.OnlyTestHolds(a));
    // The counterpart to the check on a: b is on display, so its bitmap must have another holder.
    // This shows that the check can fail.
    EXPECT_FALSE(renders_.OnlyTestHolds(b));

    // No row: everything cleared, caption empty.
    Vm().SetSelectedRow(nullptr);
    EXPECT_TRUE(Vm().Preview().isNull());
    EXPECT_TRUE(Vm().PreviewCaption().isEmpty());
    EXPECT_FALSE(Vm().HasOptics());
}

TEST_F(PreviewTest, SelectionsQueuedBehindBusyRendersSkipTheirRead) {
    // Both render threads are held on the first two rows; the arrow key then runs through the rest.
    UseRenders();
    auto rows = Rows(50);
    const std::string first = rows[0]->Result().Path, second = rows[1]->Result().Path;
    renders_.Hold(first);
    renders_.Hold(second);
    std::vector<QFuture<void>> shown;
    shown.push_back(Vm().ShowPreviewAsync(rows[0]));
    // The first render must have started before the second request arrives; if still queued, it
    // would be superseded and skip its read, and the final count would not be 3.
    ASSERT_TRUE(SpinUntil([&] { return renders_.PreviewCount() == 1; }));
    shown.push_back(Vm().ShowPreviewAsync(rows[1]));
    ASSERT_TRUE(SpinUntil([&] { return renders_.PreviewCount() == 2; }));
    // These 48 requests queue up behind the two held renders, and each supersedes the one before
    // it, so just the last still has a reason to render.
    for (std::size_t i = 2; i < rows.size(); ++i) shown.push_back(Vm().ShowPreviewAsync(rows[i]));
    renders_.Release(first);
    renders_.Release(second);

    for (const auto& f : shown) ASSERT_TRUE(Wait(f)) << "a superseded request still finishes";
    EXPECT_EQ(Vm().PreviewCaption(), QString::fromStdString("shown " + rows.back()->Result().Path));
    SpinFor(100);
    EXPECT_EQ(renders_.PreviewCount(), 3u) << "only the busy two and the last selection render";
}

TEST_F(PreviewTest, ThresholdChangesRenderOnceAfterTheLastChange) {
    UseRenders();
    auto rows = Rows(1);
    ASSERT_TRUE(Wait(Vm().ShowPreviewAsync(rows[0])));
    Vm().SetSelectedRow(rows[0]);
    // The direct call above rendered once and selecting the row renders again, which makes 2 the
    // baseline for the counts below.
    ASSERT_TRUE(SpinUntil([&] { return renders_.PreviewCount() == 2 && Vm().PreviewCaption().startsWith("shown"); }));
    QElapsedTimer clock;
    clock.start();
    qint64 lastChange = 0;
    for (int i = 0; i < 5; ++i) {
        Vm().SchedulePreviewRefresh();
        lastChange = clock.elapsed();
        // The pause between changes has to stay shorter than kPreviewRefreshMs, or a render would
        // start between two of them and the count of 2 below would not hold.
        SpinFor(40);
    }
    EXPECT_EQ(renders_.PreviewCount(), 2u) << "no render while changes keep coming";
    ASSERT_TRUE(SpinUntil([&] { return renders_.PreviewCount() == 3; }, 3000));
    // lastChange is read just after the call that starts the delay, so the measured gap can come
    // out slightly short; the 20 ms of slack absorb that.
    EXPECT_GE(clock.elapsed() - lastChange, MainViewModel::kPreviewRefreshMs - 20);
    // Goes on watching after the render, so a second refresh left over from the earlier changes
    // would show up in the count.
    SpinFor(400);
    EXPECT_EQ(renders_.PreviewCount(), 3u);

    // Full resolution: a change renders again at full width; the same value does nothing.
    ASSERT_TRUE(Wait(Vm().SetFullResolutionAsync(true)));
    EXPECT_EQ(renders_.PreviewCount(), 4u);
    ASSERT_TRUE(Wait(Vm().SetFullResolutionAsync(true)));
    EXPECT_EQ(renders_.PreviewCount(), 4u);
}

TEST_F(PreviewTest, PlaybackCacheKeepsTheLatest24AndEmptiesOnANewSignature) {
    UseRenders();
    auto rows = Rows(30);
    // Waiting for each frame before asking for the next makes the order of caching the order of
    // the rows. With 30 frames and room for 24, the first six are evicted, so the oldest one left
    // is rows[6].
    for (const auto& row : rows) ASSERT_TRUE(Wait(Vm().GetPlaybackFrameAsync(row, nullptr)));
    ASSERT_EQ(Vm().PlayCache().size(), 24u);
    ASSERT_EQ(Vm().PlayOrder().size(), 24u);
    EXPECT_EQ(Vm().PlayOrder().front(), rows[6]->Result().Path);
    EXPECT_EQ(Vm().PlayOrder().back(), rows[29]->Result().Path);
    EXPECT_TRUE(renders_.OnlyTestHolds(rows[0]->Result().Path)) << "evicted frames are released";
    for (const auto& h : renders_.Heroes) EXPECT_EQ(h.second.MaxWidth, MainViewModel::kPlaybackWidth);

    // A cached frame comes back without rendering.
    const std::size_t before = renders_.HeroPaths().size();
    const QFuture<QImage> again = Vm().GetPlaybackFrameAsync(rows[29], nullptr);
    // Checked without waiting: a cached frame has to come back as a future that is already
    // finished.
    ASSERT_TRUE(again.isFinished());
    EXPECT_FALSE(again.result().isNull());
    EXPECT_EQ(renders_.HeroPaths().size(), before);

    // Whiskers change the signature: the next look-up empties the cache.
    Vm().SetShowWhiskers(true);
    // The look-up has to come before the check of PlayCache, since it is the look-up that notices
    // the new signature and not the change of setting.
    EXPECT_TRUE(Vm().Lookup(rows[29]->Result().Path).isNull());
    EXPECT_TRUE(Vm().PlayCache().empty());
}

TEST_F(PreviewTest, PrefetchGoesForwardWrappingOneFrameAtATime) {
    struct Case {
        int Visible;
        int Around;
        int Count;
        std::vector<int> Expected;
    };
    const Case cases[] = {
        {3, 0, 6, {1, 2}},        // fewer rows than asked: all the others
        {8, 6, 3, {7, 0, 1}},     // wraps from the last to the first
        {8, 2, 6, {3, 4, 5, 6, 7, 0}},
    };
    for (const Case& c : cases) {
        // A new view model for each case, so that frames cached in the previous case cannot stand
        // in for renders expected in this one.
        vm_.reset();
        renders_.Heroes.clear();
        renders_.MostRunning = 0;
        UseRenders();
        auto rows = Rows(c.Visible);
        Vm().PrefetchAround(rows[std::size_t(c.Around)], c.Count);
        ASSERT_TRUE(SpinUntil([&] { return renders_.HeroPaths().size() == c.Expected.size(); }));
        // The wait above ends as soon as the count matches, so this pause is what would reveal a
        // render too many.
        SpinFor(50);
        std::vector<std::string> expected;
        for (int i : c.Expected) expected.push_back(rows[std::size_t(i)]->Result().Path);
        EXPECT_EQ(renders_.HeroPaths(), expected) << c.Visible << " rows around " << c.Around;
        EXPECT_EQ(renders_.MostRunning, 1);
        EXPECT_EQ(Vm().PlayCache().size(), c.Expected.size());
    }

    // A stopped prefetch renders nothing more.
    vm_.reset();
    renders_.Heroes.clear();
    UseRenders();
    auto rows = Rows(5);
    renders_.Hold(rows[1]->Result().Path);
    Vm().PrefetchAround(rows[0], 4);
    // The stop must hit a render that is under way: its frame is recorded but blocked, and the
    // three after it have not been asked for.
    ASSERT_TRUE(SpinUntil([&] { return renders_.HeroPaths().size() == 1; }));
    Vm().StopPlaybackWork();
    renders_.Release(rows[1]->Result().Path);
    SpinFor(200);
    EXPECT_EQ(renders_.HeroPaths().size(), 1u);
    EXPECT_TRUE(Vm().PlayCache().empty()) << "a cancelled render is not kept";
}

TEST_F(PreviewTest, BlinkReferenceFollowsTheRenderSettings) {
    UseRenders();
    auto rows = Rows(2);
    // Without a preview nothing is pinned.
    Vm().SetReference();
    EXPECT_FALSE(Vm().HasReference());

    Vm().SetSelectedRow(rows[0]);
    ASSERT_TRUE(SpinUntil([&] { return !Vm().Preview().isNull(); }));
    Vm().SetReference();
    EXPECT_TRUE(Vm().HasReference());
    // Pinning shares the bitmap already on display, which is why no hero render has been recorded
    // when the next row is selected.
    EXPECT_EQ(Vm().ReferencePreview().cacheKey(), Vm().Preview().cacheKey());
    EXPECT_EQ(Vm().ReferenceLabel(), "ref: " + rows[0]->ShortName());
    EXPECT_EQ(Vm().ReferencePath().toStdString(), rows[0]->Result().Path);
    EXPECT_EQ(Vm().ReferenceSignature(), "False|False|0.150|False");

    // Another frame with the same settings: the reference is not rendered again.
    Vm().SetSelectedRow(rows[1]);
    ASSERT_TRUE(SpinUntil([&] { return Vm().PreviewCaption().startsWith("shown"); }));
    SpinFor(50);
    EXPECT_TRUE(renders_.HeroPaths().empty());

    // Whiskers on: the reference is rendered again with them.
    const qint64 oldKey = Vm().ReferencePreview().cacheKey();
    Vm().SetShowWhiskers(true);
    ASSERT_TRUE(SpinUntil([&] { return Vm().ReferencePreview().cacheKey() != oldKey; }));
    // The reference is rendered again by the hero renderer, not the preview one, so this single
    // entry is the reference and not the newly drawn preview of rows[1].
    ASSERT_EQ(renders_.Heroes.size(), 1u);
    EXPECT_EQ(renders_.Heroes[0].first, rows[0]->Result().Path);
    EXPECT_TRUE(renders_.Heroes[0].second.Whiskers);
    // Only the first field differs from the signature before, so that is the one that carries the
    // whiskers setting.
    EXPECT_EQ(Vm().ReferenceSignature(), "True|False|0.150|False");

    Vm().ClearReference();
    EXPECT_FALSE(Vm().HasReference());
    EXPECT_TRUE(Vm().ReferenceLabel().isEmpty());
    EXPECT_TRUE(Vm().ReferencePath().isEmpty());
}

TEST_F(PreviewTest, RealFrameRendersAndAMissingFileSaysWhy) {
    FrameSpec sky;
    sky.Width = 200;
    sky.Height = 150;
    sky.Stars = 30;
    const auto path = dir_ / "real.fits";
    WriteFrame(path, sky);
    auto result = Light(path.string());
    auto missing = Light((dir_ / "gone.fits").string());
    Drain({result, missing});
    FrameRowPtr real, gone;
    // Matches the rows by path, so the test does not depend on the order in which the view model
    // lists them. The conditional yields one of the two variables itself, which is then assigned.
    for (const auto& row : Vm().Rows()) (row->Result().Path == path.string() ? real : gone) = row;
    ASSERT_TRUE(real && gone);

    ASSERT_TRUE(Wait(Vm().ShowPreviewAsync(real)));
    EXPECT_EQ(Vm().Preview().width(), 200);
    EXPECT_EQ(Vm().PreviewCaption(),
              "Auto-stretched preview. Turn on Whiskers or Profile stars to see which stars were measured.");
    EXPECT_EQ(Vm().StarProfileCaption(), "Not enough measured stars to stack a profile.");
    EXPECT_EQ(Vm().OpticsCaption(), "Too few measured stars to map the field.");

    ASSERT_TRUE(Wait(Vm().ShowPreviewAsync(gone)));
    EXPECT_TRUE(Vm().PreviewCaption().startsWith("Preview unavailable: ")) << Vm().PreviewCaption().toStdString();
    // Longer than the bare prefix, so a reason really follows it.
    EXPECT_GT(Vm().PreviewCaption().size(), QString("Preview unavailable: ").size());
    // The preview of the real frame shown before must be gone, or it would sit under a caption
    // about another file.
    EXPECT_TRUE(Vm().Preview().isNull());
    // Playback skips it.
    const QFuture<QImage> frame = Vm().GetPlaybackFrameAsync(gone, nullptr);
    ASSERT_TRUE(Wait(frame));
    EXPECT_TRUE(frame.result().isNull());
}

TEST_F(PreviewTest, CaptionsAndRegionLabels) {
    const NumberCulture en = CurrentCulture();
    // sqrt(1.01 / 0.99) - 1 is about 1 %, which is worded as round, with neither percentage nor
    // angle.
    EXPECT_EQ(MainViewModel::DescribeElongation(0.01, 45, 12, en), "Mean of 12 stars - round.");
    // e = 0.2: sqrt(1.2 / 0.8) - 1 = 22.47 %.
    EXPECT_EQ(MainViewModel::DescribeElongation(0.2, 44.6, 300, en), "Mean of 300 stars - 22% longer than wide at 45°.");
    RegionProfile r;
    r.StarCount = 5;
    r.Fwhm = 2.5;
    r.Ellipticity = 0.2;
    // 2.5 px at a scale of 1.5 is 3.75, shown as 3.8″. Without a scale, the next case, the width
    // stays in pixels.
    EXPECT_EQ(MainViewModel::RegionLabel(r, 1.5, en), "3.8″ · 22%");
    EXPECT_EQ(MainViewModel::RegionLabel(r, std::nullopt, en), "2.5 px · 22%");
    // The width and ellipticity set above are still there: a count of zero must win over them.
    r.StarCount = 0;
    EXPECT_EQ(MainViewModel::RegionLabel(r, 1.5, en), "no stars");
}

TEST_F(PreviewTest, LoaderInstalledAndThumbnailsArriveOnTheUiThread) {
    // Creating the view model is what installs the loader, so this call has to come before the
    // checks.
    Vm();
    ASSERT_NE(FrameRow::ImageLoader(), nullptr);
    ASSERT_NE(FrameRowImages::Current(), nullptr);
    FrameSpec sky;
    sky.Stars = 20;
    const auto path = dir_ / "thumb.fits";
    WriteFrame(path, sky);
    Drain({Light(path.string())});
    const FrameRowPtr row = Vm().Rows().at(0);
    QThread* seenOn = nullptr;
    // With no receiver object given, the lambda runs directly on the thread that emits the signal,
    // so seenOn tells where the change was announced. It is connected before the first read of the
    // thumbnail, which starts the load.
    QObject::connect(row.get(), &FrameRow::thumbnailChanged, [&] { seenOn = QThread::currentThread(); });
    EXPECT_TRUE(row->Thumbnail().isNull());  // the read asks the loader
    EXPECT_TRUE(row->ImagesPending());
    ASSERT_TRUE(SpinUntil([&] { return row->IsThumbnailLoaded(); }));
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(row->Thumbnail().width(), sky.Width);
    EXPECT_TRUE(row->ProfileTried());
}

TEST_F(PreviewTest, ClosingDuringAScanIsPrompt) {
    FrameSpec sky;
    sky.Width = 1000;
    sky.Height = 800;
    sky.Stars = 60;
    std::filesystem::create_directories(dir_ / "many");
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        sky.Seed = std::uint32_t(i + 1);
        WriteFrame(dir_ / "many" / ("f" + std::to_string(100 + i) + ".fits"), sky);
    }
    // Every read waits until the scan is cancelled: the run cannot end before the close, and the
    // frames in flight then finish as real reads would.
    ReadGate gate({}, true);
    Vm().SetBeforeRead(gate.Hook());
    Vm().SetCalculateMetrics(true);
    Vm().SetFolderPath(QString::fromStdString((dir_ / "many").string()));
    const QFuture<void> run = Vm().AnalyseAsync();
    // Waits until a read is held at the gate, so the close really lands in the middle of a scan
    // and not before its first frame.
    ASSERT_TRUE(SpinUntil([&] { return gate.Entered() >= 1; }, 10000)) << Vm().Status().toStdString();
    ASSERT_FALSE(run.isFinished()) << Vm().Status().toStdString();
    QElapsedTimer clock;
    clock.start();
    // The clock covers both the shutdown and the destruction of the view model, since either could
    // be the one that waits for the frames in flight.
    Vm().Shutdown();
    vm_.reset();
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_LT(gate.Entered(), count) << "closing reads no frame that was not already in flight";
}

}  // namespace
}  // namespace qm::test
