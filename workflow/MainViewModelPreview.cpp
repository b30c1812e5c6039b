// The selected frame's preview, star profile and field map, the blink reference and the playback
// frames. Rendering runs on a pool of our own; results come back on the UI thread, where a newer
// request makes an older result stale and it is dropped (its bitmaps go with it).
#include <QPromise>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "cache/ScanCache.h"
#include "engine/FitsReader.h"
#include "engine/Preview.h"
#include "engine/StarProfile.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/FrameImages.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

// Both renderers pass these same two values to Preview::Render, so the preview and the blink
// reference are stretched alike and can be compared when blinked.
constexpr double kTargetBackground = 0.1;
constexpr double kShadowClip = -2.8;

// Fixed words for the render signature, which is only compared and never shown.
QString BoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// How much longer than wide the mean star is, in percent, from a coherent ellipticity.
double ElongationPercent(double e) {
    // A non-finite ellipticity counts as 0, which reads as perfectly round. The upper clamp keeps
    // the divisor below away from zero: at 0.99 the result tops out near 1311 percent.
    if (!std::isfinite(e)) e = 0;
    e = std::clamp(e, 0.0, 0.99);
    // With e = (a² - b²) / (a² + b²), the axis ratio a/b is sqrt((1 + e) / (1 - e)). For e = 0.2
    // that is sqrt(1.5) = 1.225, so the star is about 22 percent longer than wide.
    return (std::sqrt((1 + e) / (1 - e)) - 1) * 100;
}

}  // namespace

// ---- The image loader ------------------------------------------------------------------------

void MainViewModel::CreateImageLoader() { FrameRowImages::Install(); }

void MainViewModel::ClearFrameImages() {
    if (FrameImages* loader = FrameRowImages::Current()) loader->Clear();
}

// ---- Set-up and shutdown ---------------------------------------------------------------------

void MainViewModel::SetRenderers(PreviewRenderer preview, HeroRenderer hero) {
    // An empty argument selects the built-in renderer. Whatever is set here is called on pool
    // threads, possibly two at a time, so it must depend on the job alone and not on UI state.
    previewRenderer_ = preview ? std::move(preview) : PreviewRenderer(&MainViewModel::RenderPreview);
    heroRenderer_ = hero ? std::move(hero) : HeroRenderer(&MainViewModel::RenderHero);
}

// New work is cut off before the cache is disposed. The closing flag makes a render that is
// already running drop its result, and clearing the pool removes the jobs that have not started.
// The callbacks of dropped jobs do not run, so nothing may rely on them for clean-up.
void MainViewModel::Shutdown() {
    Cancel();
    StopPlaybackWork();
    if (previewDebounce_) previewDebounce_->stop();
    *closing_ = true;
    if (previewPool_) previewPool_->clear();
    if (cache_) cache_->Dispose();
}

// Runs work on a pool thread and hands its value to done through the sink. T must be copyable,
// because the posted callback holds its own copy. Nothing here catches exceptions, so work has to
// turn its failures into a value, as the callers below do.
template <typename T>
void MainViewModel::OnPool(std::function<T()> work, std::function<void(T)> done) {
    if (!previewPool_) {
        previewPool_ = new QThreadPool(this);
        // Two renders at once: the preview or the reference beside a playback frame.
        previewPool_->setMaxThreadCount(2);
    }
    // Copied into locals so that the job reads neither of them through the view model on a pool
    // thread.
    auto sink = sink_;
    auto closing = closing_;
    previewPool_->start([work = std::move(work), done = std::move(done), sink, closing]() {
        // Tested twice: here to skip a job that starts after shutdown, and again after the work to
        // drop a result that was finished too late.
        if (*closing) return;
        T value = work();
        if (*closing) return;
        sink->Post([done, value]() { done(value); });
    });
}

// ---- Captions and labels ---------------------------------------------------------------------

