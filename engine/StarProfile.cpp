/*
 * Averages the look of a frame's brightest stars into one small grey picture. Usable stars are
 * ranked by flux, and each is cut out around its rounded centre, freed of its local sky and scaled
 * to a peak of 1 before it is added to a running sum. The sum is then stretched to the full grey
 * range and enlarged by repeating cells. Cut-outs that cross the border, hold non-finite pixels or
 * have no peak are skipped.
 */
#include "engine/StarProfile.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/EngineError.h"

namespace qm {

StackedProfile StarProfile::Stack(const FitsImage& image, std::span<const Star> stars, std::int32_t halfEdge,
                                  std::int32_t enlargement, std::int32_t mostStars) {
    StackedProfile empty;
    empty.Image.Width = empty.Image.Height = 1;
    empty.Image.Pixels.assign(4, 0);
    if (halfEdge < 0 || enlargement < 1) return empty;
    // A negative size counts as 0, so no cut-out fits and the empty profile is returned.
    const std::int32_t width = std::max(image.Width, 0), height = std::max(image.Height, 0);
    if (image.Pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw InvalidDataException("The image holds fewer pixels than its size says.");

    // The edge is odd so that the star's pixel sits in the middle: a halfEdge of 7 gives 15 x 15 =
    // 225 cells.
    const std::int32_t edge = 2 * halfEdge + 1;
    const std::size_t cells = static_cast<std::size_t>(edge) * static_cast<std::size_t>(edge);

    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < stars.size(); ++i)
        if (!std::isnan(stars[i].Ellipticity)) order.push_back(i);
    // Flux descending with NaN last, a strict weak order even for damaged stars.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double fa = stars[a].Flux, fb = stars[b].Flux;
        return !std::isnan(fa) && (std::isnan(fb) || fa > fb);
    });
    // The limit applies before the cut-outs are checked, and a skipped star is not replaced by a
    // fainter one, so fewer than `mostStars` may be stacked.
    order.resize(std::min(order.size(), static_cast<std::size_t>(std::max(mostStars, 0))));

    std::vector<double> sum(cells, 0.0), cut(cells), sorted(cells);
    std::int32_t count = 0;
    for (std::size_t index : order) {
        const double ix = std::nearbyint(stars[index].X), iy = std::nearbyint(stars[index].Y);
        // Tested in double before the casts, so NaN or huge positions are rejected instead of
        // converted. With a width of 100 and a halfEdge of 7, centres from 7 to 92 pass.
        if (!(ix - halfEdge >= 0 && iy - halfEdge >= 0 && ix + halfEdge < width && iy + halfEdge < height)) continue;
        const auto cx = static_cast<std::int32_t>(ix), cy = static_cast<std::int32_t>(iy);
        bool finite = true;
        for (std::int32_t r = 0; r < edge && finite; ++r) {
            // Same vertical flip as the preview: the cut-out's top row is the star's highest file row.
            const float* src = image.Pixels.data() + static_cast<std::size_t>(cy + halfEdge - r) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(cx - halfEdge);
            for (std::int32_t c = 0; c < edge; ++c) {
                if (!std::isfinite(src[c])) {
                    finite = false;
                    break;
                }
                cut[static_cast<std::size_t>(r) * static_cast<std::size_t>(edge) + static_cast<std::size_t>(c)] = src[c];
            }
        }
        // A blank pixel would spoil the median and every cell of the sum.
        if (!finite) continue;
        // nth_element reorders its input, while `cut` must keep its layout for the sum.
        std::copy(cut.begin(), cut.end(), sorted.begin());
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(cells / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        const double median = *middle;
        double peak = 0;
        for (double& v : cut) {
            v -= median;
            peak = std::max(peak, v);
        }
        if (!(peak > 0)) continue;
        // Dividing by the peak gives each star equal weight, whatever its brightness.
        for (std::size_t k = 0; k < cells; ++k) sum[k] += cut[k] / peak;
        ++count;
    }
    if (count == 0) return empty;

    const auto [loIt, hiIt] = std::minmax_element(sum.begin(), sum.end());
    // The sum is not divided by the star count because this stretch cancels any common factor. The
    // lower bound keeps the division defined when all cells are equal.
    const double lo = *loIt, span = std::max(1e-9, *hiIt - lo);
    StackedProfile profile;
    profile.Stars = count;
    const std::int32_t side = edge * enlargement;
    profile.Image.Width = profile.Image.Height = side;
    profile.Image.Pixels.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
    std::uint8_t* dst = profile.Image.Pixels.data();
    for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t x = 0; x < side; ++x) {
            // Integer division repeats each cell as a block: with an enlargement of 4, output rows
            // 0 to 3 read cell row 0.
            const double v = sum[static_cast<std::size_t>(y / enlargement) * static_cast<std::size_t>(edge) +
                                 static_cast<std::size_t>(x / enlargement)];
            // The exponent below 1 lifts the faint outskirts: a level of 0.1 becomes grey 64
            // rather than about 26.
            const double grey = std::clamp(std::nearbyint(std::pow((v - lo) / span, 0.6) * 255), 0.0, 255.0);
            dst[0] = dst[1] = dst[2] = static_cast<std::uint8_t>(grey);
            dst[3] = 255;
            dst += 4;
        }
    }
    return profile;
}

}  // namespace qm
