#pragma once
// Judging: the absolute checks of one frame and the relative checks of a scan's frames against
// their observing sessions, their rig's history and the session's sky.
//
// The rules change only the frames they are handed. Apply runs on a worker thread while the UI
// shows rows, so the caller hands it copies and applies the outcome on its own thread; no frame
// in the lists may be touched elsewhere during the call.
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/FocusDrift.h"
#include "engine/FrameResult.h"
#include "engine/RigBaseline.h"
#include "engine/RuleSettings.h"
#include "engine/SessionKeys.h"

namespace qm {

struct SessionRules : SessionKeys, RigBaseline, FocusDrift {
    // Rewrites the judgement of one frame from its own measurements (verdict, reasons, warnings,
    // RejectedFor, Unusable); the session fields stay as they are.
    static void ApplyFrameVerdict(FrameResult& frame, const RuleSettings& settings);

    // Records one finding: a reason when its class is rejected for, else a warning ending
    // " - not checked". Never changes the verdict.
    static void Report(FrameResult& frame, const RuleSettings& settings, IssueClass issue, std::string_view text,
                       bool unusable);

    // The relative stage over a scan's light frames, each already judged by ApplyFrameVerdict
    // with the same settings. `history`: measured light frames of earlier scans (not among
    // `frames`), read only; empty when there is none. Null entries in either list are ignored.
    static void Apply(const FrameList& frames, const RuleSettings& settings, const FrameList& history = {});
};

namespace detail {

// Groups items by key in the order the keys first appear; items keep their order in a group.
// Keys need operator<.
template <class Item, class KeyOf>
auto GroupInOrder(const std::vector<Item>& items, KeyOf keyOf) {
    using Key = std::decay_t<std::invoke_result_t<KeyOf&, const Item&>>;
    std::vector<std::pair<Key, std::vector<Item>>> groups;
    std::map<Key, std::size_t> index;
    for (const Item& item : items) {
        Key key = keyOf(item);
        auto [it, added] = index.try_emplace(key, groups.size());
        if (added) groups.emplace_back(std::move(key), std::vector<Item>{});
        groups[it->second].second.push_back(item);
    }
    return groups;
}

}  // namespace detail
}  // namespace qm