QString MainViewModel::DescribeElongation(double coherentEllip, double trailAngle, int stacked,
                                          const NumberCulture& culture) {
    // The count is of the stars that were actually stacked, so a frame can have measured stars and
    // still end up here.
    if (stacked <= 0) return QStringLiteral("Not enough measured stars to stack a profile.");
    const double p = ElongationPercent(coherentEllip);
    // The unrounded value decides. An ellipticity of 0.04 gives 4.1 percent and reads "round"; 0.1
    // gives 10.6 percent and reads "11% longer than wide", followed by the angle.
    const QString shape = p < 5 ? QStringLiteral("round")
                                : FormatDecimals(p, 0, culture) + QStringLiteral("% longer than wide at ") +
                                      FormatDecimals(trailAngle, 0, culture) + QStringLiteral("°");
    return QStringLiteral("Mean of %1 stars - %2.").arg(stacked).arg(shape);
}

QString MainViewModel::RegionLabel(const RegionProfile& region, std::optional<double> pixelScale,
                                   const NumberCulture& culture) {
    // This also catches a region that has stars but no finite width, so no meaningless number is
    // printed.
    if (region.StarCount <= 0 || !std::isfinite(region.Fwhm)) return QStringLiteral("no stars");
    // Arcseconds need a positive pixel scale. At 1.5 per pixel, a width of 2.4 pixels shows as
    // 3.6″; without a scale it stays 2.4 px.
    const QString fwhm = pixelScale && *pixelScale > 0
                             ? FormatDecimals(*pixelScale * region.Fwhm, 1, culture) + QStringLiteral("″")
                             : FormatDecimals(region.Fwhm, 1, culture) + QStringLiteral(" px");
    return fwhm + QStringLiteral(" · ") + FormatDecimals(ElongationPercent(region.Ellipticity), 0, culture) +
           QStringLiteral("%");
}

// Two pictures of a frame count as interchangeable when these strings match, for example
// "True|False|0.350|False". The play cache and the blink reference both depend on it, so a new
// setting that changes the picture must be added here or they will keep showing old renderings.
// Full resolution is part of it, so toggling that also empties the play cache, although playback
// frames have a fixed width.
QString MainViewModel::RenderSignature() const {
    return BoolText(showWhiskers_) + QLatin1Char('|') + BoolText(showProfileStars_) + QLatin1Char('|') +
           FormatDecimals(trailThreshold_, 3) + QLatin1Char('|') + BoolText(fullResolution_);
}

RenderOptions MainViewModel::HeroOptions(int maxWidth) const {
    // The values are positional and must follow the field order of RenderOptions; the two flags
    // could be swapped without any compile error.
    return {showWhiskers_, showProfileStars_, trailThreshold_, maxWidth};
}

// Gathers what a renderer needs before the pool is entered, including the culture for captions.
// The renderers therefore see the settings as they were at the request, even if the user changes
// them while a job waits.
PreviewJob MainViewModel::JobFor(const FrameResult& result, const RenderOptions& options) const {
    PreviewJob job;
    job.Path = result.Path;
    job.Stars = result.Stars;
    job.NShapeStars = result.NShapeStars;
    job.CoherentEllip = result.CoherentEllip;
    job.TrailAngle = result.TrailAngle;
    job.PixelScale = result.PixelScale;
    job.Options = options;
    job.Culture = CurrentCulture();
    return job;
}

// ---- Rendering (pool threads) ------------------------------------------------------------------

QImage MainViewModel::ToBitmap(const PreviewImage& image) { return FrameImages::ToBitmap(image); }

// Makes the picture alone, without the profile, map or tiles, which is all that playback and the
// reference need. A read failure is left to the caller's catch.
QImage MainViewModel::RenderHero(const PreviewJob& job) {
    FitsImage image;
    FitsReader::Read(job.Path, image);
    const RenderOptions& o = job.Options;
    // Stays empty when both overlays are off, so no stars are handed over for marking.
    std::span<const Star> marked;
    if (o.Whiskers || o.ProfileStars) marked = *job.Stars;
    return ToBitmap(Preview::Render(image, marked, o.MaxWidth, o.ProfileStars, o.Whiskers, o.Threshold,
                                    kTargetBackground, kShadowClip));
}

