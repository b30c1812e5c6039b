#pragma once
// scan_folder --report: the night report of one target and night after a scan, as JSON text.
#include <QJsonDocument>
#include <QString>
#include <set>
#include <string>

#include "engine/SessionKeys.h"
#include "report/ReportJson.h"
#include "report/SessionReport.h"
#include "workflow/MainViewModel.h"

namespace qm {

// Built from the light rows of `target` as the Report view builds it. Without a target, the
// first of the program's targets (in the order of its target list) that has a dated frame;
// without a night, the target's latest night with a dated frame. "null" when there is nothing
// to report.
inline std::string ScanFolderReport(const MainViewModel& vm, QString target, QString night) {
    const std::vector<FrameRowPtr> light = vm.LightRows();
    if (target.isEmpty()) {
        std::set<QString> dated;
        for (const FrameRowPtr& row : light)
            if (!row->Result().Error && SessionKeys::Time(row->Result())) dated.insert(row->TargetName());
        for (const auto& mapping : vm.Targets())
            if (dated.count(mapping->Canonical())) {
                target = mapping->Canonical();
                break;
            }
        // Rows are scanned in parallel, so their order is no guide: fall back on the names.
        if (target.isEmpty() && !dated.empty()) target = *dated.begin();
    }
    std::vector<FrameRowPtr> candidates;
    for (const FrameRowPtr& row : light)
        if (row->TargetName() == target) candidates.push_back(row);
    if (night.isEmpty()) {
        for (const FrameRowPtr& row : candidates) {
            if (row->Result().Error || !SessionKeys::Time(row->Result())) continue;
            const QString key = vm.NightOf(*row);
            if (key > night) night = key;
        }
    }
    const auto report = SessionReport::Build(target, night, candidates, [&vm](const FrameRow& row) { return vm.NightOf(row); });
    if (!report) return "null";
    return QJsonDocument(ReportJson::Of(*report)).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace qm
