/*
 * Reads every frame's header once into a table keyed by the row's address, then works from that
 * table alone. Frames are first collected by site and target, each collection is split by rig,
 * target names are normalised, and groups whose keys have thereby become equal are merged. The
 * split has to come before the merge because the gear identity is part of the final key. A row
 * must be in the table before any helper sees it, since the lookup throws for an unknown one.
 */
#include "batching/upload/UploadGrouping.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "targets/BatchTargetGuess.h"
#include "targets/BatchTargetNames.h"

namespace qm {
namespace {

// What one frame says about its group, read once.
struct ScannedFrame {
    // Zero stands for no value in the three site numbers, and the latest representable time stands
    // for no start.
    QString Target;
    QString LocationName;
    double Latitude = 0;
    double Longitude = 0;
    double Elevation = 0;
    GearSignature Gear;
    Ticks Start = 0;
};

using Scans = std::unordered_map<const FrameRow*, ScannedFrame>;

// Treats a card that is missing, unreadable or zero alike and tries the next name. With SITELAT at
// 0 and LATITUDE at 48.2 the result is 48.2.
double FirstNonZero(const HeaderCards& cards, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        const double v = GearSignature::HeaderDouble(cards, name).value_or(0);
        if (v != 0) return v;
    }
    return 0;
}

const ScannedFrame& ScanOf(const Scans& scans, const FrameRowPtr& row) { return scans.at(row.get()); }

// Takes all three values from the first frame that has a position, so latitude, longitude and
// elevation are never mixed from different frames. One non-zero coordinate is enough, which keeps
// a site on the equator. If no frame has a position, the group's values stay as they are.
void DeriveLocationFromFiles(BatchGroup& g, const Scans& scans) {
    for (const auto& row : g.Frames) {
        const ScannedFrame& f = ScanOf(scans, row);
        if (f.Latitude != 0 || f.Longitude != 0) {
            g.Latitude = f.Latitude;
            g.Longitude = f.Longitude;
            g.Elevation = f.Elevation;
            return;
        }
    }
}

// If given, `assigned` receives for each frame, in frame order, the index of the variant that
// counted it.
std::vector<GearVariant> VariantsOf(const std::vector<FrameRowPtr>& frames, const Scans& scans,
                                    std::vector<std::size_t>* assigned = nullptr) {
    return GearVariants::Compute(
        frames, [&](const FrameRowPtr& r) { return ScanOf(scans, r).Gear; },
        [&](const FrameRowPtr& r) { return ScanOf(scans, r).Start; }, assigned);
}

std::vector<BatchGroupPtr> SplitGroupByGear(const BatchGroupPtr& g, const Scans& scans) {
    DeriveLocationFromFiles(*g, scans);
    std::vector<std::size_t> assigned;
    const auto variants = VariantsOf(g->Frames, scans, &assigned);
    // With one rig or none, the group object itself is completed and returned, so no frames are
    // copied.
    if (variants.size() <= 1) {
        if (!variants.empty()) {
            g->Gear = variants[0].Gear;
            g->Variants = variants;
        }
        g->MixedGear = false;
        g->GearIdentity = g->Gear.GearIdentity();
        // The key so far was only site and target; from here on it also carries the gear.
        g->Key = BatchGroupBuilder::GroupKey(g->LocationName, g->Target, g->GearIdentity);
        return {g};
    }
    // Each frame goes to the first final representative of its rig. Representatives can change
    // while variants are counted, so a frame that none of them matches any more stays with the
    // variant that counted it: no frame is uploaded twice or left behind.
    std::vector<std::size_t> owner(g->Frames.size());
    for (std::size_t i = 0; i < g->Frames.size(); ++i) {
        const GearSignature& gear = ScanOf(scans, g->Frames[i]).Gear;
        // The counting variant is the fallback, and the loop below overrides it with the first
        // representative that matches. A frame counted by variant 2 that also matches variant 0
        // therefore goes to 0.
        owner[i] = assigned[i];
        for (std::size_t v = 0; v < variants.size(); ++v) {
            if (variants[v].Gear.SameRig(gear)) {
                owner[i] = v;
                break;
            }
        }
    }
    std::vector<BatchGroupPtr> result;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        auto part = std::make_shared<BatchGroup>();
        for (std::size_t i = 0; i < g->Frames.size(); ++i)
            if (owner[i] == v) part->Frames.push_back(g->Frames[i]);
        // Reassignment can take every frame from a variant, and an empty group must not be
        // returned.
        if (part->Frames.empty()) continue;
        part->LocationName = g->LocationName;
        part->Target = g->Target;
        part->Start = g->Start;
        part->Gear = variants[v].Gear;
        part->GearIdentity = part->Gear.GearIdentity();
        DeriveLocationFromFiles(*part, scans);
        // Counted again over this part's own frames, because the reassignment changed who belongs
        // to it. More than one variant can still come out, and then the part is marked as mixed.
        part->Variants = VariantsOf(part->Frames, scans);
        part->MixedGear = part->Variants.size() > 1;
        part->Key = BatchGroupBuilder::GroupKey(part->LocationName, part->Target, part->GearIdentity);
        result.push_back(std::move(part));
    }
    return result;
}

