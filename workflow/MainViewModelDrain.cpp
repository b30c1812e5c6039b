// Results from the scan's queue onto rows, and the order of both row lists.
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/SessionRules.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

// Reduces a comparison of any size to -1, 0 or 1, so CompareRows can negate it without overflow.
int Sign(int value) { return (value > 0) - (value < 0); }

// NaN below every number and equal to NaN; absent values were already made +infinity.
int CompareDouble(double a, double b) {
    const bool aNan = std::isnan(a), bNan = std::isnan(b);
    // With plain < and > a NaN would seem equal to every number, which breaks the consistent order
    // that sorting and binary search rely on.
    if (aNan || bNan) return aNan == bNan ? 0 : (aNan ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Missing values sort after every finite number when ascending, and first when descending, since
// CompareRows negates the outcome.
double OrInfinity(const std::optional<double>& value) {
    return value ? *value : std::numeric_limits<double>::infinity();
}

// Compares bytes without regard to locale, so "B" comes before "a". SortedIndexByPath uses the
// same order for allRows_.
int CompareOrdinal(const std::string& a, const std::string& b) { return Sign(a.compare(b)); }

QString CountText(int count) {
    return QString::number(count) + QStringLiteral(" frame") + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

void MainViewModel::DrainPending() {
    DrainFrom([this](ScanItem& item) { return worker_->TryPop(item); });
}

// Returns the rows inserted, not the items taken, so 0 can still mean that items were consumed.
// The limit is tested before take is called; the other way round, an item popped at the limit
// would be lost.
int MainViewModel::DrainFrom(const std::function<bool(ScanItem&)>& take) {
    int inserted = 0;
    ScanItem item;
    const RuleSettings settings = CurrentSettings();
    // Stale and calibration results do not count towards the 250, so a tick may consume more.
    while (inserted < kMaxRowsPerTick && take(item)) {
        // Results of an earlier scan can still be queued; their generation no longer matches and
        // they are dropped.
        if (item.Generation != scanGeneration_ || !item.Result) continue;
        if (item.Result->Error || item.Result->IsLightFrame()) {
            // The identity is what ScoreSelectedWithAiAsync later compares with the file. A result
            // without one erases the old entry, so an earlier scan's identity cannot be held
            // against it.
            if (item.Identity) scanIdentities_[item.Result->Path] = *item.Identity;
            else scanIdentities_.erase(item.Result->Path);
            InsertRow(item.Result, &settings);
            ++(item.Stored ? rowsStored_ : rowsRead_);
            ++inserted;
        } else {
            ++otherFrameCount_;
        }
    }
    // Ticks that added no row leave the summary, progress and status untouched, even if
    // calibration frames were counted.
    if (inserted == 0) return 0;

    SetFrameCount(static_cast<int>(allRows_.size()));
    SetHasResults(true);
    SetResultSummaryFromCounts();
    const ScanCounters counters = worker_->Counters();
    // 50 done of 200 gives 25.0. The 100.0 keeps the division out of integers, and an empty total
    // gives 0.
    SetProgress(totalCount_ < 1 ? 0.0 : counters.Done * 100.0 / totalCount_);
    // While cancelling, finished rows still go in, but the status text is left alone and no
    // further judging pass is queued.
    if (isCancelling_) return inserted;
    UpdateScanStatus(counters.Done, totalCount_);
    // A pass takes its snapshot of every row: in a turn of its own, not on top of these inserts.
    Later([this, generation = scanGeneration_] { judge_->StreamIfDue(generation); });
    return inserted;
}

// Compares the shown rows with all rows held, whereas SetShownSummary counts only those in the
// chosen session or focus.
void MainViewModel::SetResultSummaryFromCounts() {
    const int all = static_cast<int>(allRows_.size());
    const int shown = rows_->count();
    if (all == 0) return SetResultSummary(QString());
    SetResultSummary(shown == all ? CountText(all)
                                  : QString::number(shown) + QStringLiteral(" of ") + QString::number(all) +
                                        QStringLiteral(" shown"));
}

// The verdicts must be settled before the row is placed, because the filter, and the order when
// sorting by verdict, depend on them. A null settings pointer means the current ones; DrainFrom
// passes one set for its whole tick.
void MainViewModel::InsertRow(const std::shared_ptr<FrameResult>& result, const RuleSettings* settings) {
    // Its own verdict from the absolute rules before any session comparison.
    if (!result->Error && result->IsLightFrame())
        SessionRules::ApplyFrameVerdict(*result, settings ? *settings : CurrentSettings());
    auto row = std::make_shared<FrameRow>(result);
    // Worked out here, a tick's rows at a time, not for every row at once when the scan's
    // sessions are built.
    row->Night();
    ApplyManualVerdict(*row);
    row->Refresh();
    // allRows_ stays ordered by path whatever the user sorts by; rows_ follows the chosen sort and
    // filter.
    allRows_.insert(allRows_.begin() + SortedIndexByPath(allRows_, *row), row);
    ++rowsVersion_;
    if (row->Matches(nameFilter_.trimmed(), CurrentVerdict())) rows_->Insert(SortedIndex(rows_->Rows(), *row), row);
    // The first rejected frame is selected only when nothing is, so later ones do not move the
    // selection.
    if (!selectedRow_ && result->Verdict == "bad") SetSelectedRow(row);
}

std::optional<QString> MainViewModel::CurrentVerdict() const {
    if (verdictFilter_ == int(VerdictFilter::Good)) return QStringLiteral("good");
    if (verdictFilter_ == int(VerdictFilter::Rejected)) return QStringLiteral("bad");
    return std::nullopt;
}

// Ascending order is good, bad, undecided, failed. The error is tested first, so a failed file
// ranks last whatever its verdict says.
int MainViewModel::VerdictRank(const FrameRow& row) {
    const FrameResult& r = row.Result();
    if (r.Error) return 3;
    if (r.Verdict == "good") return 0;
    if (r.Verdict == "bad") return 1;
    return 2;
}

// The path breaks ties, so 0 means equal paths. Descending negates the tie-break too: with equal
// star counts, a.fits precedes b.fits ascending and follows it descending.
int MainViewModel::CompareRows(const FrameRow& a, const FrameRow& b) const {
    const FrameResult& x = a.Result();
    const FrameResult& y = b.Result();
    int outcome = 0;
    switch (sortIndex_) {
        case 1: outcome = Sign(VerdictRank(a) - VerdictRank(b)); break;
        case 2: outcome = CompareDouble(x.CoherentEllip, y.CoherentEllip); break;
        case 3: outcome = CompareDouble(x.TrailAngle, y.TrailAngle); break;
        // Frames without a size in arcseconds all become infinity and tie with each other;
        // StarFwhm() then orders them among themselves.
        case 4:
            outcome = CompareDouble(OrInfinity(x.FwhmArcsec()), OrInfinity(y.FwhmArcsec()));
            if (outcome == 0) outcome = CompareDouble(x.StarFwhm(), y.StarFwhm());
            break;
        case 5: outcome = Sign(x.NStars - y.NStars); break;
        case 6: outcome = CompareDouble(OrInfinity(a.CloudLoss()), OrInfinity(b.CloudLoss())); break;
        case 7: outcome = CompareDouble(OrInfinity(x.Altitude), OrInfinity(y.Altitude)); break;
        case 8: outcome = CompareDouble(OrInfinity(a.AiScore()), OrInfinity(b.AiScore())); break;
        case 9: outcome = Sign(a.Reasons().compare(b.Reasons())); break;
        default: break;
    }
    if (outcome == 0) outcome = CompareOrdinal(x.Path, y.Path);
    return sortDescending_ ? -outcome : outcome;
}

// Finds the place after all rows that compare equal or lower. The list must already be in the
// current order. With keys 10, 20, 30 and a new 25, low goes to 2, then high drops to 2, and the
// row goes in at 2.
int MainViewModel::SortedIndex(const std::vector<FrameRowPtr>& list, const FrameRow& row) const {
    std::size_t low = 0, high = list.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (CompareRows(*list[mid], row) <= 0) low = mid + 1;
        else high = mid;
    }
    return static_cast<int>(low);
}

// Finds the first place whose path is not lower, so a repeated path lands ahead of the row already
// there: c into a, c, e gives 1.
int MainViewModel::SortedIndexByPath(const std::vector<FrameRowPtr>& list, const FrameRow& row) {
    std::size_t low = 0, high = list.size();
    const std::string& path = row.Result().Path;
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (list[mid]->Result().Path.compare(path) < 0) low = mid + 1;
        else high = mid;
    }
    return static_cast<int>(low);
}

// ApplyFilter runs after both the column and the direction are set, so its sort never sees half of
// the new choice.
void MainViewModel::SetSort(int index, bool descending) {
    if (index == sortIndex_ && descending == sortDescending_) return;
    isSettingSort_ = true;
    SetSortIndex(index);
    SetSortDescending(descending);
    isSettingSort_ = false;
    ApplyFilter();
}

void MainViewModel::ResortRows() {
    const std::vector<FrameRowPtr>& shown = rows_->Rows();
    auto less = [this](const FrameRowPtr& a, const FrameRowPtr& b) { return CompareRows(*a, *b) < 0; };
    // A model reset makes views rebuild, so it is skipped when the order still holds.
    if (std::is_sorted(shown.begin(), shown.end(), less)) return;
    std::vector<FrameRowPtr> sorted = shown;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    rows_->Reset(std::move(sorted));
}

// With 300 of 1200 frames done in 60 s the rate is 5 frames/s, leaving 900 / 5 = 180 s, shown as
// 3m 0s.
void MainViewModel::UpdateScanStatus(int done, int total) {
    const double elapsed = scanStart_.isValid() ? scanStart_.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0 : 0.0;
    // In the first 0.2 s, or without a valid start time, the rate stays 0, which hides the
    // remaining time instead of guessing it.
    const double rate = elapsed > 0.2 ? done / elapsed : 0.0;
    const double left = rate > 0 ? (total - done) / rate : 0.0;
    QString leftText;
    if (left < 60) {
        leftText = FormatDecimals(left, 0) + QStringLiteral("s");
    } else {
        const long long whole = static_cast<long long>(left);
        leftText = QString::number(whole / 60) + QStringLiteral("m ") + FormatDecimals(std::fmod(left, 60.0), 0) +
                   QStringLiteral("s");
    }
    const QString rateText = FormatDecimals(rate, 1);
    QString status = QStringLiteral("Scanning ") + QString::number(done) + QStringLiteral(" / ") + QString::number(total) +
                     QStringLiteral(" · ") + rateText + QStringLiteral(" frames/s");
    if (rate > 0) status += QStringLiteral(" · ~") + leftText + QStringLiteral(" left");
    SetStatus(status, false);
    SetScanHeadline((calculateMetrics_ ? QStringLiteral("Scanning") : QStringLiteral("Reading headers of")) +
                    QStringLiteral(" ") + FormatGrouped(done) + QStringLiteral(" of ") + FormatGrouped(total) +
                    QStringLiteral(" frames"));
    QStringList detail;
    const int stored = worker_->Counters().Stored;
    if (stored > 0) detail << FormatGrouped(stored) + QStringLiteral(" from earlier scans");
    if (rate > 0) detail << rateText + QStringLiteral(" frames/s");
    // The detail line drops the estimate once every frame is done, when it would read 0s.
    if (rate > 0 && done < total) detail << QStringLiteral("about ") + leftText + QStringLiteral(" left");
    SetScanDetail(detail.join(QStringLiteral("  ·  ")));
}

}  // namespace qm