// Reads the file once and derives the picture, the star profile, the field map and the region
// tiles from that one image. An exception from any step loses the whole set, and ShowPreviewAsync
// turns it into a failure caption.
PreviewRendered MainViewModel::RenderPreview(const PreviewJob& job) {
    PreviewRendered out;
    FitsImage image;
    FitsReader::Read(job.Path, image);
    const RenderOptions& o = job.Options;
    const std::vector<Star>& stars = *job.Stars;
    std::span<const Star> marked;
    if (o.Whiskers || o.ProfileStars) marked = stars;
    out.Preview = ToBitmap(Preview::Render(image, marked, o.MaxWidth, o.ProfileStars, o.Whiskers, o.Threshold,
                                           kTargetBackground, kShadowClip));

    const QString n = QString::number(job.NShapeStars);
    const QString t = FormatDecimals(o.Threshold, 2, job.Culture);
    if (o.Whiskers && o.ProfileStars)
        out.Caption = QStringLiteral("Rings mark the %1 stars behind the verdict; whiskers show each one's elongation "
                                     "(red above %2).").arg(n, t);
    else if (o.Whiskers)
        out.Caption = QStringLiteral("Whisker overlay on: green = round star, red = elongation above %1.").arg(t);
    else if (o.ProfileStars)
        out.Caption = QStringLiteral("Rings mark the %1 stars used for the ellipticity and the star profile.").arg(n);
    else
        out.Caption = QStringLiteral(
            "Auto-stretched preview. Turn on Whiskers or Profile stars to see which stars were measured.");

    // Takes the full star list rather than the marked one, so the profile does not depend on which
    // overlays are on. With nothing stacked the image stays null and the caption explains why.
    const StackedProfile profile = StarProfile::Stack(image, stars, 12, 14, 300);
    if (profile.Stars >= 1) out.Profile = ToBitmap(profile.Image);
    out.ProfileCaption = DescribeElongation(job.CoherentEllip, job.TrailAngle, profile.Stars, job.Culture);

    out.Map = FieldMapper::Map(stars, image.Width, image.Height, job.PixelScale, 6, job.Culture);

    const std::vector<RegionProfile> regions = FieldMapper::Regions(image, stars, 10, 6);
    const auto withStars = std::count_if(regions.begin(), regions.end(), [](const RegionProfile& r) {
        return r.StarCount >= 1;
    });
    // Tiles are made only if at least seven regions have a star. With six, Tiles stays unset,
    // which clears the tiles of the frame shown before.
    if (withStars >= 7) {
        std::vector<RegionTile> tiles;
        tiles.reserve(regions.size());
        // A region without stars still gets a tile, with a null image and the label "no stars", so
        // the remaining tiles keep their positions.
        for (const RegionProfile& r : regions)
            tiles.push_back({r.StarCount >= 1 ? ToBitmap(r.Profile) : QImage(),
                             RegionLabel(r, job.PixelScale, job.Culture)});
        out.Tiles = std::move(tiles);
    }
    return out;
}

// ---- The selected frame's preview --------------------------------------------------------------

void MainViewModel::SetRegionTiles(std::optional<std::vector<RegionTile>> tiles) {
    // Equal tiles cause no signals, so clearing what is already clear is silent.
    if (regionTiles_ == tiles) return;
    regionTiles_ = std::move(tiles);
    emit regionTilesChanged();
    emit hasOpticsChanged();
}

void MainViewModel::SetFieldMap(std::optional<FwhmMap> map) {
    // Only the change from no map to no map is skipped. Maps are not compared, so setting an equal
    // one still signals.
    if (!map && !fieldMap_) return;
    fieldMap_ = std::move(map);
    emit fieldMapChanged();
    emit hasOpticsChanged();
}

