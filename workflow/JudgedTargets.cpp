/*
 * Gives judging copies their target name: Apply asks RailName once for each distinct OBJECT text
 * and reuses the answer for later copies that carry the same text.
 */
#include "workflow/JudgedTargets.h"

#include <map>

#include <QString>

#include "targets/BatchTargetNames.h"

namespace qm {

std::string JudgedTargets::RailName(const std::string& object, const OrderedStringMap& overrides) {
    if (const std::string* stored = overrides.Find(object); stored && !stored->empty()) return *stored;
    return TargetCleanser::Canonical(QString::fromStdString(object)).toStdString();
}

void JudgedTargets::Apply(const std::vector<std::shared_ptr<FrameResult>>& copies, const OrderedStringMap& overrides) {
    std::map<std::string, std::string> names;  // a night holds few targets: each is cleaned once
    for (const auto& copy : copies) {
        if (!copy) continue;
        // A copy without an OBJECT is looked up as empty text, so such copies share one name and
        // leave with Object set.
        const std::string object = copy->Object.value_or(std::string());
        auto it = names.find(object);
        if (it == names.end()) it = names.emplace(object, RailName(object, overrides)).first;
        copy->Object = it->second;
    }
}

}  // namespace qm
