#pragma once
// Focus drift: a run of consecutive frames all clearly softer than the session's good frames,
// as when focus drifts with falling temperature or seeing worsens for an hour. Warns only.
#include "engine/SessionRules.h"

namespace qm::SessionRules {

// Appends the drift warning to every frame of each long enough run of softer frames of one
// session group, in DateObs order. Never rejects.
void WarnFocusDrift(const FrameList& group, const RuleSettings& settings, const ZenithOf& zenithOf);

}  // namespace qm::SessionRules
