/*
 * Works out a scroll position from the key and the numbers passed in, keeping no state between
 * calls.
 */
#include "Views/ScrollKeys.h"

#include <Qt>
#include <algorithm>
#include <limits>

namespace qm {

std::optional<double> ScrollKeys::Target(int qtKey, double at, double page, double least, double most, bool arrows) {
    // A 500-unit page moves by 460; one of 60 would move by 20, so the step is raised to 40.
    const double step = std::max(Line, page - PageKept);
    double next = at;
    switch (qtKey) {
        case Qt::Key_PageUp: next = at - step; break;
        case Qt::Key_PageDown: next = at + step; break;
        case Qt::Key_Home: next = least; break;
        case Qt::Key_End: next = most; break;
        case Qt::Key_Up:
            if (!arrows) return std::nullopt;
            next = at - Line;
            break;
        case Qt::Key_Down:
            if (!arrows) return std::nullopt;
            next = at + Line;
            break;
        default: return std::nullopt;
    }
    // A pane shorter than its view has nowhere to go.
    return std::clamp(next, least, std::max(least, most));
}

double ScrollKeys::target(int qtKey, double at, double page, double least, double most, bool arrows) const {
    // NaN is unequal even to itself, so the caller must test with isNaN, not by comparing.
    return Target(qtKey, at, page, least, most, arrows).value_or(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace qm
