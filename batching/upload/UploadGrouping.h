#pragma once
// Groups the light frames offered for upload by site, target and rig. Pure: reads each row's
// header cards, keeps no state and changes no row.
#include <QString>
#include <QStringList>
#include <vector>

#include "batching/upload/BatchGroup.h"

namespace qm {

// What the grouping reads of one frame, copied on the UI thread so the grouping itself can run on
// a worker: the row is carried along but never read there.
struct GroupingInput {
    FrameRowPtr Row;
    Frozen<HeaderCards> Header;
    std::string Path;
    std::optional<std::string> DateObs;
};

class BatchGroupBuilder {
public:
    static std::vector<GroupingInput> Snapshot(const std::vector<FrameRowPtr>& rows);
    // The same grouping over a snapshot; touches no row, so any thread may run it.
    static std::vector<BatchGroupPtr> Build(const std::vector<GroupingInput>& inputs, const TimeZone& zone = TimeZone::Process());
    // Fresh groups, sorted by target (letter case ignored), then start. Processed products are
    // left out; every other frame lands in exactly one group. Start times are local in `zone`.
    static std::vector<BatchGroupPtr> Build(const std::vector<FrameRowPtr>& rows, const TimeZone& zone = TimeZone::Process());

    static QString GroupKey(const QString& site, const QString& target, const QString& gearIdentity);
    // Stacks, masters and intermediate files of processing programs.
    static bool IsIntegratedFile(const HeaderCards& cards, const QString& path);
    static bool FilenameLooksIntegrated(const QString& path);
    static const QStringList& IntegratedNameMarkers();

    static QString ResolveObject(const HeaderCards& cards, const QString& path);
    static QString ResolveLocationName(const HeaderCards& cards);
    // Local time; the latest representable time for a blank or unreadable text, so undated
    // frames sort last.
    static Ticks ParseDateObs(const QString& text, const TimeZone& zone);
};

}  // namespace qm
