#include "engine/Stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace qm {

namespace {

// Total order of doubles with NaN below every number and equal to itself.
inline bool Below(double a, double b) { return a < b || (std::isnan(a) && !std::isnan(b)); }

}  // namespace

double Stats::MedianOf3(double a, double b, double c) {
    if (Below(b, a)) std::swap(a, b);
    if (Below(c, b)) b = c;
    return Below(a, b) ? b : a;
}

double Stats::Select(double* values, std::size_t count, std::size_t k) {
    std::ptrdiff_t lo = 0, hi = static_cast<std::ptrdiff_t>(count) - 1;
    const auto target = static_cast<std::ptrdiff_t>(k);
    while (lo < hi) {
        const double pivot = MedianOf3(values[lo], values[lo + (hi - lo) / 2], values[hi]);
        std::ptrdiff_t lt = lo, gt = hi, i = lo;
        while (i <= gt) {
            if (Below(values[i], pivot)) {
                std::swap(values[i++], values[lt++]);
            } else if (Below(pivot, values[i])) {
                std::swap(values[i], values[gt--]);
            } else {
                ++i;
            }
        }
        if (target < lt) {
            hi = lt - 1;
        } else if (target <= gt) {
            break;
        } else {
            lo = gt + 1;
        }
    }
    return values[k];
}

double Stats::Median(double* values, std::size_t count) {
    if (count == 0) return 0;
    const std::size_t k = count / 2;
    const double m = Select(values, count, k);
    if (count % 2 == 1) return m;
    double below = values[0];
    for (std::size_t i = 1; i < k; ++i) {
        if (Below(below, values[i])) below = values[i];
    }
    return (m + below) / 2;
}

double Stats::Median(std::span<const double> values) {
    std::vector<double> copy(values.begin(), values.end());
    return Median(copy.data(), copy.size());
}

float Select::NthElement(std::span<float> values, std::size_t k) {
    // NaN sorts lowest: gather them at the front, then select among the numbers only, where
    // plain comparisons are a strict weak order.
    const auto firstNumber = std::partition(values.begin(), values.end(), [](float v) { return std::isnan(v); });
    const auto nans = static_cast<std::size_t>(firstNumber - values.begin());
    if (k < nans) return std::numeric_limits<float>::quiet_NaN();

    float* v = values.data();
    std::minstd_rand random(12345);  // reseeded per call: the same input always takes the same path
    std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(nans), hi = static_cast<std::ptrdiff_t>(values.size()) - 1;
    const auto target = static_cast<std::ptrdiff_t>(k);
    while (lo < hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo + 1);
        const float pivot = v[lo + static_cast<std::ptrdiff_t>(random() % span)];
        std::ptrdiff_t i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            if (i <= j) std::swap(v[i++], v[j--]);
        }
        if (j >= target) {
            hi = j;
        } else if (target >= i) {
            lo = i;
        } else {
            break;
        }
    }
    return v[k];
}

float Select::Percentile(std::span<float> values, double percent) {
    if (values.empty()) return 0;
    const double last = static_cast<double>(values.size() - 1);
    double x = percent / 100 * last;
    // Out-of-range or NaN percentages clamp to the ends instead of indexing outside the array.
    if (!(x >= 0)) x = 0;
    if (x > last) x = last;
    const auto lo = static_cast<std::size_t>(std::floor(x));
    const auto hi = static_cast<std::size_t>(std::ceil(x));
    const float v = NthElement(values, lo);
    if (lo == hi) return v;
    const float w = NthElement(values, hi);
    return static_cast<float>(v + (static_cast<double>(w) - v) * (x - static_cast<double>(lo)));
}

// ---- Exact radix selection ----

namespace {

// Order-preserving keys: unsigned comparison of keys equals the NaN-lowest order of the values.
// Every NaN maps to 0, below -infinity's key.
inline std::uint32_t FloatKey(float f) {
    const auto b = std::bit_cast<std::uint32_t>(f);
    if ((b & 0x7fffffffu) > 0x7f800000u) return 0;
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}
inline double KeyValue(std::uint32_t k) {
    if (k == 0) return std::numeric_limits<double>::quiet_NaN();
    return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7fffffffu) : ~k);
}
// Deviations are NaN or at least +0, so the bit pattern is already ordered; shift it up by one
// to keep 0 for NaN.
inline std::uint64_t DeviationKey(double d) {
    return std::isnan(d) ? 0 : std::bit_cast<std::uint64_t>(d) + 1;
}
inline double DeviationValue(std::uint64_t k) {
    return k == 0 ? std::numeric_limits<double>::quiet_NaN() : std::bit_cast<double>(k - 1);
}

