#include "engine/Stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <optional>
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


namespace {

// Four lanes of SSE-sized vectors through GCC's vector extensions, so the filtering passes run
// four pixels per instruction at the project's -O2.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using L2 = std::int64_t __attribute__((vector_size(16)));

using S8 = std::int16_t __attribute__((vector_size(16)));
inline bool Any(S8 mask) {
    const auto w = std::bit_cast<L2>(mask);
    return (w[0] | w[1]) != 0;
}

// Lanes 0-3 and 4-7 of a 16-bit mask as 32-bit masks.
inline I4 Low4(S8 m) {
#if defined(__SSE2__)
    const auto w = std::bit_cast<__m128i>(m);
    return std::bit_cast<I4>(_mm_unpacklo_epi16(w, w));
#else
    return I4{m[0], m[1], m[2], m[3]};
#endif
}
inline I4 High4(S8 m) {
#if defined(__SSE2__)
    const auto w = std::bit_cast<__m128i>(m);
    return std::bit_cast<I4>(_mm_unpackhi_epi16(w, w));
#else
    return I4{m[4], m[5], m[6], m[7]};
#endif
}

// Bin numbers of eight pixels (at most 2049, so they fit 16 bits) as one vector.
inline S8 Pack(I4 a, I4 b) {
#if defined(__SSE2__)
    return std::bit_cast<S8>(_mm_packs_epi32(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b)));
#else
    return S8{static_cast<std::int16_t>(a[0]), static_cast<std::int16_t>(a[1]), static_cast<std::int16_t>(a[2]),
              static_cast<std::int16_t>(a[3]), static_cast<std::int16_t>(b[0]), static_cast<std::int16_t>(b[1]),
              static_cast<std::int16_t>(b[2]), static_cast<std::int16_t>(b[3])};
#endif
}

// Linear bins over a value window in single precision: bin 0 takes everything below and NaN (the
// lowest value), bin N + 1 everything above. Rounded subtraction and multiplication by a positive
// scale are monotone, so bins never reorder values; every pass uses this one function.
struct WindowBins {
    static constexpr int kCount = 2048;
    float Lo = 0, Scale = 1;
    double Width = 1, Slop = 0;  // bin width and rounding allowance, value units

    I4 Of(F4 v) const {
        F4 x = (v - Lo) * Scale;
        x = x >= 0.0f ? x : F4{} - 1.0f;  // NaN fails the test
        x = x < static_cast<float>(kCount) ? x : F4{} + static_cast<float>(kCount);
        return __builtin_convertvector(x, I4) + 1;
    }
    int Of(float v) const { return Of(F4{v, v, v, v})[0]; }
    // Bounds that hold every value of bin j, 1 to kCount.
    double Low(int j) const { return Lo + (j - 1) * Width - Slop; }
    double High(int j) const { return Lo + j * Width + Slop; }
    double Top() const { return Lo + kCount * Width; }
};

struct DeviationRange {
    double Min = 0, Max = 0;
};

// Widened past the rounding of |v - m| in double.
DeviationRange Widen(double lo, double hi) {
    return {std::max(0.0, lo * (1 - 1e-12) - 1e-300), hi * (1 + 1e-12) + 1e-300};
}

// Finest step 2^-q (q up to kMaxQuantum) of which every value is a whole multiple: 0 for integer
// data, 2 for 2x2-binned integers; -1 when there is none.
constexpr int kMaxQuantum = 4;
int QuantumOf(float v, int q) {
    for (; q <= kMaxQuantum; ++q) {
        const float f = v * static_cast<float>(1 << q);  // exact: a power of two only moves the exponent
        // From 2^23 on every float is whole; below, a round trip through an integer tells.
        if (!(std::fabs(f) < 8388608.0f) || f == static_cast<float>(static_cast<std::int32_t>(f))) return q;
    }
    return -1;
}

