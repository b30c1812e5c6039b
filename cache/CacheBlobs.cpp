// The two byte encodings of a cache row: the star list and the background map.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "cache/ScanCache.h"

namespace qm {

namespace {

// Packs a star list or a background grid into bytes and unpacks it again, with integers and floats
// stored least significant byte first so that a blob reads the same on any host. A star blob is a
// 4-byte count followed by fixed-size records; a grid blob is rows, columns and then the values.
// The blobs carry no version or field names, so each writer and its reader must change together.
// The readers check the header against the real length before allocating, and return nullopt when
// it does not fit.
constexpr std::size_t kStarRecord = 45;
// 11 floats of 4 bytes fill offsets 0 to 43, and the saturation flag is the byte at 44, which
// makes the 45 of kStarRecord.
constexpr std::size_t kStarFloats = 11;

// The float helpers and the memcpy paths for grids copy raw bit patterns, so they depend on this
// exact format.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// Shifting instead of copying memory fixes the byte order whatever the host: 258 is written as 2,
// 1, 0, 0.
void PutU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t GetU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void PutI32(std::uint8_t* out, std::int32_t v) { PutU32(out, static_cast<std::uint32_t>(v)); }
std::int32_t GetI32(const std::uint8_t* in) { return static_cast<std::int32_t>(GetU32(in)); }

void PutF32(std::uint8_t* out, float v) { PutU32(out, std::bit_cast<std::uint32_t>(v)); }
float GetF32(const std::uint8_t* in) { return std::bit_cast<float>(GetU32(in)); }

// Round to nearest float; beyond the float range a finite double becomes an infinity (the
// plain conversion is undefined there).
float ToFloat32(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // NaN and the infinities skip this branch and convert as they are. A finite value just above
    // the float maximum still rounds down to it; only from the halfway point on does it become
    // infinite.
    if (std::isfinite(v) && std::fabs(v) > kMax) {
        // Halfway between FLT_MAX and 2^128 ties to the even neighbour, which is infinity.
        const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
        const float limit = std::fabs(v) >= halfway ? std::numeric_limits<float>::infinity()
                                                    : std::numeric_limits<float>::max();
        return v < 0 ? -limit : limit;
    }
    return static_cast<float>(v);
}

}  // namespace

std::vector<std::uint8_t> ScanCache::WriteStars(const std::vector<Star>& stars) {
    // Indices are sorted rather than stars, so the caller's list is untouched and no records are
    // moved. A list within the limit keeps its own order.
    std::vector<std::size_t> order(stars.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (stars.size() > MaxStoredStars) {
        // Brightest first; equal fluxes keep list order; NaN flux after everything else.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const double fa = stars[a].Flux, fb = stars[b].Flux;
            // A NaN never comes before anything, two NaNs count as equal, and a number comes
            // before a NaN, which keeps the ordering consistent as the sort requires. Fluxes 5,
            // NaN, 9 give the order 2, 0, 1.
            if (std::isnan(fa)) return false;
            return std::isnan(fb) || fa > fb;
        });
        order.resize(MaxStoredStars);
    }

    std::vector<std::uint8_t> blob(4 + kStarRecord * order.size());
    PutI32(blob.data(), static_cast<std::int32_t>(order.size()));
    std::uint8_t* out = blob.data() + 4;
    for (std::size_t i : order) {
        const Star& s = stars[i];
        const double values[kStarFloats] = {s.X,        s.Y,        s.Flux,           s.Major,
                                            s.Minor,    s.Elongation, s.Diameter,     s.LocalBackground,
                                            s.Ellipticity, s.Angle, s.AdaptiveFwhm};
        // Values are narrowed from double to float here, so a star read back can differ slightly
        // from the one written.
        for (std::size_t k = 0; k < kStarFloats; ++k) PutF32(out + 4 * k, ToFloat32(values[k]));
        out[44] = s.Saturated ? 1 : 0;
        out += kStarRecord;
    }
    return blob;
}

std::optional<std::vector<Star>> ScanCache::ReadStars(std::span<const std::uint8_t> blob) {
    // Check the count against the bytes that are really there before allocating anything:
    // a damaged count must not turn into a huge allocation.
    if (blob.size() < 4) return std::nullopt;
    const std::int32_t count = GetI32(blob.data());
    // Dividing the length avoids an overflow that multiplying the count could cause. A blob of 94
    // bytes has room for (94 - 4) / 45 = 2 records, so a count of 3 is refused; extra bytes at the
    // end are accepted.
    if (count < 0 || static_cast<std::size_t>(count) > (blob.size() - 4) / kStarRecord) return std::nullopt;

    std::vector<Star> stars(static_cast<std::size_t>(count));
    const std::uint8_t* in = blob.data() + 4;
    for (Star& s : stars) {
        // Must name the fields in the same order as the values array in WriteStars, since position
        // is all that links them.
        double* members[kStarFloats] = {&s.X,     &s.Y,        &s.Flux,     &s.Major,          &s.Minor,       &s.Elongation,
                                        &s.Diameter, &s.LocalBackground, &s.Ellipticity, &s.Angle, &s.AdaptiveFwhm};
        for (std::size_t k = 0; k < kStarFloats; ++k) *members[k] = GetF32(in + 4 * k);
        s.Saturated = in[44] != 0;
        in += kStarRecord;
    }
    return stars;
}

std::vector<std::uint8_t> ScanCache::WriteGrid(const Grid& grid) {
    std::vector<std::uint8_t> blob(8 + 4 * grid.Values.size());
    PutI32(blob.data(), grid.Rows);
    PutI32(blob.data() + 4, grid.Columns);
    if constexpr (std::endian::native == std::endian::little) {
        // On a little-endian host the floats in memory already have the stored layout. The empty
        // case is skipped because data() may then be null, which memcpy does not allow even for
        // zero bytes.
        if (!grid.Values.empty()) std::memcpy(blob.data() + 8, grid.Values.data(), 4 * grid.Values.size());
    } else {
        for (std::size_t i = 0; i < grid.Values.size(); ++i) PutF32(blob.data() + 8 + 4 * i, grid.Values[i]);
    }
    return blob;
}

std::optional<Grid> ScanCache::ReadGrid(std::span<const std::uint8_t> blob) {
    if (blob.size() < 8) return std::nullopt;
    const std::int32_t rows = GetI32(blob.data());
    const std::int32_t columns = GetI32(blob.data() + 4);
    if (rows < 0 || columns < 0) return std::nullopt;
    const std::int64_t count = static_cast<std::int64_t>(rows) * columns;  // cannot overflow 64 bits
    if (count > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    // A 3 by 4 grid holds 12 values and needs at least 8 + 48 = 56 bytes. The length was checked
    // to be 8 or more above, so the subtraction cannot wrap round.
    if (static_cast<std::uint64_t>(count) > (blob.size() - 8) / 4) return std::nullopt;

    std::vector<float> values(static_cast<std::size_t>(count));
    if constexpr (std::endian::native == std::endian::little) {
        if (count > 0) std::memcpy(values.data(), blob.data() + 8, 4 * values.size());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = GetF32(blob.data() + 8 + 4 * i);
    }
    return Grid::FromArray(std::move(values), rows, columns);
}

}  // namespace qm