constexpr int kRadixBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kRadixBits;
constexpr std::size_t kSmall = 64;

// Keys of ranks k0 and k1 (k1 == k0 or k0 + 1) of keys[0, n). Each round histograms the 11 highest
// bits in which the remaining keys differ and keeps only the bucket holding the ranks, so a
// round costs two linear passes and at most 64 / 11 rounds are needed.
template <class K>
std::pair<K, K> SelectPair(K* keys, std::size_t n, std::size_t k0, std::size_t k1, std::vector<std::uint32_t>& hist) {
    hist.resize(4 * kBuckets);
    for (;;) {
        if (n <= kSmall) {
            std::sort(keys, keys + n);
            return {keys[k0], keys[k1]};
        }
        K mn = keys[0], mx = keys[0];
        for (std::size_t i = 1; i < n; ++i) {
            mn = std::min(mn, keys[i]);
            mx = std::max(mx, keys[i]);
        }
        if (mn == mx) return {mn, mn};
        const int width = std::bit_width(static_cast<K>(mn ^ mx));
        const int shift = std::max(0, width - kRadixBits);
        const K base = mn >> shift;

        // Four interleaved histograms so runs of equal keys do not stall on one counter.
        std::uint32_t* h = hist.data();
        std::fill(h, h + 4 * kBuckets, 0u);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++h[static_cast<std::size_t>((keys[i] >> shift) - base)];
            ++h[kBuckets + static_cast<std::size_t>((keys[i + 1] >> shift) - base)];
            ++h[2 * kBuckets + static_cast<std::size_t>((keys[i + 2] >> shift) - base)];
            ++h[3 * kBuckets + static_cast<std::size_t>((keys[i + 3] >> shift) - base)];
        }
        for (; i < n; ++i) ++h[static_cast<std::size_t>((keys[i] >> shift) - base)];

        std::size_t below = 0, b0 = 0;
        for (;; ++b0) {
            const std::size_t c = h[b0] + h[kBuckets + b0] + h[2 * kBuckets + b0] + h[3 * kBuckets + b0];
            if (below + c > k0) {
                if (below + c > k1) break;
                // k1 is the first rank of a later bucket and k0 the last of this one.
                K top = mn, next = mx;
                const std::size_t b1 = [&] {
                    std::size_t b = b0 + 1;
                    while (h[b] + h[kBuckets + b] + h[2 * kBuckets + b] + h[3 * kBuckets + b] == 0) ++b;
                    return b;
                }();
                for (std::size_t j = 0; j < n; ++j) {
                    const auto b = static_cast<std::size_t>((keys[j] >> shift) - base);
                    if (b == b0) top = std::max(top, keys[j]);
                    if (b == b1) next = std::min(next, keys[j]);
                }
                return {top, next};
            }
            below += c;
        }

        std::size_t m = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const K key = keys[j];
            keys[m] = key;
            m += static_cast<std::size_t>((key >> shift) - base) == b0;
        }
        n = m;
        k0 -= below;
        k1 -= below;
    }
}

template <class K>
double MedianFromPair(K* keys, std::size_t n, std::vector<std::uint32_t>& hist, double (*value)(K)) {
    if (n == 0) return 0;
    const std::size_t k = n / 2;
    if (n % 2 == 1) return value(SelectPair(keys, n, k, k, hist).first);
    const auto [below, at] = SelectPair(keys, n, k - 1, k, hist);
    return (value(at) + value(below)) / 2;
}

}  // namespace

double RadixMedian::OfFloats(const float* first, std::size_t width, std::size_t height, std::size_t stride,
                             RadixScratch& scratch) {
    const std::size_t n = width * height;
    scratch.Keys32.resize(n);
    std::uint32_t* keys = scratch.Keys32.data();
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = first + y * stride;
        std::uint32_t* out = keys + y * width;
        for (std::size_t x = 0; x < width; ++x) out[x] = FloatKey(row[x]);
    }
    return MedianFromPair<std::uint32_t>(keys, n, scratch.Histogram, &KeyValue);
}

double RadixMedian::OfDeviations(const float* first, std::size_t width, std::size_t height, std::size_t stride,
                                 double centre, RadixScratch& scratch) {
    const std::size_t n = width * height;
    scratch.Keys64.resize(n);
    std::uint64_t* keys = scratch.Keys64.data();
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = first + y * stride;
        std::uint64_t* out = keys + y * width;
        for (std::size_t x = 0; x < width; ++x) out[x] = DeviationKey(std::fabs(static_cast<double>(row[x]) - centre));
    }
    return MedianFromPair<std::uint64_t>(keys, n, scratch.Histogram, &DeviationValue);
}

}  // namespace qm
