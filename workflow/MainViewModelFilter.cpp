// Which rows the list shows and in which order, the view and filter choices, the notices above
// the list, clearing the results, and the sessions rail and targets built from the rows.
#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include "batching/BatchViewModel.h"
#include "sync/PublishViewModel.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

QString Frames(int n) { return QString::number(n) + QStringLiteral(" frame") + (n == 1 ? QString() : QStringLiteral("s")); }

// What a frame's checks left out, by bits (1 short run, 2 flip side, 4 no stars). The eight texts
// are made once: over 50,000 flagged rows joining them row by row held the window.
const QString& GapsText(int gaps) {
    // Entry 0 stays empty. Gaps 5 is 1 + 4 and gives "run under 5 frames · no stars". The index is
    // not checked, so gaps must lie between 0 and 7; the returned reference stays valid because
    // the array is static.
    static const std::array<QString, 8> texts = [] {
        std::array<QString, 8> t;
        for (int bits = 1; bits < 8; ++bits) {
            QStringList parts;
            if (bits & 1) parts << QStringLiteral("run under 5 frames");
            if (bits & 2) parts << QStringLiteral("few on its side of the flip");
            if (bits & 4) parts << QStringLiteral("no stars");
            t[std::size_t(bits)] = parts.join(QStringLiteral(" · "));
        }
        return t;
    }();
    return texts[std::size_t(gaps)];
}

}  // namespace

// Any text other than "good" or "bad" selects 0; SetView treats unknown text the same way.
void MainViewModel::SetFilter(const QString& parameter) {
    SetVerdictFilter(parameter == QStringLiteral("good") ? 1 : parameter == QStringLiteral("bad") ? 2 : 0);
}

void MainViewModel::SetView(const QString& parameter) {
    int mode = 0;
    if (parameter == QStringLiteral("grid")) mode = 1;
    else if (parameter == QStringLiteral("table")) mode = 2;
    else if (parameter == QStringLiteral("report")) mode = 3;
    else if (parameter == QStringLiteral("summary")) mode = 4;
    SetViewMode(mode);
}

// If no profile is named Balanced, the current choice stays.
void MainViewModel::ResetThresholds() {
    for (const auto& profile : Profiles())
        if (profile->Name == "Balanced") return SetSelectedProfile(profile);
}

// Saves the user's choice about showing the welcome at startup before hiding it now.
void MainViewModel::DismissWelcome() {
    settings_.ShowWelcome = showWelcomeOnStartup_;
    settings_.Save();
    SetWelcomeVisible(false);
}

// Rebuilds the list from allRows_ in two steps. Session and focus decide which rows are in scope
// and counted; name and verdict then decide which of those are shown. That is how the summary can
// say 12 of 40.
void MainViewModel::ApplyFilter() {
    const std::optional<QString> verdict = CurrentVerdict();
    const QString name = nameFilter_.trimmed();
    // Raw pointers make each lookup cheap and stay valid here because focusRows_ owns the rows. A
    // focus that is set but empty hides everything, unlike no focus at all.
    std::unordered_set<const FrameRow*> focus;
    if (focusRows_)
        for (const FrameRowPtr& row : *focusRows_) focus.insert(row.get());

    int inScope = 0;
    std::vector<FrameRowPtr> shown;
    for (const FrameRowPtr& row : allRows_) {
        // A failed file carries no frame type and so counts as a light frame.
        if (!row->Result().IsLightFrame()) continue;
        if (selectedSession_ && !selectedSession_->Contains(*row)) continue;
        if (focusRows_ && !focus.count(row.get())) continue;
        ++inScope;
        if (row->Matches(name, verdict)) shown.push_back(row);
    }
    ShowFiltered(std::move(shown), inScope);
}

