// Judging passes from the UI side: the settings and snapshot of a pass, putting its outcome on
// the rows, re-judging after a threshold change, the rig history and the cache summary.
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <set>
#include <utility>

#include "batching/BatchViewModel.h"
#include "cache/ScanCache.h"
#include "sync/PublishViewModel.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/MainViewModel.h"
#include "workflow/JudgedTargets.h"

namespace qm {

namespace {

// What a judging pass writes; everything else of a result belongs to reading and scoring.
void CopyJudgement(FrameResult& live, const FrameResult& judged) {
    live.Verdict = judged.Verdict;
    live.Reasons = judged.Reasons;
    live.RejectedFor = judged.RejectedFor;
    live.Unusable = judged.Unusable;
    live.Warnings = judged.Warnings;
    live.FwhmRatio = judged.FwhmRatio;
    live.HaloRatio = judged.HaloRatio;
    live.RigFwhmRatio = judged.RigFwhmRatio;
    live.StarRatio = judged.StarRatio;
    live.CloudGlow = judged.CloudGlow;
    live.Transparency = judged.Transparency;
    live.TransparencyLoss = judged.TransparencyLoss;
    live.SkyRatio = judged.SkyRatio;
    live.SessionSize = judged.SessionSize;
    live.SessionUnchecked = judged.SessionUnchecked;
    live.CloudUnchecked = judged.CloudUnchecked;
}

QString Delta(int now, int before) {
    if (now == before) return QString();
    return QStringLiteral(" (") + (before < now ? QStringLiteral("+") : QStringLiteral("\u2212")) +
           FormatGrouped(std::abs(now - before)) + QStringLiteral(")");
}

}  // namespace

RuleSettings MainViewModel::CurrentSettings() const {
    RuleSettings settings;
    settings.MaxCoherentEllip = trailThreshold_;
    settings.GlowWarning = cloudThreshold_;
    settings.MinAltitude = minAltitude_;
    settings.RigSoftRatio = rigSoftRatio_;
    settings.SessionFwhmRatio = sessionFwhmRatio_;
    settings.HaloRatio = haloRatio_;
    settings.DimmerFraction = dimmerStarsPercent_ / 100.0;
    settings.MaxFwhm = maxFwhm_;
    settings.MaxFwhmInPixels = maxFwhmInPixels_;
    settings.RejectFor = static_cast<IssueClass>(rejectForMask_);
    settings.Culture = CurrentCulture();
    return settings;
}

// A pass's snapshot being taken: the live results of the light rows, and their copies so far.
struct MainViewModel::SnapshotTaking {
    JudgeSnapshot Snapshot;
    PendingSnapshot Pending;
    FrameList Live;
    std::size_t Next = 0;
    std::function<void(JudgeSnapshot)> Ready;
};

std::shared_ptr<MainViewModel::SnapshotTaking> MainViewModel::BeginSnapshot() {
    ++passesStarted_;
    auto taking = std::make_shared<SnapshotTaking>();
    JudgeSnapshot& snapshot = taking->Snapshot;
    snapshot.Settings = CurrentSettings();
    snapshot.Generation = scanGeneration_;
    // The pass leaves out the stored copies of the frames it judges, on its own thread.
    snapshot.History = rigHistory_;
    // Only the pointers now; the copies are made a slice at a time.
    for (const FrameRowPtr& row : allRows_)
        if (row->Result().IsLightFrame() && !row->Result().Error) taking->Live.push_back(row->ResultPtr());
    snapshot.Frames.reserve(taking->Live.size());
    taking->Pending.Sources.reserve(taking->Live.size());
    return taking;
}

bool MainViewModel::CopySome(SnapshotTaking& taking, std::size_t count) {
    const std::size_t end = std::min(taking.Live.size(), taking.Next + count);
    FrameList slice;
    slice.reserve(end - taking.Next);
    for (; taking.Next < end; ++taking.Next) {
        const std::shared_ptr<FrameResult>& live = taking.Live[taking.Next];
        slice.push_back(std::make_shared<FrameResult>(*live));
        taking.Pending.Sources.push_back(live);
    }
    // Sessions are judged under the target names the rail shows them by.
    JudgedTargets::Apply(slice, settings_.TargetOverrides);
    taking.Snapshot.Frames.insert(taking.Snapshot.Frames.end(), slice.begin(), slice.end());
    return taking.Next == taking.Live.size();
}

JudgeSnapshot MainViewModel::FinishSnapshot(SnapshotTaking& taking) {
    taking.Live.clear();
    PendingSnapshot& pending = taking.Pending;
    if (!taking.Snapshot.Frames.empty()) pending.First = taking.Snapshot.Frames.front();
    pending.Count = taking.Snapshot.Frames.size();
    snapshots_.push_back(std::move(pending));
    // Outcomes come in order; more than a few waiting would mean they were superseded.
    if (snapshots_.size() > 4) snapshots_.erase(snapshots_.begin());
    return std::move(taking.Snapshot);
}

JudgeSnapshot MainViewModel::PrepareVerdicts(JudgeKind) {
    const auto taking = BeginSnapshot();
    CopySome(*taking, taking->Live.size());
    return FinishSnapshot(*taking);
}

void MainViewModel::PrepareVerdictsInSteps(JudgeKind, std::function<void(JudgeSnapshot)> ready) {
    auto taking = BeginSnapshot();
    taking->Ready = std::move(ready);
    SnapshotStep(std::move(taking));
}

void MainViewModel::SnapshotStep(std::shared_ptr<SnapshotTaking> taking) {
    // Copying 50,000 results took the window's thread over 100 ms at once; a slice per turn lets
    // input and painting in between. Rows that come meanwhile wait for the next pass, as rows
    // that came after a snapshot always did.
    if (!CopySome(*taking, kRowsPerStep)) {
        Later([this, taking] { SnapshotStep(taking); });
        return;
    }
    JudgeSnapshot snapshot = FinishSnapshot(*taking);
    taking->Ready(std::move(snapshot));
}

bool MainViewModel::ApplyOutcome(const JudgeOutcome& outcome) {
    for (auto it = snapshots_.begin(); it != snapshots_.end(); ++it) {
        const bool same = it->Count == outcome.Judged.size() &&
                          (outcome.Judged.empty() || (!it->First.owner_before(outcome.Judged.front()) &&
                                                      !outcome.Judged.front().owner_before(it->First)));
        if (!same) continue;
        for (std::size_t i = 0; i < outcome.Judged.size(); ++i) {
            // A row removed meanwhile (a new scan's stale rows, a move) has no live result left.
            if (auto liveResult = it->Sources[i].lock())
                if (outcome.Judged[i]) CopyJudgement(*liveResult, *outcome.Judged[i]);
        }
        snapshots_.erase(snapshots_.begin(), it + 1);
        return true;
    }
    return false;
}

void MainViewModel::OnPassFinished(const JudgeOutcome& outcome) {
    const bool ok = outcome.Error.empty();
    switch (outcome.Kind) {
        case JudgeKind::Stream:
            // Shown only while the same scan still reads; a later pass shows the rest. The
            // executor starts its next pass in this same turn, so the rows are announced in a
            // turn of their own; the order is mended now, as the next drain inserts into it.
            if (ok && outcome.Generation == scanGeneration_ && isRunning_ && !isCancelling_ && !waitingForFinal_ &&
                ApplyOutcome(outcome)) {
                ResortRows();
                streamShowPending_ = true;
                Later([this, generation = scanGeneration_] {
                    streamShowPending_ = false;
                    if (generation == scanGeneration_ && isRunning_ && !isCancelling_ && !waitingForFinal_) ShowVerdicts();
                });
            }
            break;
        case JudgeKind::Final:
            if (!waitingForFinal_) break;
            if (ok && outcome.Generation == scanGeneration_) ApplyOutcome(outcome);
            // Over 10,000 rows taking the verdicts and showing them are a step each.
            Later([this] { ContinueEndSequence(); });
            break;
        case JudgeKind::Refresh:
        case JudgeKind::Rejudge:
            if (ok && outcome.Generation == scanGeneration_ && !isRunning_ && ApplyOutcome(outcome)) {
                if (isRejudging_) FinishRejudge();
                else ShowVerdicts();
            } else if (isRejudging_) {
                SetIsRejudging(false);
            }
            if (startScanAfterRejudge_ && !isRejudging_) {
                startScanAfterRejudge_ = false;
                StartScan();
            }
            break;
    }
}

void MainViewModel::ShowVerdicts() {
    if (allRows_.empty()) return;
    for (const FrameRowPtr& row : allRows_) ApplyManualVerdict(*row);
    // Sorting by reasons reads the rows' joined reasons: then every row is announced at once.
    if (sortIndex_ == 9) {
        refreshQueue_.clear();
        for (const FrameRowPtr& row : allRows_) row->Refresh();
    } else {
        RefreshRows(allRows_);
    }

    const std::optional<QString> verdict = CurrentVerdict();
    if (!verdict || SessionRail::RailSessions(sessionGroups_, verdict) == railSessions_) {
        for (const RailNodePtr& node : railItems_->Nodes()) node->RefreshCounts();
    } else {
        BuildRail();
    }
    publish_->RefreshCounts();
    batch_->RefreshVerdicts();
    RecountVerdicts();
    if (selectedRow_) {
        const auto& error = selectedRow_->Result().Error;
        const QString reasons = error ? QString::fromStdString(*error) : selectedRow_->Reasons();
        SetSelectedReasons(reasons);
        SetHasSelectedReasons(!reasons.trimmed().isEmpty());
    }
    UpdateMixedRigNotice();
    UpdateCheckGapNotice();
    if (IsReportView()) RefreshReport();
    RefreshStorage();
    // The pass may have changed the keys the shown list is ordered by.
    ResortRows();
    if (refreshQueue_.empty()) emit verdictsShown();
}

void MainViewModel::RefreshRows(const std::vector<FrameRowPtr>& rows) {
    // The selected row is in sight: it goes first.
    if (selectedRow_) selectedRow_->Refresh();
    refreshQueue_.clear();
    for (const FrameRowPtr& row : rows)
        if (row != selectedRow_) refreshQueue_.push_back(row);
    RefreshQueuedRows();
}

void MainViewModel::RefreshQueuedRows() {
    for (int n = 0; n < kRefreshPerTick && !refreshQueue_.empty(); ++n) {
        if (FrameRowPtr row = refreshQueue_.front().lock()) row->Refresh();
        refreshQueue_.pop_front();
    }
    if (refreshQueue_.empty() || refreshBooked_) return;
    refreshBooked_ = true;
    Later([this] {
        refreshBooked_ = false;
        RefreshQueuedRows();
        // Announced once the last slice is out, so a view that follows sees every row done.
        if (refreshQueue_.empty()) emit verdictsShown();
    });
}

void MainViewModel::RecountVerdicts() {
    int good = 0, bad = 0;
    for (const FrameRowPtr& row : allRows_) {
        const FrameResult& r = row->Result();
        if (!r.Error && r.Verdict == "good") ++good;
        if (r.Verdict == "bad") ++bad;
    }
    SetFrameCount(static_cast<int>(allRows_.size()));
    SetGoodCount(good);
    SetBadCount(bad);
}

void MainViewModel::Rejudge() {
    if (allRows_.empty()) return;
    if (isRunning_) {
        // The scan's own passes take over: the next drain tick that inserts rows judges at once.
        judge_->MakeStreamDue();
        ApplyFilter();
        return;
    }
    if (!isRejudging_) {
        SetIsRejudging(true);
        goodBefore_ = goodCount_;
        badBefore_ = badCount_;
        rejudgeClock_.start();
    }
    const int n = static_cast<int>(LightRows().size());
    const QString name = selectedProfile_ && !selectedProfile_->Name.empty()
                             ? QString::fromStdString(selectedProfile_->Name)
                             : QStringLiteral("the new");
    SetScanHeadline(QStringLiteral("Applying ") + name + QStringLiteral(" screening to ") + FormatGrouped(n) +
                    QStringLiteral(" frame") + (n == 1 ? QString() : QStringLiteral("s")));
    SetScanDetail(QStringLiteral("stored measurements only - no frames are read again"));
    // Requests made while a pass runs fold into exactly one more pass.
    judge_->Request(JudgeKind::Rejudge);
}

void MainViewModel::FinishRejudge() {
    ShowVerdicts();
    ApplyFilter();
    SetIsRejudging(false);
    SetStatus(QStringLiteral("Screening applied in ") + FormatDecimals(rejudgeClock_.elapsed() / 1000.0, 1) +
                  QStringLiteral("s: ") + FormatGrouped(goodCount_) + QStringLiteral(" good") + Delta(goodCount_, goodBefore_) +
                  QStringLiteral(", ") + FormatGrouped(badCount_) + QStringLiteral(" rejected") +
                  Delta(badCount_, badBefore_) + QStringLiteral("."),
              false);
}

void MainViewModel::RefreshVerdicts() {
    if (allRows_.empty()) return;
    judge_->Request(JudgeKind::Refresh);
}

bool MainViewModel::IsJudgeIdle() const {
    return !judge_->IsBusy() && !streamShowPending_ && refreshQueue_.empty();
}

void MainViewModel::LoadRigHistoryAsync(std::function<void()> done) {
    if (!cache_) {
        if (done) done();
        return;
    }
    judge_->LoadRigHistoryAsync(cache_, [this, done = std::move(done)](FrameList history) {
        // The list it replaces may be the only hold on 10,000 stored results.
        judge_->Release(std::exchange(rigHistory_, std::move(history)));
        if (done) done();
    });
}

void MainViewModel::RefreshCacheSummaryAsync(std::function<void()> done) {
    if (!cache_) {
        if (done) done();
        return;
    }
    judge_->CacheStatsAsync(cache_, [this, done = std::move(done)](CacheStats stats) {
        if (stats.Rows == 0) {
            SetCacheSummary(QStringLiteral("empty"));
        } else {
            const int rows = static_cast<int>(stats.Rows);
            SetCacheSummary(FormatGrouped(stats.Rows) + QStringLiteral(" frame") + (rows == 1 ? QString() : QStringLiteral("s")) +
                            QStringLiteral(" · ") + FormatDecimals(stats.Bytes / 1048576.0, 0) + QStringLiteral(" MB"));
        }
        if (done) done();
    });
}

void MainViewModel::ForgetScanCache() {
    if (!cache_) return;
    RequestConfirm(QStringLiteral("Forget all stored scans?"),
                   QStringLiteral("Every frame will be read from disk again on its next scan. The results on screen, "
                                  "your approve/reject marks and your uploads are not affected."),
                   [this] {
                       // Flushing and clearing touch the disk: on our pool, back through the sink.
                       auto cache = cache_;
                       auto sink = sink_;
                       QPointer<MainViewModel> self(this);
                       pool_->start([cache, sink, self] {
                           cache->Flush();
                           cache->Clear();
                           sink->Post([self] {
                               if (self) self->AfterCacheCleared();
                           });
                       });
                   },
                   QStringLiteral("Forget"), true);
}

void MainViewModel::AfterCacheCleared() {
    RefreshCacheSummaryAsync([this] {
        // The history is empty now; the rows are judged again without it.
        LoadRigHistoryAsync([this] {
            RefreshVerdicts();
            SetStatus(QStringLiteral("Forgot the stored scans - frames will be read again on their next scan."), false);
        });
    });
}

}  // namespace qm
