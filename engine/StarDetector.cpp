/*
 * Turns a decoded frame into a list of measured stars in two stages. The first reduces the frame
 * to a grid of sky medians and noise values; the second derives a threshold per tile from that
 * grid, cleans the resulting mask, groups its pixels into regions and measures each region against
 * the sky of its tile. Both stages borrow their buffers from a DetectWorkspace, which keeps its
 * allocations from call to call and so must not serve two calls at once. The overloads without a
 * workspace create one for the single call.
 */
#include "engine/StarDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/EngineError.h"
#include "engine/Moments.h"
#include "engine/Morphology.h"
#include "engine/Stats.h"

namespace qm {

namespace {

// Negative sizes are refused before the casts, which would otherwise wrap them to huge unsigned
// values. The loops in both stages index pixels without further checks and rely on this.
void CheckImage(const FitsImage& image) {
    if (image.Width < 0 || image.Height < 0 ||
        image.Pixels.size() != static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height)) {
        throw InvalidDataException("Image has " + std::to_string(image.Pixels.size()) + " pixels, expected " +
                                   std::to_string(image.Width) + " x " + std::to_string(image.Height));
    }
}

// Largest float not above t: for a float v, v > t exactly when v > this value, so the per-pixel
// test can stay in single precision. NaN stays NaN (no pixel passes).
float FloatAtOrBelow(double t) {
    // The cast rounds to the nearest float, which may lie above t: 0.1 becomes 0.10000000149. A
    // pixel of exactly that value exceeds 0.1 but would fail against the rounded limit, so the
    // limit steps down one float.
    auto f = static_cast<float>(t);
    if (static_cast<double>(f) > t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// Tile index of a pixel coordinate, clamped to the grid.
inline std::int32_t TileOf(std::int32_t coordinate, std::int32_t tileSize, std::int32_t tiles) {
    return std::min(tiles - 1, coordinate / tileSize);
}

}  // namespace

TileBackground StarDetector::ComputeTileBackground(const FitsImage& image, int tileSize) {
    DetectWorkspace workspace;
    return ComputeTileBackground(image, tileSize, workspace);
}

TileBackground StarDetector::ComputeTileBackground(const FitsImage& image, int tileSize, DetectWorkspace& workspace) {
    return ComputeTileBackground(image, tileSize, workspace, nullptr);
}

TileBackground StarDetector::ComputeTileBackground(const FitsImage& image, int tileSize, DetectWorkspace& workspace,
                                                   const std::function<void(int, int, int, int)>& visit) {
    CheckImage(image);
    if (tileSize < 1) throw InvalidDataException("Background tile size must be at least 1, got " + std::to_string(tileSize));
    const std::int32_t w = image.Width, h = image.Height;
    TileBackground bg;
    bg.TileSize = tileSize;
    // In 64 bits: a tile size near the integer limit must not wrap the ceiling.
    bg.Rows = static_cast<std::int32_t>((static_cast<std::int64_t>(h) + tileSize - 1) / tileSize);
    // A width of 100 with tiles of 64 gives (100 + 63) / 64 = 2 columns, the second 36 pixels
    // wide.
    bg.Columns = static_cast<std::int32_t>((static_cast<std::int64_t>(w) + tileSize - 1) / tileSize);
    const auto tiles = static_cast<std::size_t>(bg.Rows) * static_cast<std::size_t>(bg.Columns);
    bg.Medians.resize(tiles);
    bg.Noise.resize(tiles);

    const auto stride = static_cast<std::size_t>(w);
    for (std::int32_t r = 0; r < bg.Rows; ++r) {
        const std::int32_t y0 = r * tileSize;
        const std::int32_t th = std::min(tileSize, h - y0);
        for (std::int32_t c = 0; c < bg.Columns; ++c) {
            const std::int32_t x0 = c * tileSize;
            const std::int32_t tw = std::min(tileSize, w - x0);
            // The tile is read in place: its rows lie a full image width apart, hence the stride
            // passed along with the tile's own size.
            const float* first = image.Pixels.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0);
            const auto spread = RadixMedian::MedianAndMad(first, static_cast<std::size_t>(tw), static_cast<std::size_t>(th),
                                                          stride, workspace.Select);
            const std::size_t i = static_cast<std::size_t>(c) + static_cast<std::size_t>(bg.Columns) * static_cast<std::size_t>(r);
            bg.Medians[i] = static_cast<float>(spread.Median);
            // For normally distributed noise, 1.4826 times the MAD equals the standard deviation,
            // while a few star pixels in the tile barely move it.
            bg.Noise[i] = static_cast<float>(1.4826 * spread.Mad);
            if (visit) visit(x0, y0, tw, th);
        }
    }

    // The median reorders its input, so it works on a copy and the noise grid keeps its tile
    // order. Zero and NaN noise stay out of it.
    std::vector<double> positive;
    positive.reserve(tiles);
    for (float n : bg.Noise) {
        if (n > 0) positive.push_back(n);
    }
    // The floor is half the typical noise: values of 0, 4 and 6 give a median of 5 over the
    // positive ones and a floor of 2.5, which replaces the 0. Without it a constant tile would
    // have its threshold right at the sky level.
    const double floor = positive.empty() ? 1e-6 : std::max(1e-6, 0.5 * Stats::Median(positive.data(), positive.size()));
    for (float& n : bg.Noise) {
        // NaN fails this test and stays, so the tile's threshold becomes NaN and none of its
        // pixels is detected.
        if (n < floor) n = static_cast<float>(floor);
    }
    return bg;
}

double StarDetector::SaturationLevel(const FitsImage& image, double largestValue) {
    if (const auto saturate = image.GetDouble({"SATURATE"}); saturate && *saturate > 0) return 0.95 * *saturate;
    if (largestValue <= 1.5) return std::numeric_limits<double>::infinity();  // normalised data
    // The smallest listed range that holds the largest value is taken as full scale: a maximum of
    // 3000 selects 4095 and gives 3685.5. Data beyond the last entry use their own maximum
    // instead.
    for (const double full : {255.0, 4095.0, 16383.0, 65535.0}) {
        if (full >= largestValue) return 0.9 * full;
    }
    return 0.9 * largestValue;
}

std::vector<Star> StarDetector::Detect(const FitsImage& image, const TileBackground& background, int minArea,
                                       int maxArea, double saturationLevel, double thresholdSigma) {
    DetectWorkspace workspace;
    return Detect(image, background, minArea, maxArea, saturationLevel, thresholdSigma, workspace);
}

std::vector<Star> StarDetector::Detect(const FitsImage& image, const TileBackground& background, int minArea,
                                       int maxArea, double saturationLevel, double thresholdSigma,
                                       DetectWorkspace& ws) {
    CheckImage(image);
    std::vector<Star> stars;
    const std::int32_t w = image.Width, h = image.Height;
    if (w == 0 || h == 0) return stars;
    // Negative counts become 0 before the cast so the product cannot wrap; the test below then
    // rejects them.
    const auto tiles = static_cast<std::size_t>(std::max(0, background.Rows)) * static_cast<std::size_t>(std::max(0, background.Columns));
    if (background.TileSize < 1 || background.Rows < 1 || background.Columns < 1 ||
        background.Medians.size() != tiles || background.Noise.size() != tiles) {
        throw InvalidDataException("Background grid of " + std::to_string(background.Rows) + " x " +
                                   std::to_string(background.Columns) + " tiles does not fit its values");
    }
    const std::int32_t ts = background.TileSize, rows = background.Rows, cols = background.Columns;
    const auto uw = static_cast<std::size_t>(w);

    // Per-tile thresholds in single precision (exact, see FloatAtOrBelow).
    std::vector<float>& thresholds = ws.Thresholds;
    thresholds.resize(tiles);
    for (std::size_t i = 0; i < tiles; ++i) {
        // A sky of 100 with noise 4 and a thresholdSigma of 5 gives a limit of 120, which a pixel
        // must exceed.
        thresholds[i] = FloatAtOrBelow(static_cast<double>(background.Medians[i]) +
                                       thresholdSigma * static_cast<double>(background.Noise[i]));
    }

    // Stream the frame row by row: threshold, erode, dilate and collect runs, holding only two
    // mask rows and two eroded rows instead of whole-frame masks and a label image.
    ws.MaskRows.resize(2 * uw);
    ws.ErodedRows.resize(2 * uw);
    ws.OpenedRow.resize(uw);
    // Rows alternate between the two halves by the parity of y, so writing row y + 1 overwrites
    // row y - 1, which is no longer needed by then.
    std::uint8_t* mask[2] = {ws.MaskRows.data(), ws.MaskRows.data() + uw};
    std::uint8_t* eroded[2] = {ws.ErodedRows.data(), ws.ErodedRows.data() + uw};
    std::uint8_t* opened = ws.OpenedRow.data();
    const float* pixels = image.Pixels.data();

    // Writes 1 for each pixel of row y above its tile's limit and 0 for the others. The last tile
    // column runs on to the image edge, so a grid narrower than the image still fills the whole
    // output row.
    auto threshold = [&](std::int32_t y, std::uint8_t* out) {
        const float* row = pixels + static_cast<std::size_t>(y) * uw;
        const float* t = thresholds.data() + static_cast<std::size_t>(TileOf(y, ts, rows)) * static_cast<std::size_t>(cols);
        for (std::int32_t c = 0; c < cols; ++c) {
            const std::int64_t start = static_cast<std::int64_t>(c) * ts;  // a foreign grid may overshoot
            if (start >= w) break;
            const auto x0 = static_cast<std::int32_t>(start);
            const auto x1 = c == cols - 1 ? w : static_cast<std::int32_t>(std::min<std::int64_t>(w, start + ts));
            const float limit = t[c];
            std::int32_t x = x0;
#if defined(__SSE2__)
            // Sixteen pixels per round: four comparisons packed down to sixteen bytes of 0 or 1.
            const __m128 limit4 = _mm_set1_ps(limit);
            const __m128i one = _mm_set1_epi8(1);
            for (; x + 16 <= x1; x += 16) {
                const __m128i a = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(row + x), limit4));
                const __m128i b = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(row + x + 4), limit4));
                const __m128i c4 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(row + x + 8), limit4));
                const __m128i d = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(row + x + 12), limit4));
                // A passing comparison is all ones, which is -1 as a signed integer; the
                // saturating packs keep -1 and 0 unchanged, and the mask with 1 leaves the same
                // bytes as the scalar loop. NaN fails in both.
                const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c4, d));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(bytes, one));
            }
