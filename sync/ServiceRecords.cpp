/*
 * Works out what the records answer beyond their stored fields: a display label for equipment, one
 * shared placeholder project, and a lookup that reads a missing count as zero.
 */
#include "sync/ServiceRecords.h"

namespace qm {
namespace {

bool HasText(const std::optional<std::string>& s) {
    return s && s->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

}  // namespace

std::string Equipment::DisplayName() const {
    if (HasText(Name)) return *Name;
    std::string out;
    for (const auto* part : {&Telescope, &Camera}) {
        if (!HasText(*part)) continue;
        // With a blank Telescope and Camera "X", out is still empty here, so the label is just
        // "X".
        if (!out.empty()) out += " \u00B7 ";
        out += **part;
    }
    return out;
}

const Project& Project::NewProjectPlaceholder() {
    static const Project placeholder = [] {
        Project p;
        p.Name = "+ New project";
        return p;
    }();
    return placeholder;
}

std::int64_t StagingProgressResponse::Count(const std::string& key) const {
    if (!Counts) return 0;
    auto it = Counts->find(key);
    return it == Counts->end() ? 0 : it->second;
}

}  // namespace qm