// Works in three passes: rename, merge, recount. The rename changes the passed groups in place,
// and the merge compares keys, so a renamed group needs its new key before the second pass starts.
std::vector<BatchGroupPtr> NormalizeGroupNames(const std::vector<BatchGroupPtr>& groups, const Scans& scans) {
    for (const auto& g : groups) {
        // A panel folder's name is kept as written, so normalising cannot merge different panels
        // into one target.
        if (BatchTargetGuess::IsPanelFolder(g->Target)) continue;
        const auto [canonical, changed] = BatchTargetNames::NormalizeTargetName(g->Target);
        if (!changed) continue;
        g->Target = canonical;
        g->Key = BatchGroupBuilder::GroupKey(g->LocationName, g->Target, g->GearIdentity);
    }
    std::vector<BatchGroupPtr> kept;
    for (const auto& g : groups) {
        // A linear search over the kept groups preserves their order, and the earliest group with
        // a key absorbs the later ones. If two spellings normalise to the same target with equal
        // site and gear, 12 and 8 frames become one group of 20, with the earlier of both starts.
        auto earlier = std::find_if(kept.begin(), kept.end(), [&](const BatchGroupPtr& k) { return k->Key == g->Key; });
        if (earlier == kept.end()) {
            kept.push_back(g);
            continue;
        }
        BatchGroup& into = **earlier;
        into.Frames.insert(into.Frames.end(), g->Frames.begin(), g->Frames.end());
        into.Start = std::min(into.Start, g->Start);
    }
    // Merged groups hold frames their variants never counted, so variants, gear and position are
    // taken again from the full frame list. This runs for unmerged groups too.
    for (const auto& g : kept) {
        g->Variants = VariantsOf(g->Frames, scans);
        g->MixedGear = g->Variants.size() > 1;
        if (!g->Variants.empty()) g->Gear = g->Variants[0].Gear;
        DeriveLocationFromFiles(*g, scans);
    }
    return kept;
}

}  // namespace

// Joins the parts with a bar and leaves out an empty gear identity together with its bar: "Home|M
// 31" without gear. The first collection in Build uses that same short form.
QString BatchGroupBuilder::GroupKey(const QString& site, const QString& target, const QString& gearIdentity) {
    QString key = site + QLatin1Char('|') + target;
    if (!gearIdentity.isEmpty()) key += QLatin1Char('|') + gearIdentity;
    return key;
}

// Entries must be lower case, since they are searched for in a lower-cased path. An entry applies
// to folder names too unless FilenameLooksIntegrated restricts it to the file name.
const QStringList& BatchGroupBuilder::IntegratedNameMarkers() {
    static const QStringList kMarkers = {
        QStringLiteral("-lpc-"),  QStringLiteral("-cbg-"),      QStringLiteral("_lpc"),
        QStringLiteral("-lpc"),   QStringLiteral("lpc-"),       QStringLiteral("cbg-"),
        QStringLiteral("-mod-"),  QStringLiteral("-reg."),      QStringLiteral("_reg-"),
        QStringLiteral("-starless"), QStringLiteral("-nost"),   QStringLiteral("-st."),
        QStringLiteral("masterlight"), QStringLiteral("master_"), QStringLiteral("master-"),
        QStringLiteral("-master"), QStringLiteral("integration_dbe"), QStringLiteral("-integration"),
        QStringLiteral("combine-rgb"), QStringLiteral("blended"), QStringLiteral("stacked"),
        QStringLiteral("sum_"),   QStringLiteral("-pi-")};
    return kMarkers;
}