void MainViewModel::ClearOptics(const QString& caption) {
    SetRegionTiles(std::nullopt);
    SetFieldMap(std::nullopt);
    SetOpticsCaption(caption);
}

QVariantList MainViewModel::RegionTilesList() const {
    QVariantList list;
    if (!regionTiles_) return list;
    for (const RegionTile& tile : *regionTiles_)
        list.append(QVariantMap{{QStringLiteral("image"), tile.Image}, {QStringLiteral("label"), tile.Label}});
    return list;
}

QVariant MainViewModel::FieldMapValue() const {
    if (!fieldMap_) return {};
    QVariantList cells;
    // A non-finite cell becomes an invalid value instead of being left out, because a cell's place
    // in the list determines its column and row.
    for (double v : fieldMap_->Cells) cells.append(std::isfinite(v) ? QVariant(v) : QVariant());
    return QVariantMap{{QStringLiteral("cells"), cells},
                       {QStringLiteral("columns"), fieldMap_->Columns},
                       {QStringLiteral("rows"), fieldMap_->Rows},
                       {QStringLiteral("median"), fieldMap_->Median},
                       {QStringLiteral("text"), QString::fromStdString(fieldMap_->Text)},
                       {QStringLiteral("pixelScale"), fieldMap_->PixelScale ? QVariant(*fieldMap_->PixelScale)
                                                                            : QVariant()}};
}

// Clears everything that belonged to the previous frame, so that its picture or profile cannot
// stand beside another frame's error. An empty caption serves the case of no selection.
void MainViewModel::ApplyPreviewFailure(const QString& caption) {
    SetPreview(QImage());
    SetHeroDisplay(QImage());
    SetStarProfile(QImage());
    SetStarProfileCaption(QString());
    ClearOptics(QString());
    SetPreviewCaption(caption);
}

// The future finishes when the request is settled, whether shown, failed or stale; a successful
// render also waits for the reference to be redrawn. It can already be finished on return, for
// instance for a row with an error.
QFuture<void> MainViewModel::ShowPreviewAsync(const FrameRowPtr& row) {
    // Counted before any early return, so deselecting a frame also makes a running render stale.
    // If request 5 arrives while 4 renders, 4 finds 5 here and is dropped. The atomic copy is for
    // pool threads and is updated second, so a job that sees itself superseded there is also stale
    // in the UI callback.
    const int generation = ++previewGeneration_;
    newestPreview_->store(generation);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();

    if (!row || row->Result().Error) {
        ApplyPreviewFailure(row ? QString::fromStdString(*row->Result().Error) : QString());
        promise->finish();
        return future;
    }

    if (isPlaying_) {
        // No cancel flag is passed, so stopping the prefetch does not lose the frame the user is
        // waiting for. On a cache hit the callback runs before this call returns.
        PlaybackFrame(row, nullptr, [this, generation, row, promise](QImage frame) {
            // A frame that could not be made leaves the previous picture in place, so playback
            // does not flash blank. The promise finishes either way.
            if (generation == previewGeneration_ && !frame.isNull()) {
                SetPreview(frame);
                SetHeroDisplay(frame);
                SetPreviewCaption(QStringLiteral("Playing - ") + row->ShortName());
                SetStarProfile(QImage());
                SetStarProfileCaption(QStringLiteral("Star profile pauses while the series plays."));
                ClearOptics(QString());
            }
            promise->finish();
        });
        return future;
    }

    SetPreviewCaption(QStringLiteral("Rendering…"));
    // INT_MAX in effect lifts the width limit for full resolution.
    const PreviewJob job = JobFor(row->Result(), HeroOptions(fullResolution_ ? INT_MAX : kPreviewWidth));
    // The shared pointer keeps the copies made by OnPool cheap. A superseded job returns both
    // fields empty, which the callback never takes for a failure because it tests the generation
    // first.
    struct Outcome {
        std::shared_ptr<const PreviewRendered> Rendered;  // null on failure
        QString Error;
    };
    OnPool<Outcome>(
        [job, render = previewRenderer_, newest = newestPreview_, generation]() -> Outcome {
            // Superseded while it waited (arrow key held down): the stale path below finishes it.
            if (newest->load() != generation) return {};
            try {
                return {std::make_shared<const PreviewRendered>(render(job)), {}};
            } catch (const std::exception& e) {
                return {nullptr, QString::fromUtf8(e.what())};
            } catch (...) {
                return {nullptr, QStringLiteral("unknown error")};
            }
        },
        [this, generation, promise](Outcome outcome) {
            // A newer request has started: this result is stale and its bitmaps go with it.
            if (generation != previewGeneration_) {
                promise->finish();
                return;
            }
            if (!outcome.Rendered) {
                ApplyPreviewFailure(QStringLiteral("Preview unavailable: ") + outcome.Error);
                promise->finish();
                return;
            }
            const PreviewRendered& r = *outcome.Rendered;
            SetPreview(r.Preview);
            SetHeroDisplay(r.Preview);
            SetPreviewCaption(r.Caption);
            SetStarProfile(r.Profile);
            SetStarProfileCaption(r.ProfileCaption);
            SetRegionTiles(r.Tiles);
            SetFieldMap(r.Map);
            // The map's own text comes first. Without it the caption is empty if there are tiles
            // to look at, and explains the gap if there are none.
            if (r.Map && !r.Map->Text.empty())
                SetOpticsCaption(QString::fromStdString(r.Map->Text));
            else
                SetOpticsCaption(r.Tiles ? QString() : QStringLiteral("Too few measured stars to map the field."));
            // The reference follows the preview, so after a change of overlay or resolution both
            // are drawn with the same settings.
            RefreshReference([promise] { promise->finish(); });
        });
    return future;
}