// Counts every value of the window into slots: 0 below the window (and NaN, the lowest), 1 to
// `bins` for the values offset + 1 to offset + bins in units of 2^-q, bins + 1 above; the counts of
// two alternating counter sets, `bins` + 2 each, end up summed in the first. True when a value
// inside the window is not a whole number of units. v x 2^q is exact (it may only overflow to
// infinity, which is above the window), and the clamp to whole bounds keeps every value inside
// the window as it is.
template <bool kScaled>
bool CountSlots(const float* first, std::size_t width, std::size_t height, std::size_t stride, int q,
                std::int32_t offset, int bins, std::uint32_t* h0, std::int16_t* slot) {
    const std::size_t slots = static_cast<std::size_t>(bins) + 2;
    std::uint32_t* h1 = h0 + slots;
    const F4 scale4 = F4{} + std::ldexp(1.0f, q);
    const F4 low4 = F4{} + static_cast<float>(offset), high4 = F4{} + static_cast<float>(offset + bins + 1);
    const I4 offset4 = I4{} + offset;
    I4 off{};
    auto slotsOf = [&](F4 v) {
        F4 u = v;
        if constexpr (kScaled) u *= scale4;
        u = u > low4 ? u : low4;  // NaN fails the test
        u = u < high4 ? u : high4;
        const I4 i = __builtin_convertvector(u, I4);
        off |= __builtin_convertvector(i, F4) != u;  // a fraction inside the window
        return i - offset4;
    };
    // Per row: the slots of all pixels in packed vector code first, then the counting, which
    // alternates between two counter sets against stalls on runs of equal values.
    const std::size_t full = width & ~std::size_t{7};
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = first + y * stride;
        // A tile's rows lie a frame width apart, beyond what the hardware fetches ahead.
        if (y + 1 < height) {
            for (std::size_t x = 0; x < width; x += 16) __builtin_prefetch(row + stride + x);
        }
        for (std::size_t x = 0; x < full; x += 8) {
            F4 a, b;
            std::memcpy(&a, row + x, sizeof a);
            std::memcpy(&b, row + x + 4, sizeof b);
            const S8 packed = Pack(slotsOf(a), slotsOf(b));
            std::memcpy(slot + x, &packed, sizeof packed);
        }
        for (std::size_t x = full; x < width; ++x) slot[x] = static_cast<std::int16_t>(slotsOf(F4{} + row[x])[0]);
        std::size_t x = 0;
        for (; x + 8 <= width; x += 8) {
            ++h0[slot[x]];
            ++h1[slot[x + 1]];
            ++h0[slot[x + 2]];
            ++h1[slot[x + 3]];
            ++h0[slot[x + 4]];
            ++h1[slot[x + 5]];
            ++h0[slot[x + 6]];
            ++h1[slot[x + 7]];
        }
        for (; x < width; ++x) ++h0[slot[x]];
    }
    for (std::size_t j = 0; j < slots; ++j) h0[j] += h1[j];
    return (off[0] | off[1] | off[2] | off[3]) != 0;
}

