#pragma once
// The target name a frame is judged under: the one the sessions rail groups it by (the user's
// correction when there is one, else the cleaned name), so that frames shown as one session are
// also judged as one.
#include <memory>
#include <string>
#include <vector>

#include "engine/FrameResult.h"
#include "shell/AppSettings.h"

namespace qm {

struct JudgedTargets {
    // The rail's name for a frame's OBJECT: a non-empty correction, else the cleaned name.
    static std::string RailName(const std::string& object, const OrderedStringMap& overrides);
    // Writes RailName into the Object of each judging copy (never into a live result).
    static void Apply(const std::vector<std::shared_ptr<FrameResult>>& copies, const OrderedStringMap& overrides);
};

}  // namespace qm
