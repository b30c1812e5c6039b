// Row merges: several rows become one upload, and every later rebuild merges the same groups again.
#include <QUuid>
#include <algorithm>
#include <map>
#include <set>

#include "batching/BatchViewModel.h"
#include "batching/upload/UploadGrouping.h"

namespace qm {
namespace {

// Folds the rows selected in the grid into one group under a fresh "merge:" key, and folds the
// same groups again when the frames are regrouped. MergeSelected checks the choices with
// MergeConflict before it changes anything, then writes merges_ and mergeOrder_. ApplyMerges only
// reads those two maps, and both methods leave the joining of the fields to Combine. merges_
// points each original group straight at its newest merge key, so a single lookup finds it however
// often rows were merged.
const QString kMergePrefix = QStringLiteral("merge:");

// Three names give "A", "B" and "C" in quotes; one name stands alone and an empty list gives an
// empty text.
QString JoinNames(const std::vector<QString>& names) {
    QString text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += (i + 1 == names.size()) ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += QLatin1Char('"') + names[i] + QLatin1Char('"');
    }
    return text;
}

}  // namespace

// Records are compared by Id, and a row without a choice conflicts with nothing: it takes on the
// record of the others in Combine. Locations are tested first, so when both differ only they are
// reported.
QString BatchViewModel::MergeConflict(const std::vector<BatchGroupRow*>& rows) const {
    std::vector<QString> locations, equipments;
    std::set<std::int64_t> locationIds, equipmentIds;
    for (const auto* r : rows) {
        if (const auto& l = r->SelectedLocation(); l && locationIds.insert(l->Id).second)
            locations.push_back(QString::fromStdString(l->ToString()));
        if (const auto& e = r->SelectedEquipment(); e && equipmentIds.insert(e->Id).second)
            equipments.push_back(QString::fromStdString(e->ToString()));
    }
    if (locations.size() > 1)
        return QStringLiteral("Not merged: the rows are at different locations (") + JoinNames(locations) +
               QStringLiteral("). Set one location on all of them first if they really belong together.");
    if (equipments.size() > 1)
        return QStringLiteral("Not merged: the rows use different equipment (") + JoinNames(equipments) +
               QStringLiteral("). Set one equipment record on all of them first if they really belong together.");
    return {};
}

void BatchViewModel::MergeSelected() {
    // In the order the grid shows them: the merge takes the first row's target, as its button says.
    std::vector<BatchGroupRow*> rows;
    for (int i = 0; i < gridRows_->rowCount(); ++i) {
        auto* r = qobject_cast<BatchGroupRow*>(gridRows_->rowAt(i));
        if (r && std::find(selectedRows_.begin(), selectedRows_.end(), r) != selectedRows_.end()) rows.push_back(r);
    }
    if (rows.size() < 2) return;
    // Merging files every frame under one location and one rig: rows chosen differently would
    // silently move frames to another site.
    if (const QString conflict = MergeConflict(rows); !conflict.isEmpty()) {
        SetUploadStatus(conflict);
        return;
    }
    const QString mergeKey = kMergePrefix + QUuid::createUuid().toString(QUuid::Id128);
    // The reference stays valid through the loop because std::map never moves its elements, and
    // mergeKey is new, so no earlier order found below can be this same vector.
    std::vector<QString>& order = mergeOrder_[mergeKey];
    for (auto* r : rows) {
        const QString key = r->Key();
        if (!key.startsWith(kMergePrefix)) {
            merges_[key] = mergeKey;
            order.push_back(key);
        } else {
            // A row that is already a merge brings in its original groups: merging M (A, B) with C
            // leaves A, B and C all pointing at the new key, in the order A, B, C.
            for (auto& [groupKey, value] : merges_)
                if (value == key) value = mergeKey;
            if (auto earlier = mergeOrder_.find(key); earlier != mergeOrder_.end())
                order.insert(order.end(), earlier->second.begin(), earlier->second.end());
        }
    }
    std::vector<BatchGroupPtr> groups;
    for (auto* r : rows) {
        // The user's choices sit on the rows while Combine reads only groups, so they are copied
        // over first.
        r->Group()->Location = r->SelectedLocation();
        r->Group()->Equipment = r->SelectedEquipment();
        groups.push_back(r->Group());
    }
    BatchGroupPtr group = Combine(groups, mergeKey);
    auto* merged = MakeRow(group);
    merged->SourceTarget = rows.front()->SourceTarget;
    merged->SetIsIncluded(true);
    MatchProject(merged);

    // The merged row takes the topmost position its rows held in the full list, which the grid's
    // order may not match. Nothing removed lies above that position, so it also holds in the
    // shortened list: merging rows 1 and 3 of five inserts at 1.
    int index = groups_->Count();
    for (auto* r : rows) index = std::min(index, groups_->IndexOf(r));
    std::vector<BatchGroupRow*> next;
    for (auto* r : Rows())
        if (std::find(rows.begin(), rows.end(), r) == rows.end()) next.push_back(r);
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)), next.size());
    next.insert(next.begin() + static_cast<std::ptrdiff_t>(at), merged);
    // The selection holds plain pointers to rows that are about to leave the list, so it is
    // emptied before they are replaced.
    SetSelection({});
    ReplaceRows(std::move(next));
    RefreshCounts();
    SetUploadStatus(QStringLiteral("Merged ") + QString::number(rows.size()) + QStringLiteral(" rows into \"") + group->Target +
                    QStringLiteral("\" (") + QString::number(group->Frames.size()) + QStringLiteral(" frames)."));
}

