#pragma once
// Focus drift: a run of consecutive frames all clearly softer than the session's good frames,
// as when focus drifts with falling temperature or seeing worsens for an hour. Warns only.
// SessionRules reaches it as its own member by deriving from FocusDrift.
#include "engine/RigBaseline.h"

namespace qm {

struct FocusDrift {
    // Appends the drift warning to every frame of each long enough run of softer frames of one
    // session group, in DateObs order. Never rejects.
    static void WarnFocusDrift(const FrameList& group, const RuleSettings& settings,
                               const RigBaseline::ZenithOf& zenithOf);
};

}  // namespace qm