// The selection is carried over by path, not by pointer, so it also finds a new row object for the
// same file. If that path is filtered out the first shown row is taken, and if nothing is shown
// the selection becomes null. Without an earlier selection none is made.
void MainViewModel::ShowFiltered(std::vector<FrameRowPtr> shown, int inScope) {
    ++filterRuns_;
    const std::string selectedPath = selectedRow_ ? selectedRow_->Result().Path : std::string();
    const bool hadSelection = selectedRow_ != nullptr;
    const auto before = [this](const FrameRowPtr& a, const FrameRowPtr& b) { return CompareRows(*a, *b) < 0; };
    // By name the rows come in order already (the results are kept by path): one look suffices.
    if (!std::is_sorted(shown.begin(), shown.end(), before)) std::stable_sort(shown.begin(), shown.end(), before);
    // Read before the move on the next line, after which the vector's size can no longer be relied
    // on.
    const int shownCount = static_cast<int>(shown.size());
    rows_->Reset(std::move(shown));

    SetShownSummary(shownCount, inScope);

    FrameRowPtr selection;
    if (hadSelection) {
        for (const FrameRowPtr& row : rows_->Rows())
            if (row->Result().Path == selectedPath) {
                selection = row;
                break;
            }
        if (!selection && rows_->count() > 0) selection = rows_->At(0);
    }
    SetSelectedRow(selection);
    if (IsGridView()) ScheduleSheet();
}

// 40 of 40 gives "40 frames" and 12 of 40 gives "12 of 40 shown". The text is blank only when no
// rows are held at all, so a filter that hides everything still reads "0 of 40 shown".
void MainViewModel::SetShownSummary(int shown, int inScope) {
    if (allRows_.empty()) SetResultSummary(QString());
    else if (shown == inScope) SetResultSummary(Frames(inScope));
    else SetResultSummary(QString::number(shown) + QStringLiteral(" of ") + QString::number(inScope) + QStringLiteral(" shown"));
}

void MainViewModel::ClearScan() {
    ClearResults();
    SetStatus(QStringLiteral("Results cleared. Choose a folder and press Scan."), false);
}

// allRows_ is emptied first because later steps read it again: ClearFocus runs ApplyFilter, and
// both notices are worked out from the rows. With rows still there, they would bring back what is
// being cleared.
void MainViewModel::ClearResults() {
    allRows_.clear();
    // Raised here as in InsertRow, since the set of rows has changed.
    ++rowsVersion_;
    rows_->Clear();
    ClearSheetRows();
    sessionGroups_.clear();
    railSessions_.clear();
    railItems_->Clear();
    emit hasSessionsChanged();
    SetSelectedSession(nullptr);
    // A focus on rows that are gone would hide every row of the next scan.
    if (focusRows_) ClearFocus();
    // The summary shown must not go on advising to move frames that left the results.
    RefreshStorage();
    publish_->SetFrames({});
    batch_->SetFrames({});
    batch_->Rebuild();
    SetBadCount(0);
    SetGoodCount(0);
    SetFrameCount(0);
    SetResultSummary(QString());
    SetHasResults(false);
    SetSelectedRow(nullptr);
    SetPreview(QImage());
    SetHeroDisplay(QImage());
    // No rows, nothing to notice.
    UpdateMixedRigNotice();
    UpdateCheckGapNotice();
    ClearImageCaches();
}

void MainViewModel::ClearImageCaches() {
    ClearFrameImages();
    ClearPlayCache();
}

// focusRows_ must be in place before ApplyFilter, which reads it to decide the scope.
void MainViewModel::SetFocus(std::vector<FrameRowPtr> rows, const QString& title) {
    focusRows_ = std::move(rows);
    SetFocusTitle(title);
    emit hasFocusChanged();
    ApplyFilter();
}

// Without a focus this returns at once and spares a filter run. Otherwise the focus is dropped
// before ApplyFilter, which would still apply it.
void MainViewModel::ClearFocus() {
    if (!focusRows_) return;
    focusRows_.reset();
    SetFocusTitle(QString());
    emit hasFocusChanged();
    ApplyFilter();
}

