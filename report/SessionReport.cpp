#include "report/SessionReport.h"

#include <algorithm>

namespace qm {

SessionReport::SessionReport(QString target, QString nightKey, std::vector<ReportFrame> frames)
    : target_(std::move(target)), nightKey_(std::move(nightKey)), frames_(std::move(frames)) {}

std::optional<Ticks> SessionReport::Utc(const FrameRow& row) {
    const auto& dateObs = row.Result().DateObs;
    if (!dateObs) return std::nullopt;
    const std::optional<ParsedDateTime> parsed = ParseDateTime(*dateObs);
    if (!parsed) return std::nullopt;
    return parsed->Utc();
}

std::shared_ptr<SessionReport> SessionReport::Build(const QString& target, const QString& nightKey,
                                                    const std::vector<FrameRowPtr>& candidates,
                                                    const NightOf& nightOf) {
    std::vector<ReportFrame> frames;
    for (const FrameRowPtr& row : candidates) {
        if (!row || row->Result().Error) continue;
        if (!nightOf || nightOf(*row) != nightKey) continue;
        if (const std::optional<Ticks> utc = Utc(*row)) frames.push_back({row, *utc});
    }
    if (frames.empty()) return nullptr;
    std::stable_sort(frames.begin(), frames.end(),
                     [](const ReportFrame& a, const ReportFrame& b) { return a.Utc < b.Utc; });
    return std::shared_ptr<SessionReport>(new SessionReport(target, nightKey, std::move(frames)));
}

}  // namespace qm
