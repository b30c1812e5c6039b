/*
 * Divides the width a grid has among nine columns. One shrink factor narrows the first eight and
 * the ninth takes what they leave; the list and the total come from the same calculation, so they
 * agree.
 */
#include "Views/BatchGridColumns.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qm {

std::array<double, 9> BatchGridColumns::Widths(double available) {
    if (!std::isfinite(available) || available < 0) available = 0;
    const double preferred = std::accumulate(Preferred.begin(), Preferred.end(), 0.0);
    const double least = std::accumulate(Least.begin(), Least.end(), 0.0);
    // 0 keeps the preferred widths, 1 takes the least.
    const double shrink = std::clamp((preferred + StatusRoom - available) / (preferred - least), 0.0, 1.0);
    std::array<double, 9> widths{};
    double used = 0;
    for (std::size_t i = 0; i < Preferred.size(); ++i) {
        // At 1226 px the factor is (1190 + 280 - 1226) / 488 = 0.5, so 170 becomes 135 and 84
        // becomes 73.
        widths[i] = std::round(Preferred[i] - shrink * (Preferred[i] - Least[i]));
        used += widths[i];
    }
    // Subtracting the rounded widths lets this column absorb their rounding; below 702 + 160 = 862
    // px the sum exceeds the available width.
    widths[8] = std::max(StatusLeast, std::floor(available - used));
    return widths;
}

QVariantList BatchGridColumns::widths(double available) const {
    QVariantList list;
    for (const double w : Widths(available)) list.append(w);
    return list;
}

double BatchGridColumns::contentWidth(double available) const {
    const auto w = Widths(available);
    return std::accumulate(w.begin(), w.end(), 0.0);
}

}  // namespace qm