// Merges a burst of changes into one render. The selected row is read when the timer fires, so the
// refresh applies to whatever is selected by then.
void MainViewModel::SchedulePreviewRefresh() {
    if (!previewDebounce_) {
        previewDebounce_ = new QTimer(this);
        previewDebounce_->setSingleShot(true);
        previewDebounce_->setInterval(kPreviewRefreshMs);
        connect(previewDebounce_, &QTimer::timeout, this, [this] { ShowPreviewAsync(selectedRow_); });
    }
    previewDebounce_->start();  // a restart drops the pending refresh
}

// Changes the flag and signals, but does not render; SetFullResolutionAsync adds that step.
void MainViewModel::SetFullResolutionValue(bool value) {
    if (fullResolution_ == value) return;
    fullResolution_ = value;
    emit fullResolutionChanged();
}

QFuture<void> MainViewModel::SetFullResolutionAsync(bool full) {
    // Nothing to redraw, so the caller gets a future that has already finished.
    if (fullResolution_ == full) {
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    SetFullResolutionValue(full);
    return ShowPreviewAsync(selectedRow_);
}

// ---- The blink reference -----------------------------------------------------------------------

void MainViewModel::SetReference() {
    // Takes over the picture on display instead of rendering again, so there must be both a
    // picture and a selected row.
    if (preview_.isNull() || !selectedRow_) return;
    SetReferencePreview(preview_);
    SetReferencePath(QString::fromStdString(selectedRow_->Result().Path));
    // Records the settings this picture counts as made with; RefreshReference redraws only once
    // they differ.
    referenceSignature_ = RenderSignature();
    SetReferenceLabel(QStringLiteral("ref: ") + selectedRow_->ShortName());
}

void MainViewModel::ClearReference() {
    SetReferencePreview(QImage());
    SetReferencePath(QString());
    SetReferenceLabel(QString());
    referenceSignature_.clear();
}

QFuture<void> MainViewModel::RefreshReferenceAsync() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    RefreshReference([promise] { promise->finish(); });
    return promise->future();
}