// Median and MAD of data that are whole multiples of 2^-q (camera integers, binned integers), in
// one pass over the pixels: a histogram with one bin per possible value over a window around the
// sampled median gives both the median's ranks and, walking outwards from it, the deviations'
// ranks, all exactly. None when a value inside the window is not such a multiple, or when a rank
// lies outside the window; the caller then takes the general path.
std::optional<RadixMedian::Spread> QuantisedSpread(const float* first, std::size_t width, std::size_t height,
                                                   std::size_t stride, int q, double centre,
                                                   std::vector<std::uint32_t>& hist,
                                                   std::vector<std::int16_t>& rowSlots) {
    constexpr int kBins = 2048;
    constexpr std::size_t kSlots = kBins + 2;
    // Units of 2^-q. The window's values must be exact integers in single precision.
    const double units = std::ldexp(centre, q);
    if (!(std::fabs(units) < double(1 << 23))) return std::nullopt;
    const auto base = static_cast<std::int32_t>(std::floor(units)) - kBins / 2;  // value of bin 1, in units

    hist.assign(2 * kSlots, 0u);
    std::uint32_t* h0 = hist.data();
    rowSlots.resize(width + 1);
    const bool offGrid = q == 0 ? CountSlots<false>(first, width, height, stride, 0, base - 1, kBins, h0, rowSlots.data())
                                : CountSlots<true>(first, width, height, stride, q, base - 1, kBins, h0, rowSlots.data());
    if (offGrid) return std::nullopt;
    // NaN shares slot 0 with the values below the window, so only a tile with something there
    // needs its NaN counted.
    std::size_t nans = 0;
    if (h0[0] > 0) {
        for (std::size_t y = 0; y < height; ++y) {
            const float* row = first + y * stride;
            for (std::size_t x = 0; x < width; ++x) nans += static_cast<std::size_t>(std::isnan(row[x]));
        }
    }

    const std::size_t n = width * height, k = n / 2;
    const std::size_t kLo = n % 2 == 1 ? k : k - 1, kHi = k;
    int jLo = -1, jHi = -1;
    std::size_t cum = 0;
    for (std::size_t j = 0; j < kSlots && jHi < 0; ++j) {
        if (jLo < 0 && cum + h0[j] > kLo) jLo = static_cast<int>(j);
        if (cum + h0[j] > kHi) jHi = static_cast<int>(j);
        cum += h0[j];
    }
    if (jLo <= 0 || jHi > kBins) return std::nullopt;  // NaN or outside the window
    // Unit counts of the middle ranks; values are exact in double.
    const std::int64_t uLo = base + jLo - 1, uHi = base + jHi - 1;
    RadixMedian::Spread out;
    const double a = std::ldexp(static_cast<double>(uLo), -q), b = std::ldexp(static_cast<double>(uHi), -q);
    out.Median = n % 2 == 1 ? a : (b + a) / 2;

    // Deviations in half units: t = |2u - twice the median|, exact. NaN deviations are the lowest
    // ranks; the median lies above every NaN here, so kLo >= nans.
    const std::int64_t twice = n % 2 == 1 ? 2 * uLo : uLo + uHi;
    const std::size_t rLo = kLo - nans, rHi = kHi - nans;
    // Left walks down from the last bin not above the median, right up from the next one.
    int left = jLo, right = jLo + 1;
    while (right <= kBins && 2 * (base + right - 1) <= twice) left = right++;
    std::size_t below = 0;
    std::int64_t tLo = -1, tHi = -1;
    while (tHi < 0) {
        if (left < 1 || right > kBins) return std::nullopt;  // the walk left the window
        const std::int64_t tl = twice - 2 * (base + left - 1), tr = 2 * (base + right - 1) - twice;
        const std::int64_t t = std::min(tl, tr);
        std::size_t c = 0;
        if (tl == t) c += h0[left--];
        if (tr == t) c += h0[right++];
        if (tLo < 0 && below + c > rLo) tLo = t;
        if (below + c > rHi) tHi = t;
        below += c;
    }
    const double da = std::ldexp(static_cast<double>(tLo), -q - 1), db = std::ldexp(static_cast<double>(tHi), -q - 1);
    out.Mad = n % 2 == 1 ? da : (db + da) / 2;
    return out;
}

}  // namespace

