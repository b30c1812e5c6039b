#pragma once
// Medians and percentiles without sorting. NaN orders below every number (BITPIX -32 frames
// carry NaN blanks), so every selection behaves as "sort with NaN lowest, take the k-th".
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm {

// Medians and order statistics of doubles by quickselect.
class Stats {
public:
    // Median of the first `count` values, reordering them; 0 when count is 0.
    // Even counts give the mean of the two middle values.
    static double Median(double* values, std::size_t count);
    // Median of a copy of the sequence; 0 when empty.
    static double Median(std::span<const double> values);
    // k-th smallest (0-based) of the first `count` values; afterwards nothing before k is above
    // it and nothing after k is below it. k must be below count.
    static double Select(double* values, std::size_t count, std::size_t k);
    // Middle one of three values.
    static double MedianOf3(double a, double b, double c);
};

// Percentiles of 32-bit floats by quickselect.
class Select {
public:
    // percent in [0, 100], linear interpolation between neighbouring ranks, reordering the
    // values; 0 when empty.
    static float Percentile(std::span<float> values, double percent);
    // k-th smallest (0-based), reordering the values. k must be below values.size().
    static float NthElement(std::span<float> values, std::size_t k);
};

// Scratch of the exact radix selection below; reused across calls so nothing is allocated per tile.
struct RadixScratch {
    std::vector<std::uint32_t> Keys32;
    std::vector<std::uint64_t> Keys64;
    std::vector<std::uint32_t> Histogram;
};

// Exact medians by radix selection over order-preserving integer keys: the same value
// Stats::Median gives on the data converted to double, in a few linear passes instead of a
// quickselect. Used for the per-tile background statistics.
class RadixMedian {
public:
    // Median of float values read through a strided 2-D window (rows of `width` values,
    // `stride` apart). Returns 0 for an empty window.
    static double OfFloats(const float* first, std::size_t width, std::size_t height, std::size_t stride,
                           RadixScratch& scratch);
    // Median of |v - centre| over the same window, deviations taken in double.
    static double OfDeviations(const float* first, std::size_t width, std::size_t height, std::size_t stride,
                               double centre, RadixScratch& scratch);
};

}  // namespace qm