bool BatchGroupBuilder::FilenameLooksIntegrated(const QString& path) {
    // Plain words that capture programs and people also give to folders of raw frames
    // ("session_3", "stacked and raw", "sum_2024"): they count only in the file's own name.
    static const QStringList kFileNameOnly = {QStringLiteral("stacked"), QStringLiteral("sum_")};
    const QString lower = path.toLower();
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
    const QString name = lower.mid(lower.lastIndexOf(QLatin1Char('/')) + 1);
    for (const QString& marker : IntegratedNameMarkers()) {
        // "/sum_2024/light_01.fits" stays a raw frame, while "/m31/sum_light.fits" counts as
        // integrated.
        const QString& haystack = kFileNameOnly.contains(marker) ? name : lower;
        if (haystack.contains(marker)) return true;
    }
    if (name.contains(QLatin1String("session_")) || name.contains(QLatin1String("-session"))) return true;
    // Catches a name without an extension; one with an extension is found by the "-st." marker
    // above.
    return lower.size() >= 3 && (lower.endsWith(QLatin1String("-st")) || lower.endsWith(QLatin1String("_st")));
}

// Tests the header before the name, and any single sign is enough. A missing or unreadable card is
// no sign and lets the next test decide.
bool BatchGroupBuilder::IsIntegratedFile(const HeaderCards& cards, const QString& path) {
    // In FITS a negative BITPIX means floating-point samples, as processing writes them, whereas
    // raw camera frames hold integers. So -32 ends here and 16 goes on.
    if (const auto bitpix = GearSignature::HeaderDouble(cards, "BITPIX"); bitpix && std::trunc(*bitpix) < 0) return true;
    // A long EXPTIME alone is no sign of a stack: long narrowband subs are common. It counts
    // together with a count of combined frames, as stacking programs write it.
    if (GearSignature::HeaderDouble(cards, "EXPTIME").value_or(0) > 600) {
        // Either count will do, and it must exceed 1. An EXPTIME of 1200 with NCOMBINE 20 is a
        // stack; the same exposure without a count goes on to the next tests.
        const double combined = std::max(GearSignature::HeaderDouble(cards, "NCOMBINE").value_or(0),
                                         GearSignature::HeaderDouble(cards, "STACKCNT").value_or(0));
        if (combined > 1) return true;
    }
    const QString type = GearSignature::HeaderField(cards, "IMAGETYP").value_or(QString()).toLower();
    // Word stems are searched for, so "integrat" covers both "integrated" and "integration".
    if (!type.isEmpty() && (type.contains(QLatin1String("process")) || type.contains(QLatin1String("stack")) ||
                            type.contains(QLatin1String("integrat"))))
        return true;
    return FilenameLooksIntegrated(path);
}

QString BatchGroupBuilder::ResolveObject(const HeaderCards& cards, const QString& path) {
    const QString target = BatchTargetGuess::ObjectOrGuess(GearSignature::HeaderField(cards, "OBJECT"), path);
    // The target is part of the group key, so it gets a fixed word instead of staying empty.
    return target.isEmpty() ? QStringLiteral("Unknown") : target;
}

QString BatchGroupBuilder::ResolveLocationName(const HeaderCards& cards) {
    for (const char* name : {"OBSERVAT", "OBSERVATORY", "SITE", "OBSERVER", "TELESCOP"})
        if (auto v = GearSignature::HeaderField(cards, name)) return *v;
    return QStringLiteral("Unknown");
}

Ticks BatchGroupBuilder::ParseDateObs(const QString& text, const TimeZone& zone) {
    if (text.trimmed().isEmpty()) return kMaxTicks;
    const auto parsed = ParseDateTime(text.toStdString());
    if (!parsed) return kMaxTicks;
    // Shifting a time near either end of the range into the zone can leave the range, hence the
    // clamp.
    return std::clamp(parsed->Local(zone), kMinTicks, kMaxTicks);
}