// Redraws the reference after the render settings have changed. Callers must expect done to run
// before this returns when there is nothing to redraw.
void MainViewModel::RefreshReference(std::function<void()> done) {
    const QString signature = RenderSignature();
    if (referencePath_.isEmpty() || referenceSignature_ == signature) return done();
    const QString path = referencePath_;
    const std::string key = path.toStdString();
    const auto it = std::find_if(allRows_.begin(), allRows_.end(),
                                 [&](const FrameRowPtr& row) { return row->Result().Path == key; });
    if (it == allRows_.end()) return done();  // the reference's row is gone
    const PreviewJob job = JobFor((*it)->Result(), HeroOptions(fullResolution_ ? INT_MAX : kPreviewWidth));
    OnPool<QImage>(
        [job, hero = heroRenderer_]() -> QImage {
            try {
                return hero(job);
            } catch (...) {
                return {};  // the old reference stays
            }
        },
        [this, path, signature, done](QImage bitmap) {
            // The reference may have been cleared or replaced during the render, in which case
            // this bitmap belongs to another path and is dropped. The signature stored is the one
            // from the request, so if the settings have changed again since, the next refresh
            // still sees a difference.
            if (!bitmap.isNull() && referencePath_ == path) {
                SetReferencePreview(bitmap);
                referenceSignature_ = signature;
            }
            done();
        });
}

// ---- Playback ----------------------------------------------------------------------------------

QImage MainViewModel::Lookup(const std::string& path) {
    // Settings are checked lazily here: the first lookup after a change empties the cache and
    // adopts the new signature. A null image means a miss.
    const QString signature = RenderSignature();
    if (playCacheSignature_ != signature) {
        ClearPlayCache();
        playCacheSignature_ = signature;
    }
    const auto it = playCache_.find(path);
    return it == playCache_.end() ? QImage() : it->second;
}

// The map and the order list must hold the same paths, each once. If a prefetch and a direct
// request both made a frame, the first one stored wins and is returned, which avoids a second
// entry in the order list.
QImage MainViewModel::Remember(const std::string& path, const QImage& bitmap) {
    if (const auto it = playCache_.find(path); it != playCache_.end()) return it->second;
    playCache_[path] = bitmap;
    playOrder_.push_back(path);
    // Evicts by order of insertion, not by last use; a cache hit does not move a frame back.
    while (int(playOrder_.size()) > kPlayCacheCap) {
        // Dropping our reference releases the bitmap unless the large view or the reference shows it.
        playCache_.erase(playOrder_.front());
        playOrder_.pop_front();
    }
    return bitmap;
}

bool MainViewModel::IsInUse(const QImage& bitmap) const {
    // Copies of a QImage that still share their data have the same cache key, so this finds shared
    // bitmaps without comparing pixels.
    const qint64 key = bitmap.cacheKey();
    return key == preview_.cacheKey() || key == heroDisplay_.cacheKey() || key == referencePreview_.cacheKey();
}

void MainViewModel::ClearPlayCache() {
    // With the signature blank, a frame still in flight does not match and is not stored, unless a
    // lookup has meanwhile set the same signature again.
    playCache_.clear();
    playOrder_.clear();
    playCacheSignature_.clear();
}

void MainViewModel::ClearPlayCacheFor(const std::set<std::string>& paths) {
    // The signature stays, since the settings have not changed and the frames of other paths
    // remain valid.
    for (const std::string& path : paths) {
        if (!playCache_.erase(path)) continue;
        if (const auto it = std::find(playOrder_.begin(), playOrder_.end(), path); it != playOrder_.end())
            playOrder_.erase(it);
    }
}