#endif
            // Handles what is left of the tile after the groups of sixteen, or all of it without
            // SSE2.
            for (; x < x1; ++x) out[x] = static_cast<std::uint8_t>(row[x] > limit);
        }
    };

    RunLabeller& labeller = ws.Labeller;
    // The labeller lives in the reusable workspace and must drop the previous frame's runs first.
    labeller.Reset();
    threshold(0, mask[0]);
    // Row 0 has no row above it, and the loop expects the current row to be eroded already, so it
    // is prepared here.
    Morphology::ErodeRow(nullptr, mask[0], eroded[0], w);
    for (std::int32_t y = 0; y < h; ++y) {
        const bool hasNext = y + 1 < h;
        std::uint8_t* cur = eroded[y & 1];
        std::uint8_t* next = eroded[(y + 1) & 1];
        if (hasNext) {
            // The next row must be thresholded before it is eroded, and eroded before the current
            // row is dilated. Erosion looks at a row and the one above, dilation at a row and the
            // one below, so the opening does not shift the stars.
            threshold(y + 1, mask[(y + 1) & 1]);
            Morphology::ErodeRow(mask[y & 1], mask[(y + 1) & 1], next, w);
        }
        Morphology::DilateRow(cur, hasNext ? next : nullptr, opened, w);
        labeller.AddRow(opened, w, y);
    }
    // Regions and their run lists are read only after the labeller has been finished.
    labeller.Finish();

    const auto& runs = labeller.Runs();
    const auto& order = labeller.RunOrder();
    const auto& start = labeller.RunStart();
    for (const auto& region : labeller.Regions()) {
        if (region.Area < minArea || region.Area > maxArea) continue;
        // MaxX and MaxY are exclusive. The tile under the box centre supplies one background for
        // the whole region, even if the region spans several tiles: a box from 60 to 70 has its
        // centre at 65 and, with tiles of 64, uses the second column.
        const std::int32_t cx = region.MinX + (region.MaxX - region.MinX) / 2;
        const std::int32_t cy = region.MinY + (region.MaxY - region.MinY) / 2;
        const std::size_t tile = static_cast<std::size_t>(TileOf(cx, ts, cols)) +
                                 static_cast<std::size_t>(cols) * static_cast<std::size_t>(TileOf(cy, ts, rows));
        const double local = background.Medians[tile];

        // The cut-out is the box with this region's pixels minus the local background and zeros
        // elsewhere; only the region's runs carry non-zero values, visited in raster order.
        const auto first = static_cast<std::size_t>(start[static_cast<std::size_t>(region.Label - 1)]);
        const auto last = static_cast<std::size_t>(start[static_cast<std::size_t>(region.Label)]);
        auto forEach = [&](auto&& add) {
            for (std::size_t i = first; i < last; ++i) {
                const auto& run = runs[static_cast<std::size_t>(order[i])];
                const float* row = pixels + static_cast<std::size_t>(run.Y) * uw;
                for (std::int32_t x = run.X0; x < run.X1; ++x) {
                    add(x - region.MinX, run.Y - region.MinY, static_cast<double>(row[x]) - local);
                }
            }
        };
        double flux = 0;
        forEach([&](int, int, double v) { flux += v; });
        // The sum can be zero or negative when the centre tile is brighter than the tile whose
        // threshold the pixels passed. The negated test also drops a NaN sum.
        if (!(flux > 0)) continue;
        const auto m = Moments::MeasureSparse(forEach, region.MaxX - region.MinX, region.MaxY - region.MinY);

        // Any pixel of the box counts, also one of a neighbouring star.
        float peak = -std::numeric_limits<float>::infinity();
        // The peak stays in raw pixel values, without background subtraction, because the
        // saturation level is on that scale. A NaN pixel fails the comparison and leaves the peak
        // as it was.
        for (std::int32_t y = region.MinY; y < region.MaxY; ++y) {
            const float* row = pixels + static_cast<std::size_t>(y) * uw;
            for (std::int32_t x = region.MinX; x < region.MaxX; ++x) peak = row[x] > peak ? row[x] : peak;
        }

        Star star;
        // The moments were measured from the corner of the box, so the corner is added back to get
        // image coordinates.
        star.X = region.MinX + m.X;
        star.Y = region.MinY + m.Y;
        star.Flux = flux;
        star.Major = m.Major;
        star.Minor = m.Minor;
        // 0 for a round star; axes of 4 and 3 give 0.25.
        star.Elongation = 1 - m.Minor / m.Major;
        // Diameter of the circle with the same area: 50 pixels give about 7.98.
        star.Diameter = 2 * std::sqrt(region.Area / std::numbers::pi);
        star.LocalBackground = local;
        star.Saturated = static_cast<double>(peak) > saturationLevel;
        stars.push_back(star);
    }
    return stars;
}

}  // namespace qm