// Rows with a manual verdict are skipped, because the notice asks for exactly that: a look by eye
// and a mark. The same pass fills the frame list, the long notice and the brief one.
void MainViewModel::UpdateCheckGapNotice() {
    int shortRuns = 0, flipSides = 0, starless = 0, partly = 0;
    std::vector<CheckGapListModel::Entry> frames;
    for (const FrameRowPtr& row : LightRows()) {
        if (row->IsManual()) continue;
        const FrameResult& r = row->Result();
        // A star count of zero only says something about a frame that was measured; one whose
        // headers alone were read is not called starless.
        const bool noStars = r.Measured && r.NStars == 0;
        if (r.SessionUnchecked) ++shortRuns;
        if (r.CloudUnchecked) ++flipSides;
        if (noStars) ++starless;
        // Counts a frame once however many checks it missed. A frame with both flags adds one to
        // shortRuns, one to flipSides and one to partly, so the first two may sum to more than the
        // brief shows.
        if (r.SessionUnchecked || r.CloudUnchecked) ++partly;
        // The bits must match those in GapsText: a short run without stars is 1 | 4 = 5.
        const int gaps = (r.SessionUnchecked ? 1 : 0) | (r.CloudUnchecked ? 2 : 0) | (noStars ? 4 : 0);
        if (gaps != 0) frames.push_back({row, GapsText(gaps)});
    }
    checkGapFrames_->Reset(std::move(frames));
    QStringList longParts;
    if (shortRuns > 0)
        longParts << Frames(shortRuns) + QStringLiteral(" not checked for clouds, bright sky or soft stars - their runs are under 5 frames");
    if (flipSides > 0)
        longParts << Frames(flipSides) + QStringLiteral(" not checked for cloud glow - too few on one side of the meridian flip");
    if (starless > 0) longParts << Frames(starless) + QStringLiteral(" with no stars at all (UNKNOWN) - likely overcast");
    SetCheckGapNotice(longParts.isEmpty() ? QString()
                                          : longParts.join(QStringLiteral(";\n")) +
                                                QStringLiteral(".\nCheck them by eye and mark with P / X."));
    // A starless frame that also missed a check appears in both parts, so the two numbers are not
    // meant to be added.
    QStringList shortParts;
    if (partly > 0) shortParts << Frames(partly) + QStringLiteral(" only partly checked");
    if (starless > 0) shortParts << QString::number(starless) + QStringLiteral(" with no stars");
    SetCheckGapBrief(shortParts.join(QStringLiteral(" · ")));
}

// A null row, or one that is no longer among the results, is ignored, so the filters are not
// widened for a frame that cannot appear.
void MainViewModel::ShowFrame(const FrameRowPtr& row) {
    if (!row || std::find(allRows_.begin(), allRows_.end(), row) == allRows_.end()) return;
    ShowReview();
    if (IsSummaryView()) SetViewMode(int(ViewMode::Single));
    // Widen only as far as needed, the narrowest choice the user made last.
    auto shown = [&] { return rows_->IndexOf(row.get()) >= 0; };
    // shown() searches the list afresh at each step, so widening stops as soon as the row appears.
    // The focus goes first, then the session, the verdict and finally the name.
    if (!shown() && focusRows_) ClearFocus();
    // Contains is asked too, so a session that includes the row stays selected when another filter
    // is what hides it.
    if (!shown() && selectedSession_ && !selectedSession_->Contains(*row)) SetSelectedSession(nullptr);
    if (!shown() && CurrentVerdict() && row->Result().Verdict != CurrentVerdict()->toStdString())
        SetVerdictFilter(int(VerdictFilter::All));
    if (!shown()) SetNameFilter(QString());
    SetSelectedRow(row);
}

// Finds the shared owner of a raw pointer. The pointer is compared but not dereferenced, so one
// for a row no longer held simply finds nothing.
void MainViewModel::showFrame(FrameRow* row) {
    for (const FrameRowPtr& held : allRows_)
        if (held.get() == row) return ShowFrame(held);
}

// ---- The notice's frames -------------------------------------------------------------------

int CheckGapListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CheckGapListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
        // Hands out a raw pointer; the entry's shared pointer is what keeps the row alive.
        case RowRole: return QVariant::fromValue(entry.Row.get());
        case Qt::DisplayRole:
        case NameRole: return entry.Row->Name();
        case GapsRole: return entry.Gaps;
        default: return {};
    }
}

