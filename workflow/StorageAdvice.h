#pragma once
// Storage advice: which frames can leave the data set without costing a target its usable
// integration time. Frames are grouped by target and filter and sorted into kept, weaker and
// unusable ones; a group gives up its unusable frames, and its weaker ones too when enough good
// time is left without them. Built whole on the UI thread from the rows of the moment and never
// changed afterwards; the groups hold the rows by shared ownership, so a row removed from the
// results meanwhile is still a valid object here.
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

#include "viewmodel/FrameRow.h"

namespace qm {

class SummaryGroup;

// One clickable count of a group.
struct SummaryPick {
    const SummaryGroup* Group = nullptr;
    QString Kind;  // "kept", "weaker" or "unusable"
    const std::vector<FrameRowPtr>* Frames = nullptr;

    int Count() const { return Frames ? static_cast<int>(Frames->size()) : 0; }
    QString Text() const;
    bool Any() const { return Count() > 0; }
    QString Title() const;
};

// One target and filter.
class SummaryGroup {
public:
    QString Target;
    QString Filter;
    std::vector<FrameRowPtr> KeptFrames;
    std::vector<FrameRowPtr> WeakerFrames;
    std::vector<FrameRowPtr> UnusableFrames;
    double TotalHours = 0;
    double KeptHours = 0;
    double WeakerHours = 0;
    double UnusableHours = 0;
    std::int64_t WeakerBytes = 0;
    std::int64_t UnusableBytes = 0;
    bool RemoveWeaker = false;  // enough is kept without the weaker frames

    SummaryPick Kept() const { return {this, QStringLiteral("kept"), &KeptFrames}; }
    SummaryPick Weaker() const { return {this, QStringLiteral("weaker"), &WeakerFrames}; }
    SummaryPick Unusable() const { return {this, QStringLiteral("unusable"), &UnusableFrames}; }
    QString Label() const;
    QString Integration() const;
    double KeptShare() const { return TotalHours > 0 ? KeptHours / TotalHours : 0; }
    // The unusable frames are strictly more than half of the group's time: held back for a look.
    bool RemovesMost() const { return TotalHours > 0 && UnusableHours > 0.5 * TotalHours; }
    std::vector<FrameRowPtr> Recommended() const;
    std::int64_t FreedBytes() const;
    QString Freed() const;
    bool KeepsWeaker() const { return !WeakerFrames.empty() && !RemoveWeaker; }
    bool NeedsLook() const { return KeepsWeaker() || RemovesMost(); }
    QString Advice() const;
};

class StorageSummary {
public:
    std::vector<std::shared_ptr<SummaryGroup>> Groups;
    std::int64_t TotalFreedBytes = 0;
    std::int64_t WeakerKeptBytes = 0;
    std::int64_t ScannedBytes = 0;
    int KeptCount = 0;
    int RecommendedCount = 0;
    int WeakerKeptCount = 0;
    int HeldBackCount = 0;
    int HeldBackTargets = 0;

    // `share` is the least kept fraction of a group's time (0..1), `hours` the least kept hours;
    // values outside their range are clamped, non-finite ones count as 0.
    static std::shared_ptr<StorageSummary> Build(const std::vector<FrameRowPtr>& rows, double share, double hours);

    QString Headline() const;
    QString Detail() const;
    std::vector<FrameRowPtr> Recommended() const;
    // The view's copy: {headline, detail, recommendedCount, groups: [{label, integration,
    // keptShare, freed, advice, needsLook, kept, weaker, unusable}]}, each pick {text, any,
    // group, kind}; a pick map is what OpenSummaryPickCommand takes.
    QVariantMap ToVariant() const;
    // The pick a map of ToVariant stands for; Frames null when it names none.
    SummaryPick PickOf(const QVariant& value) const;

    static QString Hours(double hours);
    static QString Size(std::int64_t bytes);
    static double Seconds(const FrameRow& row);
    static bool IsUnusable(const FrameRow& row);
    static int FilterOrder(const QString& filter);
};

}  // namespace qm
