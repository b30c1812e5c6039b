// Hand verdicts, removing rows after their files were moved, and the one confirm dialog.
#include <set>

#include "batching/BatchViewModel.h"
#include "sync/PublishViewModel.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

const std::string kRejectedByYou = "rejected by you";
const std::string kApprovedDespite = "approved by you despite: ";

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += separator;
        joined += parts[i];
    }
    return joined;
}

}  // namespace

void MainViewModel::SetManualVerdict(const FrameRowPtr& row, const std::optional<QString>& verdict) {
    if (!row) return;
    const FrameResult& r = row->Result();
    if (r.Error || !r.IsLightFrame()) return;
    if (verdict) manualVerdicts_[r.Path] = verdict->toStdString();
    else manualVerdicts_.erase(r.Path);
    if (isRunning_) judge_->MakeStreamDue();
    else RefreshVerdicts();
    const QString tail = !verdict                          ? QStringLiteral(" back to the automatic verdict.")
                         : *verdict == QStringLiteral("good") ? QStringLiteral(" approved by you.")
                                                              : QStringLiteral(" rejected by you.");
    SetStatus(row->ShortName() + tail, false);
}

void MainViewModel::setManualVerdict(FrameRow* row, const QString& verdict) {
    FrameRowPtr held;
    for (const FrameRowPtr& candidate : allRows_)
        if (candidate.get() == row) held = candidate;
    SetManualVerdict(held, verdict.isEmpty() ? std::nullopt : std::optional<QString>(verdict));
}

void MainViewModel::ApplyManualVerdict(FrameRow& row) {
    FrameResult& r = row.MutableResult();
    const auto entry = manualVerdicts_.find(r.Path);
    if (r.Error || !r.IsLightFrame() || entry == manualVerdicts_.end()) {
        row.SetIsManual(false);
        return;
    }
    // Applying twice must change nothing: a row inserted while a pass ran is not in that pass's
    // snapshot, so the pass's display reaches it with the hand verdict already on it.
    r.Verdict = entry->second;
    if (entry->second == "bad") {
        if (r.Reasons.empty() || r.Reasons.front() != kRejectedByYou) r.Reasons.insert(r.Reasons.begin(), kRejectedByYou);
    } else if (entry->second == "good" && !r.Reasons.empty()) {
        // A mark given earlier as "bad" leaves its sentence among the reasons; it is no reason now.
        if (r.Reasons.front() == kRejectedByYou) r.Reasons.erase(r.Reasons.begin());
        if (!r.Reasons.empty()) r.Warnings.insert(r.Warnings.begin(), kApprovedDespite + Join(r.Reasons, "; "));
        r.Reasons.clear();
    }
    row.SetIsManual(true);
}

void MainViewModel::RemoveRows(const std::vector<FrameRowPtr>& rows) {
    if (rows.empty()) return;
    std::set<std::string> paths;
    for (const FrameRowPtr& row : rows) paths.insert(row->Result().Path);
    std::erase_if(allRows_, [&](const FrameRowPtr& row) { return paths.count(row->Result().Path) > 0; });
    ++rowsVersion_;
    for (int i = rows_->count() - 1; i >= 0; --i)
        if (paths.count(rows_->At(i)->Result().Path)) rows_->RemoveAt(i);
    ClearPlayCacheFor(paths);
    // The summary focus holds rows too: a removed one must not come back through it.
    if (focusRows_)
        std::erase_if(*focusRows_, [&](const FrameRowPtr& row) { return paths.count(row->Result().Path) > 0; });

    RecountVerdicts();
    SetResultSummaryFromCounts();
    SetHasResults(!allRows_.empty());
    // The notices count rows: frames gone from the results leave them.
    UpdateMixedRigNotice();
    UpdateCheckGapNotice();
    RefreshStorage();
    // The night report shown holds rows too; it is built again without the removed ones.
    if (IsReportView()) RefreshReport();

    for (const FrameRowPtr& row : rows) publish_->RemoveFrame(row.get());
    RebuildSessions();
    publish_->RefreshCounts();
    batch_->SetFrames(LightRows());
    batch_->Rebuild();
    if (!selectedRow_ || paths.count(selectedRow_->Result().Path))
        SetSelectedRow(rows_->count() > 0 ? rows_->At(0) : nullptr);
}

void MainViewModel::RequestConfirm(const QString& title, const QString& message, std::function<void()> action,
                                   const QString& actionText, bool destructive) {
    SetConfirmTitle(title);
    SetConfirmMessage(message);
    SetConfirmActionText(actionText);
    SetIsConfirmDestructive(destructive);
    pendingConfirm_ = std::move(action);
    SetIsConfirmVisible(true);
}

void MainViewModel::Confirm() {
    std::function<void()> action;
    action.swap(pendingConfirm_);
    SetIsConfirmVisible(false);
    if (action) action();
}

void MainViewModel::CancelConfirm() {
    pendingConfirm_ = nullptr;
    SetIsConfirmVisible(false);
}

}  // namespace qm