std::vector<GroupingInput> BatchGroupBuilder::Snapshot(const std::vector<FrameRowPtr>& rows) {
    std::vector<GroupingInput> inputs;
    inputs.reserve(rows.size());
    for (const auto& row : rows) {
        // Null rows are dropped here, so the grouping receives only inputs that have a row.
        if (!row) continue;
        const FrameResult& r = row->Result();
        inputs.push_back({row, r.Header, r.Path, r.DateObs});
    }
    return inputs;
}

std::vector<BatchGroupPtr> BatchGroupBuilder::Build(const std::vector<FrameRowPtr>& rows, const TimeZone& zone) {
    return Build(Snapshot(rows), zone);
}

// Frames are collected in input order, and each later step keeps that order until the final sort.
std::vector<BatchGroupPtr> BatchGroupBuilder::Build(const std::vector<GroupingInput>& inputs, const TimeZone& zone) {
    Scans scans;
    std::vector<BatchGroupPtr> groups;
    std::unordered_map<QString, BatchGroupPtr> byKey;
    for (const auto& input : inputs) {
        const FrameRowPtr& row = input.Row;
        if (!row || scans.count(row.get())) continue;  // a row offered twice is grouped once
        const HeaderCards& h = *input.Header;
        const QString path = QString::fromStdString(input.Path);
        // Skipped before it enters the scan table, so no later step meets a processed file.
        if (IsIntegratedFile(h, path)) continue;
        ScannedFrame f;
        f.Target = ResolveObject(h, path);
        f.LocationName = ResolveLocationName(h);
        f.Gear = GearSignature::FromHeader(h);
        f.Latitude = FirstNonZero(h, {"SITELAT", "SITELATITUDE", "OBSERV-LAT", "OBS-LAT", "OBSLAT", "LATITUDE"});
        f.Longitude = FirstNonZero(h, {"SITELONG", "SITELNG", "SITELONGITUDE", "OBSERV-LONG", "OBS-LON", "OBSLON", "LONGITUDE"});
        f.Elevation = FirstNonZero(h, {"SITEELEV", "SITEALT", "OBSERV-ELEV", "OBS-ELEV", "ALTITUDE"});
        f.Start = ParseDateObs(QString::fromStdString(input.DateObs.value_or(std::string())), zone);

        const QString key = f.LocationName + QLatin1Char('|') + f.Target;
        // The map only finds a group; the vector beside it records the order of first appearance,
        // which an unordered map does not keep.
        BatchGroupPtr& g = byKey[key];
        if (!g) {
            g = std::make_shared<BatchGroup>();
            g->Key = key;
            g->LocationName = f.LocationName;
            g->Target = f.Target;
            g->Start = f.Start;
            groups.push_back(g);
        }
        g->Frames.push_back(row);
        // An undated frame has the latest possible time, so it sets the start only if the whole
        // group is undated.
        g->Start = std::min(g->Start, f.Start);
        // Comes last because it moves the scan away, and the lines above still read it.
        scans.emplace(row.get(), std::move(f));
    }

    std::vector<BatchGroupPtr> split;
    for (const auto& g : groups) {
        auto parts = SplitGroupByGear(g, scans);
        split.insert(split.end(), parts.begin(), parts.end());
    }
    // Four frames are small and five are not; a panel folder is never small.
    for (const auto& g : split)
        g->IsSmall = g->Frames.size() < 5 && !BatchTargetGuess::IsPanelFolder(g->Target);
    auto result = NormalizeGroupNames(split, scans);
    // Stable, so groups with equal target and start stay in order of appearance and the same input
    // gives the same list.
    std::stable_sort(result.begin(), result.end(), [](const BatchGroupPtr& a, const BatchGroupPtr& b) {
        const int byTarget = a->Target.compare(b->Target, Qt::CaseInsensitive);
        return byTarget != 0 ? byTarget < 0 : a->Start < b->Start;
    });
    return result;
}

}  // namespace qm
