// Night report navigation: which target and night the report shows, its current frame, stepping
// through the frames and opening one in the single-frame view.
#include <algorithm>

#include "workflow/MainViewModel.h"

namespace qm {

namespace {

bool InSelection(const RailNodePtr& node, const FrameRow& row) { return !node || node->Contains(row); }

}  // namespace

QString MainViewModel::ReportPlaceholder() const {
    if (reportUndated_) return QStringLiteral("These frames have no readable observation date (DATE-OBS), so they belong to no night.");
    return QStringLiteral("Scan a folder with Metrics on to see the night report.");
}

QObject* MainViewModel::ReportFrameObject() const { return reportFrame_; }

void MainViewModel::SetReportFrameObject(QObject* frame) {
    auto* typed = qobject_cast<ReportFrame*>(frame);
    // Only a frame of the report shown; anything else springs back.
    if (frame && (!nightReport_ || nightReport_->IndexOf(typed) < 0)) {
        emit reportFrameChanged();
        return;
    }
    SetReportFrame(typed);
}

void MainViewModel::SetReportFrame(ReportFrame* frame) {
    if (reportFrame_ == frame) return;
    // Clearing the rail selection below can rebuild the report, which deletes this frame: hold
    // the report and the row until the hook is done.
    const std::shared_ptr<SessionReport> keep = nightReport_;
    reportFrame_ = frame;
    emit reportFrameChanged();
    if (!frame || reportRefreshing_) return;
    const FrameRowPtr row = frame->Row();
    // A row moved away since the report was built is no longer there to select.
    if (std::find(allRows_.begin(), allRows_.end(), row) == allRows_.end()) return;
    if (selectedSession_ && !selectedSession_->Contains(*row)) SetSelectedSession(nullptr);
    SetSelectedRow(row);
}

void MainViewModel::RefreshReport() {
    // The old report's frames stay alive until the new report and frame are announced.
    const std::shared_ptr<SessionReport> previous = nightReport_;
    reportRefreshing_ = true;
    const std::vector<FrameRowPtr> light = LightRows();
    FrameRowPtr anchor;
    if (selectedSession_) {
        for (const FrameRowPtr& row : selectedSession_->Frames())
            if (!row->Result().Error) {
                anchor = row;
                break;
            }
    }
    if (!anchor && selectedRow_ && selectedRow_->Result().IsLightFrame() && !selectedRow_->Result().Error) anchor = selectedRow_;
    if (!anchor && !light.empty()) anchor = light.front();

    std::shared_ptr<SessionReport> report;
    ReportFrame* chosen = nullptr;
    if (anchor) {
        const QString target = anchor->TargetName();
        const QString night = NightOf(*anchor);
        const FrameRowPtr remembered = reportFrame_ ? reportFrame_->Row() : nullptr;
        std::vector<FrameRowPtr> candidates;
        for (const FrameRowPtr& row : light)
            if (row->TargetName() == target) candidates.push_back(row);
        report = SessionReport::Build(target, night, candidates, [this](const FrameRow& row) { return NightOf(row); });
        if (report) {
            using Test = std::function<bool(const ReportFrame&)>;
            const Test tests[] = {
                [&](const ReportFrame& f) { return remembered && f.Row() == remembered && InSelection(selectedSession_, *f.Row()); },
                [&](const ReportFrame& f) { return selectedRow_ && f.Row() == selectedRow_ && InSelection(selectedSession_, *f.Row()); },
                [&](const ReportFrame& f) { return !f.Kept() && InSelection(selectedSession_, *f.Row()); },
                [&](const ReportFrame& f) { return InSelection(selectedSession_, *f.Row()); },
                [&](const ReportFrame& f) { return !f.Kept(); },
                [&](const ReportFrame&) { return true; },
            };
            for (const Test& test : tests) {
                const auto& frames = report->Frames();
                const auto it = std::find_if(frames.begin(), frames.end(), [&](const ReportFrame* f) { return test(*f); });
                if (it != frames.end()) {
                    chosen = *it;
                    break;
                }
            }
        }
    }
    nightReport_ = report;
    reportFrame_ = chosen;
    emit nightReportChanged();
    emit reportFrameChanged();
    // Frames to report on but no report: none of them has a DATE-OBS that can be read.
    const bool undated = anchor && !report;
    if (undated != reportUndated_) {
        reportUndated_ = undated;
        emit reportPlaceholderChanged();
    }
    reportRefreshing_ = false;
    if (chosen && chosen->Row() != selectedRow_) SetSelectedRow(chosen->Row());
}

void MainViewModel::StepReportFrame(int step) {
    if (!nightReport_ || nightReport_->FrameCount() == 0) return;
    const int count = nightReport_->FrameCount();
    const int i = std::clamp(nightReport_->IndexOf(reportFrame_) + step, 0, count - 1);
    SetReportFrame(nightReport_->Frames()[std::size_t(i)]);
}

void MainViewModel::openReportFrame(QObject* frame) { OpenReportFrame(qobject_cast<ReportFrame*>(frame)); }

void MainViewModel::OpenReportFrame(ReportFrame* frame) {
    if (!frame) return;
    // Clearing the rail selection rebuilds the report in the report view and deletes `frame`.
    const std::shared_ptr<SessionReport> keep = nightReport_;
    const FrameRowPtr row = frame->Row();
    if (std::find(allRows_.begin(), allRows_.end(), row) == allRows_.end()) return;
    SetSelectedSession(nullptr);
    SetViewMode(int(ViewMode::Single));
    SetSelectedRow(row);
}

}  // namespace qm