// A merge appears where the first of its groups turns up in the input; groups outside any merge
// keep their own key as bucket.
std::vector<BatchGroupPtr> BatchViewModel::ApplyMerges(const std::vector<BatchGroupPtr>& groups) const {
    if (merges_.empty()) return groups;
    std::vector<QString> order;
    std::map<QString, std::vector<BatchGroupPtr>> buckets;
    for (const auto& g : groups) {
        auto it = merges_.find(g->Key);
        const QString bucket = it == merges_.end() ? g->Key : it->second;
        auto& members = buckets[bucket];
        if (members.empty()) order.push_back(bucket);
        members.push_back(g);
    }
    std::vector<BatchGroupPtr> result;
    for (const auto& bucket : order) {
        auto& members = buckets[bucket];
        // Only an unmerged group passes through untouched. A merge with one group left still goes
        // through Combine, so it keeps its merge key.
        if (members.size() == 1 && members.front()->Key == bucket) {
            result.push_back(members.front());
            continue;
        }
        // Members combine in the order they were merged in, so the merge keeps its first row's target.
        if (auto merged = mergeOrder_.find(bucket); merged != mergeOrder_.end()) {
            const auto& keys = merged->second;
            // A key absent from the order ranks last.
            auto rank = [&keys](const BatchGroupPtr& g) { return std::find(keys.begin(), keys.end(), g->Key) - keys.begin(); };
            std::stable_sort(members.begin(), members.end(), [&rank](const BatchGroupPtr& a, const BatchGroupPtr& b) { return rank(a) < rank(b); });
        }
        result.push_back(Combine(members, bucket));
    }
    return result;
}

// The inputs are left unchanged. Target and site come from the first group, gear from the one with
// most frames, the earliest on a tie; an empty list gives a blank group without the key.
BatchGroupPtr BatchViewModel::Combine(const std::vector<BatchGroupPtr>& groups, const QString& key) {
    auto g = std::make_shared<BatchGroup>();
    if (groups.empty()) return g;
    const auto& first = *groups.front();
    const BatchGroup* largest = groups.front().get();
    for (const auto& m : groups)
        if (m->Frames.size() > largest->Frames.size()) largest = m.get();
    g->Key = key;
    g->Target = first.Target;
    g->LocationName = first.LocationName;
    g->Latitude = first.Latitude;
    g->Longitude = first.Longitude;
    g->Elevation = first.Elevation;
    g->Start = first.Start;
    g->Gear = largest->Gear;
    bool anyAuto = false, anyCanLocation = false, anyCanEquipment = false;
    for (const auto& m : groups) {
        g->Start = std::min(g->Start, m->Start);
        if (!g->Location && m->Location) g->Location = m->Location;
        if (!g->Equipment && m->Equipment) g->Equipment = m->Equipment;
        anyAuto = anyAuto || m->EquipmentAutoMatched;
        anyCanLocation = anyCanLocation || m->CanCreateLocation;
        anyCanEquipment = anyCanEquipment || m->CanCreateEquipment;
        g->Frames.insert(g->Frames.end(), m->Frames.begin(), m->Frames.end());
    }
    g->EquipmentAutoMatched = g->Equipment && anyAuto;
    g->EquipmentNeedsConfirm = false;
    bool pickedByHand = false;
    for (const auto& m : groups) {
        // Only members holding the very equipment the merge ended up with pass on these flags; a
        // doubt about another record no longer matters.
        if (!g->Equipment || !m->Equipment || m->Equipment->Id != g->Equipment->Id) continue;
        if (m->EquipmentNeedsConfirm) g->EquipmentNeedsConfirm = true;
        if (m->EquipmentPickedByHand) pickedByHand = true;
    }
    g->EquipmentPickedByHand = pickedByHand;
    // Creating a record is offered only while no member supplied one.
    g->CanCreateLocation = !g->Location && anyCanLocation;
    g->CanCreateEquipment = !g->Equipment && anyCanEquipment;

    // Variants bucketed by rig identity, in order of first appearance, then by count.
    struct Bucket { QString Identity; GearVariant Variant; };
    std::vector<Bucket> buckets;
    // The first variant seen of a rig supplies its gear; later ones add their count and widen the
    // First to Last span.
    auto add = [&buckets](const GearVariant& v) {
        const QString id = v.Gear.GearIdentity();
        for (auto& b : buckets)
            if (b.Identity == id) {
                b.Variant.Count += v.Count;
                b.Variant.First = std::min(b.Variant.First, v.First);
                b.Variant.Last = std::max(b.Variant.Last, v.Last);
                return;
            }
        buckets.push_back({id, v});
    };
    for (const auto& m : groups) {
        // A group without variants counts as one variant holding all its frames, with its start as
        // both ends of the span.
        if (m->Variants.empty()) {
            GearVariant own;
            own.Count = static_cast<decltype(own.Count)>(m->Frames.size());
            own.Gear = m->Gear;
            own.First = m->Start;
            own.Last = m->Start;
            add(own);
        } else {
            for (const auto& v : m->Variants) add(v);
        }
    }
    std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) { return a.Variant.Count > b.Variant.Count; });
    for (auto& b : buckets) g->Variants.push_back(b.Variant);
    g->MixedGear = g->Variants.size() > 1;
    // This follows the largest group, not the largest variant: single-rig groups of 60 A, 50 B and
    // 50 B give A here, though B leads Variants with 100.
    g->GearIdentity = g->Gear.GearIdentity();
    // Judged on the joined total, so 3 and 2 frames together are no longer small.
    g->IsSmall = g->Frames.size() < 5;
    return g;
}

}  // namespace qm