void CheckGapListModel::Reset(std::vector<Entry> entries) {
    // An unchanged list skips the reset, which would make attached views rebuild for nothing.
    if (entries == entries_) return;
    const bool countChanges = entries.size() != entries_.size();
    beginResetModel();
    // The previous entries move into retired_ instead of being destroyed, so row pointers already
    // given out through RowRole outlive this reset. They are released at the next one that changes
    // the list.
    retired_ = std::exchange(entries_, std::move(entries));
    endResetModel();
    // Sent after the reset has ended, so a listener that asks for the count gets the new one.
    if (countChanges) emit countChanged();
}

// The set yields the scales in ascending order, and one starts a new setup when it is over 2%
// above the last setup's lowest scale. From 1.00, 1.01, 1.03 and 2.00, the 1.01 joins 1.00, while
// 1.03 exceeds 1.02 and stands alone, giving three setups.
void MainViewModel::UpdateMixedRigNotice() {
    std::set<double> scales;
    for (const FrameRowPtr& row : allRows_) {
        const FrameResult& r = row->Result();
        // Failed files and missing, zero or negative scales are left out, so they cannot count as
        // a setup of their own.
        if (!r.Error && r.PixelScale && *r.PixelScale > 0) scales.insert(*r.PixelScale);
    }
    std::vector<double> setups;
    for (double scale : scales)
        if (setups.empty() || scale > 1.02 * setups.back()) setups.push_back(scale);
    if (setups.size() < 2) {
        SetMixedRigBrief(QString());
        SetMixedRigNotice(QString());
        return;
    }
    QStringList list;
    for (double scale : setups) list << FormatDecimals(scale, 2) + QStringLiteral("\u2033/px");
    const QString n = QString::number(setups.size());
    const QString joined = list.join(QStringLiteral(", "));
    SetMixedRigBrief(n + QStringLiteral(" image scales (") + joined + QStringLiteral(") - compare FWHM within one"));
    SetMixedRigNotice(QStringLiteral("This folder mixes ") + n + QStringLiteral(" optical setups: ") + joined +
                      QStringLiteral(". FWHM in pixels and star counts are not comparable between them. The quality "
                                     "checks compare each frame only with its own setup."));
}

// ---- Rail and targets ----------------------------------------------------------------------

QString MainViewModel::NightOf(const FrameRow& row) const { return SessionRail::NightOf(row); }

void MainViewModel::RebuildSessions() { SetSessions(SessionRail::GatherSessions(LightRows())); }

// The groups are replaced before BuildRail, which builds the rail from them.
void MainViewModel::SetSessions(std::vector<SessionRail::Gathered> gathered) {
    sessionGroups_ = SessionRail::MakeSessions(std::move(gathered));
    emit hasSessionsChanged();
    BuildRail();
}

void MainViewModel::BuildRail() {
    SessionRail::Rail rail = SessionRail::BuildRail(railItems_->Nodes(), selectedSession_.get(), sessionGroups_,
                                                    sessionsAsTree_, CurrentVerdict());
    railSessions_ = std::move(rail.Sessions);
    railItems_->Reset(std::move(rail.Top));
    // Selected last, when railSessions_ and railItems_ already hold the new rail.
    SetSelectedSession(rail.Selected);
}

// Listing comes first because ApplyTargets works from targets_.
void MainViewModel::RebuildTargets() {
    ListTargets();
    ApplyTargets();
}

// Saved overrides go in with the light rows, and the callback brings later edits of a mapping to
// OnTargetMappingChanged.
void MainViewModel::ListTargets() {
    targets_ = SessionRail::BuildTargets(LightRows(), settings_.TargetOverrides,
                                         [this](TargetMapping& mapping) { OnTargetMappingChanged(mapping); });
}

// Goes over all rows held, although the targets were listed from the light rows alone.
void MainViewModel::ApplyTargets() { SessionRail::ApplyTargets(allRows_, targets_); }

// The override is saved first, then the rows take the new name, and only then are the sessions
// gathered from those rows and the publish counts refreshed. targets_ is not rebuilt here, as that
// would replace the list from within the callback of one of its mappings.
void MainViewModel::OnTargetMappingChanged(TargetMapping& mapping) {
    settings_.TargetOverrides.Set(mapping.Name().toStdString(), mapping.Canonical().toStdString());
    settings_.Save();
    ApplyTargets();
    RebuildSessions();
    publish_->RefreshCounts();
}

}  // namespace qm