RadixMedian::Spread RadixMedian::MedianAndMad(const float* first, std::size_t width, std::size_t height,
                                              std::size_t stride, RadixScratch& scratch) {
    auto exact = [&] {
        Spread s;
        s.Median = OfFloats(first, width, height, stride, scratch);
        s.Mad = OfDeviations(first, width, height, stride, s.Median, scratch);
        return s;
    };
    const std::size_t n = width * height;
    if (n < 4096) return exact();

    // A sparse grid of samples only places the window; the ranks are always counted exactly.
    auto& sample = scratch.Sample;
    sample.clear();
    int quantum = 0;  // every sample a multiple of 2^-quantum; -1: none
    const std::size_t sy = std::max<std::size_t>(1, height / 32), sx = std::max<std::size_t>(1, width / 32);
    for (std::size_t y = sy / 2; y < height; y += sy) {
        for (std::size_t x = sx / 2; x < width; x += sx) {
            const float v = first[y * stride + x];
            if (!std::isfinite(v)) continue;  // NaN and infinities land in the end bins anyway
            sample.push_back(FloatKey(v));
            if (quantum >= 0) quantum = QuantumOf(v, quantum);
        }
    }
    if (sample.size() < 16) return exact();
    if (quantum >= 0) {
        // The window is wide: every fourth sample places it well enough.
        auto& coarse = scratch.Keys32;
        coarse.clear();
        for (std::size_t i = 0; i < sample.size(); i += 4) coarse.push_back(sample[i]);
        const auto mid = coarse.begin() + static_cast<std::ptrdiff_t>(coarse.size() / 2);
        std::nth_element(coarse.begin(), mid, coarse.end());
        if (auto spread = QuantisedSpread(first, width, height, stride, quantum, KeyValue(*mid), scratch.Bins,
                                           scratch.PixelBins))
            return *spread;
    }
    const bool integral = quantum == 0;  // integer data fill a bin with one repeated value: see below
    const std::size_t s10 = sample.size() / 10, s90 = sample.size() - 1 - sample.size() / 10;
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(s10), sample.end());
    const double q10 = KeyValue(sample[s10]);  // read before the next selection moves it
    std::nth_element(sample.begin() + static_cast<std::ptrdiff_t>(s10) + 1, sample.begin() + static_cast<std::ptrdiff_t>(s90), sample.end());
    const double q90 = KeyValue(sample[s90]);
    if (!std::isfinite(q10) || !std::isfinite(q90)) return exact();
    const double span = q90 - q10;
    const double pad = span > 0 ? span / 4 : std::max(std::fabs(q10) * 1e-4, 1e-20);
    WindowBins bins;
    bins.Lo = static_cast<float>(q10 - pad);
    bins.Scale = static_cast<float>(WindowBins::kCount / (q90 + pad - bins.Lo));
    // A window down among subnormal floats would lose the relative precision the bin bounds rely on.
    if (!std::isfinite(bins.Scale) || !(bins.Scale > 0) || !std::isfinite(bins.Lo) || !(q90 + pad - bins.Lo >= 1e-30)) {
        return exact();
    }
    bins.Width = 1.0 / bins.Scale;
    // Single-precision rounding of (v - Lo) * Scale moves a bin edge by a few float ulps of the
    // values involved; allow far more.
    bins.Slop = 1e-5 * (std::fabs(static_cast<double>(bins.Lo)) + std::fabs(bins.Top())) + 1e-3 * bins.Width;

    // Pass 1: histogram, keeping every pixel's bin so the later passes only compare bin numbers.
    // Counting alternates between two counter sets against stalls on runs of equal values.
    constexpr std::size_t kSlots = WindowBins::kCount + 2;
    auto& hist = scratch.Bins;
    hist.assign(2 * kSlots, 0u);
    std::uint32_t* h0 = hist.data();
    std::uint32_t* h1 = h0 + kSlots;
    scratch.PixelBins.resize(n);
    std::int16_t* pixelBins = scratch.PixelBins.data();
    const std::size_t full = width & ~std::size_t{7};
    std::size_t nans = 0;
    I4 nanLanes{};  // -1 per NaN
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = first + y * stride;
        std::int16_t* out = pixelBins + y * width;
        for (std::size_t x = 0; x < full; x += 8) {
            F4 a, b;
            std::memcpy(&a, row + x, sizeof a);
            std::memcpy(&b, row + x + 4, sizeof b);
            nanLanes += (a != a) + (b != b);
            const I4 ja = bins.Of(a), jb = bins.Of(b);
            ++h0[ja[0]];
            ++h1[ja[1]];
            ++h0[ja[2]];
            ++h1[ja[3]];
            ++h0[jb[0]];
            ++h1[jb[1]];
            ++h0[jb[2]];
            ++h1[jb[3]];
            const S8 packed = Pack(ja, jb);
            std::memcpy(out + x, &packed, sizeof packed);
        }
        for (std::size_t x = full; x < width; ++x) {
            nans += static_cast<std::size_t>(std::isnan(row[x]));
            const int j = bins.Of(row[x]);
            ++h0[j];
            out[x] = static_cast<std::int16_t>(j);
        }
    }
    nans += static_cast<std::size_t>(-(nanLanes[0] + nanLanes[1] + nanLanes[2] + nanLanes[3]));
    for (std::size_t j = 0; j < kSlots; ++j) h0[j] += h1[j];

    // Visits the pixels whose bin passes inside(S8 bins) eight at a time and hands each such group
    // to group(row, x, mask); the rest of a row goes to single(row, x, bin) one by one.
    auto scan = [&](auto&& inside, auto&& group, auto&& single) {
        for (std::size_t y = 0; y < height; ++y) {
            const float* row = first + y * stride;
            const std::int16_t* b = pixelBins + y * width;
            for (std::size_t x = 0; x < full; x += 8) {
                S8 j;
                std::memcpy(&j, b + x, sizeof j);
                const S8 mask = inside(j);
                if (Any(mask)) group(row + x, mask);
            }
            for (std::size_t x = full; x < width; ++x) single(row[x], b[x]);
        }
    };

    // Least and greatest value in each of two runs of bins, without a branch per pixel. A run
    // whose least and greatest agree holds a single repeated value, as integer data do, and then
    // needs no per-pixel work at all.
    struct Extent {
        float Min = std::numeric_limits<float>::infinity(), Max = -std::numeric_limits<float>::infinity();
        bool Single() const { return Min == Max; }
    };
    auto extents = [&](int aLo, int aHi, int bLo, int bHi) {
        const float inf = std::numeric_limits<float>::infinity();
        F4 minA = F4{} + inf, maxA = F4{} - inf, minB = minA, maxB = maxA;
        const S8 al = S8{} + static_cast<std::int16_t>(aLo), ah = S8{} + static_cast<std::int16_t>(aHi);
        const S8 bl = S8{} + static_cast<std::int16_t>(bLo), bh = S8{} + static_cast<std::int16_t>(bHi);
        auto fold = [](F4& mn, F4& mx, F4 v, I4 in) {
            mn = in != 0 ? (v < mn ? v : mn) : mn;
            mx = in != 0 ? (v > mx ? v : mx) : mx;
        };
        Extent a, b;
        const bool two = bLo != aLo || bHi != aHi;
        for (std::size_t y = 0; y < height; ++y) {
            const float* row = first + y * stride;
            const std::int16_t* bin = pixelBins + y * width;
            for (std::size_t x = 0; x < full; x += 8) {
                S8 j;
                std::memcpy(&j, bin + x, sizeof j);
                F4 v0, v1;
                std::memcpy(&v0, row + x, sizeof v0);
                std::memcpy(&v1, row + x + 4, sizeof v1);
                const S8 inA = (j >= al) & (j <= ah), inB = (j >= bl) & (j <= bh);
                fold(minA, maxA, v0, Low4(inA));
                fold(minA, maxA, v1, High4(inA));
                if (two) {
                    fold(minB, maxB, v0, Low4(inB));
                    fold(minB, maxB, v1, High4(inB));
                }
            }
            for (std::size_t x = full; x < width; ++x) {
                const int j = bin[x];
                if (j >= aLo && j <= aHi) a.Min = std::min(a.Min, row[x]), a.Max = std::max(a.Max, row[x]);
                if (j >= bLo && j <= bHi) b.Min = std::min(b.Min, row[x]), b.Max = std::max(b.Max, row[x]);
            }
        }
        for (int i = 0; i < 4; ++i) {
            a.Min = std::min(a.Min, minA[i]);
            a.Max = std::max(a.Max, maxA[i]);
            b.Min = std::min(b.Min, minB[i]);
            b.Max = std::max(b.Max, maxB[i]);
        }
        return std::pair{a, two ? b : a};
    };

    const std::size_t k = n / 2;
    const std::size_t kLo = n % 2 == 1 ? k : k - 1, kHi = k;
    std::size_t belowLo = 0, cum = 0;
    int jLo = -1, jHi = -1;
    for (std::size_t j = 0; j < kSlots && jHi < 0; ++j) {
        if (jLo < 0 && cum + h0[j] > kLo) {
            jLo = static_cast<int>(j);
            belowLo = cum;
        }
        if (cum + h0[j] > kHi) jHi = static_cast<int>(j);
        cum += h0[j];
    }
    if (jLo <= 0 || jHi > WindowBins::kCount) return exact();

    // Pass 2: the values of the median's ranks. When they sit in two bins, the lower rank is the
    // greatest of its bin and the upper the least of its; a bin of one repeated value gives both.
    Spread out;
    bool found = false;
    if (integral || jLo != jHi) {
        const auto [lower, upper] = extents(jLo, jLo, jHi, jHi);
        if (jLo != jHi || lower.Single()) {
            const double a = jLo != jHi ? lower.Max : lower.Min, b = jLo != jHi ? upper.Min : lower.Min;
            out.Median = n % 2 == 1 ? a : (b + a) / 2;
            found = true;
        }
    }
    // Otherwise collect the bin's values. Within a group, stores are unconditional and the cursor
    // moves only past keepers.
    if (!found) {
    auto& keepBuffer = scratch.Keys32;
    keepBuffer.resize(n + 8);
    std::uint32_t* keep = keepBuffer.data();
    std::size_t kept = 0;
    const S8 lo8 = S8{} + static_cast<std::int16_t>(jLo), hi8 = S8{} + static_cast<std::int16_t>(jHi);
    scan([&](S8 j) { return (j >= lo8) & (j <= hi8); },
         [&](const float* v, S8 mask) {
             for (int i = 0; i < 8; ++i) {
                 keep[kept] = FloatKey(v[i]);
                 kept -= static_cast<std::size_t>(static_cast<std::int64_t>(mask[i]));
             }
         },
         [&](float v, std::int16_t j) {
             keep[kept] = FloatKey(v);
             kept += static_cast<std::size_t>(j >= jLo && j <= jHi);
         });
    if (kept != cum - belowLo) return exact();  // cannot happen: both passes bin alike
    const auto [a, b] = SelectPair(keep, kept, kLo - belowLo, kHi - belowLo, scratch.Histogram);
    out.Median = n % 2 == 1 ? KeyValue(a) : (KeyValue(b) + KeyValue(a)) / 2;
    }
    const double m = out.Median;

    // NaN deviations are the lowest; with one among the middle ranks the MAD is NaN.
    if (std::isnan(m) || kLo < nans) {
        out.Mad = std::numeric_limits<double>::quiet_NaN();
        return out;
    }
    const std::size_t rLo = kLo - nans, rHi = kHi - nans;

    // Deviation ranges of the bins. Walking outwards from m's bin visits them nearly in order;
    // the bounds below stay valid whatever the order, it only affects how tight they are.
    const int last = WindowBins::kCount + 1;
    auto range = [&](int j) -> DeviationRange {
        const double inf = std::numeric_limits<double>::infinity();
        if (j == 0) return Widen(std::max(0.0, m - (bins.Lo + bins.Slop)), inf);
        if (j == last) return Widen(std::max(0.0, (bins.Top() - bins.Slop) - m), inf);
        const double lo = bins.Low(j), hi = bins.High(j);
        if (hi <= m) return Widen(m - hi, m - lo);
        if (lo >= m) return Widen(lo - m, hi - m);
        return Widen(0, std::max(m - lo, hi - m));
    };
    auto count = [&](int j) -> std::size_t { return j == 0 ? h0[0] - nans : h0[j]; };
    const int jm = std::clamp(bins.Of(static_cast<float>(m)), 0, last);

    // dHigh: at least rHi + 1 deviations are not above it (the largest bound of the bins taken).
    double dHigh = range(jm).Max;
    {
        std::size_t total = count(jm);
        int l = jm - 1, r = jm + 1;
        while (total < rHi + 1 && (l >= 0 || r <= last)) {
            const bool takeLeft = l >= 0 && (r > last || range(l).Max <= range(r).Max);
            const int j = takeLeft ? l-- : r++;
            total += count(j);
            dHigh = std::max(dHigh, range(j).Max);
        }
    }
    // dLow: at most rLo deviations are below it (the smallest bound of the bins not taken).
    double dLow;
    {
        std::size_t total = 0;
        int l = jm, r = jm + 1;  // jm is taken first
        bool middle = true;
        while (l >= 0 || r <= last) {
            const bool takeLeft = middle || (l >= 0 && (r > last || range(l).Min <= range(r).Min));
            const int j = takeLeft ? l : r;
            if (total + count(j) > rLo) break;
            total += count(j);
            takeLeft ? --l : ++r;
            middle = false;
        }
        dLow = std::numeric_limits<double>::infinity();
        for (int j = l; j >= 0; --j) dLow = std::min(dLow, range(j).Min);
        for (int j = r; j <= last; ++j) dLow = std::min(dLow, range(j).Min);
        if (middle) dLow = 0;
    }
    if (!std::isfinite(dHigh)) return exact();

    // Bins wholly below dLow are counted from the histogram, bins wholly above dHigh ignored; the
    // others hold the band's edges and are measured exactly. They lie in one run of bins on either
    // side of m's bin; a run may take in a certain bin too, which is then measured as well.
    std::size_t below = 0;
    int leftLo = last + 1, leftHi = -1, rightLo = last + 1, rightHi = -1;
    for (int j = 0; j <= last; ++j) {
        const DeviationRange d = range(j);
        if (h0[j] == 0 || d.Max < dLow || d.Min > dHigh) continue;
        if (j <= jm) {
            leftLo = std::min(leftLo, j);
            leftHi = std::max(leftHi, j);
        } else {
            rightLo = std::min(rightLo, j);
            rightHi = std::max(rightHi, j);
        }
    }
    auto measured = [&](int j) { return (j >= leftLo && j <= leftHi) || (j >= rightLo && j <= rightHi); };
    for (int j = 0; j <= last; ++j) {
        if (!measured(j) && range(j).Max < dLow) below += count(j);
    }

    // Pass 3: exact deviations in double for the pixels of the measured bins.
    auto& bandBuffer = scratch.Keys64;
    bandBuffer.resize(n + 8);
    std::uint64_t* band = bandBuffer.data();
    std::size_t inBand = 0;
    if (integral && leftLo > 0 && rightHi < last) {
        // Each run of one repeated value: its deviation settles all its pixels at once.
        const auto [left, right] = extents(leftLo, leftHi, rightLo, rightHi);
        if ((leftHi < 0 || left.Single()) && (rightHi < 0 || right.Single())) {
            auto settle = [&](int lo, int hi, float v) {
                if (hi < 0) return;
                std::size_t pixels = 0;
                for (int j = lo; j <= hi; ++j) pixels += h0[j];
                const double d = std::fabs(static_cast<double>(v) - m);
                if (d < dLow) {
                    below += pixels;
                } else if (d <= dHigh) {
                    std::fill(band + inBand, band + inBand + pixels, std::bit_cast<std::uint64_t>(d) + 1);
                    inBand += pixels;
                }
            };
            settle(leftLo, leftHi, left.Min);
            settle(rightLo, rightHi, right.Min);
            leftLo = rightLo = last + 1;
            leftHi = rightHi = -1;  // nothing left to measure
        }
    }
    auto measure = [&](float v, bool take) {
        const double d = std::fabs(static_cast<double>(v) - m);  // NaN fails both tests
        below += static_cast<std::size_t>(take && d < dLow);
        band[inBand] = std::bit_cast<std::uint64_t>(d) + 1;
        inBand += static_cast<std::size_t>(take && d >= dLow && d <= dHigh);
    };
    const S8 ll = S8{} + static_cast<std::int16_t>(leftLo), lh = S8{} + static_cast<std::int16_t>(leftHi);
    const S8 rl = S8{} + static_cast<std::int16_t>(rightLo), rh = S8{} + static_cast<std::int16_t>(rightHi);
    if (leftHi >= 0 || rightHi >= 0) {
        scan([&](S8 j) { return ((j >= ll) & (j <= lh)) | ((j >= rl) & (j <= rh)); },
             [&](const float* v, S8 mask) {
                 for (int i = 0; i < 8; ++i) measure(v[i], mask[i] != 0);
             },
             [&](float v, std::int16_t j) { measure(v, measured(j)); });
    }
    if (below > rLo || below + inBand <= rHi) return exact();  // cannot happen with sound bounds
    const auto [da, db] = SelectPair(band, inBand, rLo - below, rHi - below, scratch.Histogram);
    out.Mad = n % 2 == 1 ? DeviationValue(da) : (DeviationValue(db) + DeviationValue(da)) / 2;
    return out;
}

}  // namespace qm