// Delivers a frame from the cache or renders it at playback width. The callback gets a null image
// if the frame has an error, fails or is cancelled. It runs at once on a cache hit or a known
// error, and later otherwise.
void MainViewModel::PlaybackFrame(const FrameRowPtr& row, CancelFlag cancel, std::function<void(QImage)> done) {
    const std::string path = row->Result().Path;
    const RenderOptions options = HeroOptions(kPlaybackWidth);
    // Must come before playCacheSignature_ is read below, because the lookup brings that signature
    // up to date. In the other order the job could carry an outdated one and its frame would not
    // be kept.
    if (QImage cached = Lookup(path); !cached.isNull()) return done(cached);
    if (row->Result().Error) return done({});
    const PreviewJob job = JobFor(row->Result(), options);
    const QString signature = playCacheSignature_;
    OnPool<QImage>(
        [job, cancel, hero = heroRenderer_]() -> QImage {
            // Spares the render if the job was cancelled while queued. A render that has begun
            // runs to its end, and the callback then discards the bitmap.
            if (cancel && *cancel) return {};
            try {
                return hero(job);
            } catch (...) {
                return {};  // a frame that cannot be made is skipped
            }
        },
        [this, path, cancel, signature, done](QImage bitmap) {
            if (bitmap.isNull() || (cancel && *cancel)) return done({});
            // Made under other render settings than the cache now holds: shown once, not kept.
            if (signature != playCacheSignature_) return done(bitmap);
            done(Remember(path, bitmap));
        });
}

QFuture<QImage> MainViewModel::GetPlaybackFrameAsync(const FrameRowPtr& row, CancelFlag cancel) {
    auto promise = std::make_shared<QPromise<QImage>>();
    promise->start();
    QFuture<QImage> future = promise->future();
    // A missing row still yields one result, a null image, so a caller reading the result need not
    // treat this case separately.
    if (!row) {
        promise->addResult(QImage());
        promise->finish();
        return future;
    }
    PlaybackFrame(row, std::move(cancel), [promise](QImage frame) {
        promise->addResult(frame);
        promise->finish();
    });
    return future;
}

void MainViewModel::PrefetchAround(const FrameRowPtr& row, int count) {
    // Stops the previous chain before starting another. The flag is replaced, not reset, because
    // jobs of the old chain still hold the old one and must keep seeing it set.
    if (prefetchCancel_) *prefetchCancel_ = true;
    prefetchCancel_ = std::make_shared<std::atomic<bool>>(false);
    const std::vector<FrameRowPtr>& shown = Rows();
    if (!row || shown.empty()) return;
    const auto at = std::find(shown.begin(), shown.end(), row);
    if (at == shown.end()) return;
    // Limited to the other rows, so the wrap-around never comes back to the row itself. With 5
    // rows, the row at index 3 and a count of 3, the frames fetched are 4, 0 and 1.
    const int n = std::min(count, int(shown.size()) - 1);
    auto todo = std::make_shared<std::vector<FrameRowPtr>>();
    const std::size_t start = std::size_t(at - shown.begin());
    for (int i = 1; i <= n; ++i) todo->push_back(shown[(start + std::size_t(i)) % shown.size()]);
    PrefetchNext(std::move(todo), 0, prefetchCancel_);
}

void MainViewModel::PrefetchNext(std::shared_ptr<std::vector<FrameRowPtr>> todo, std::size_t index,
                                 CancelFlag cancel) {
    // One frame at a time, in order; each next one starts when the previous is cached.
    if (index >= todo->size() || *cancel) return;
    const FrameRowPtr row = (*todo)[index];
    // The chain goes on after a frame that failed, since the image is ignored. Cached frames call
    // back at once, so the calls can nest, but no deeper than the length of the list.
    PlaybackFrame(row, cancel, [this, todo, index, cancel](QImage) { PrefetchNext(todo, index + 1, cancel); });
}

void MainViewModel::prefetchAround(FrameRow* row, int count) {
    // The raw pointer is only compared, never dereferenced. If no shown row matches, the call
    // below still cancels the running prefetch.
    for (const FrameRowPtr& held : Rows())
        if (held.get() == row) return PrefetchAround(held, count);
    PrefetchAround(nullptr, count);
}

void MainViewModel::StopPlaybackWork() {
    // Only raises the flag and does not wait. The next PrefetchAround makes a fresh flag, so
    // prefetching can resume.
    if (prefetchCancel_) *prefetchCancel_ = true;
}

}  // namespace qm
