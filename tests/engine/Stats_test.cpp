/*
 * Checks order statistics against slower or independent references, in a chain. Quickselect and
 * the n-th element search are compared with a full sort, medians and percentiles with numpy, and
 * the radix medians with Stats::Median, so an error in that median would also shift what the radix
 * tests expect. One ordering rule is shared: NaN ranks below every number, and an even count
 * averages its two middle ranks. Random tables come from generators with fixed seeds, so a failing
 * trial can be run again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Numbers.h"
#include "engine/Stats.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Sorted copy with NaN first: the order every selection must agree with.
template <class T>
std::vector<T> SortedNaNLowest(std::vector<T> v) {
    // std::sort needs a strict weak order, which NaN breaks because it compares false with
    // everything. So the NaNs go to the front first and only the rest is sorted: {3, NaN, 1}
    // becomes {NaN, 3, 1} and then {NaN, 1, 3}.
    std::stable_partition(v.begin(), v.end(), [](T x) { return std::isnan(x); });
    const auto firstNumber = std::find_if(v.begin(), v.end(), [](T x) { return !std::isnan(x); });
    std::sort(firstNumber, v.end());
    return v;
}

// EXPECT_EQ cannot be used where NaN is a valid answer, since NaN never equals itself. Everything
// else must match without tolerance; zeros of either sign count as equal.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(Stats, MedianCases) {
    struct Case { const char* name; std::vector<double> values; double expected; };
    // With NaN lowest, {NaN, 1, 2} has 1 in the middle, while {NaN, 1} averages NaN and 1 and so
    // gives NaN. An empty list is defined to give 0.
    const Case cases[] = {
        {"empty", {}, 0},
        {"one-element", {5}, 5},
        {"even-count-means-middle-pair", {4, 1, 3, 2}, 2.5},
        {"ties", {2, 2, 2, 9}, 2},
        {"nan-is-lowest", {kNaN, 1, 2}, 1},
        {"nan-in-middle-pair", {kNaN, 1}, kNaN},
        {"all-nan", {kNaN, kNaN, kNaN}, kNaN},
        {"infinities", {-INFINITY, 3, INFINITY}, 3},
        {"negative-values", {-5, -1, -3}, -3},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SameValue(Stats::Median(c.values), c.expected)) << c.name << ": " << Stats::Median(c.values);
    }
}

TEST(Stats, MedianLooksOnlyAtTheFirstCount) {
    // Only 9, 1, 5 count, so the median is 5. The order of those three afterwards is left open;
    // just the elements behind them must stay untouched.
    std::vector<double> v{9, 1, 5, 100, -100, kNaN};
    EXPECT_EQ(Stats::Median(v.data(), 3), 5);
    EXPECT_EQ(v[3], 100);
    EXPECT_EQ(v[4], -100);
    EXPECT_TRUE(std::isnan(v[5]));
    EXPECT_EQ(Stats::Median(v.data(), 0), 0);
}

TEST(Stats, MedianOf3) {
    struct Case { double a, b, c, expected; };
    const Case cases[] = {{1, 2, 3, 2}, {3, 2, 1, 2}, {2, 3, 1, 2}, {2, 2, 7, 2}, {kNaN, 1, 2, 1}, {5, kNaN, kNaN, kNaN}};
    for (const auto& c : cases) {
        EXPECT_TRUE(SameValue(Stats::MedianOf3(c.a, c.b, c.c), c.expected)) << c.a << " " << c.b << " " << c.c;
    }
}

// Random tables with NaN, heavy ties and both parities: every rank equals the sorted order and
// the array is left partitioned around it.
TEST(Stats, SelectMatchesSortWithNaNLowest) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + rng() % 60;
        std::vector<double> v(n);
        for (auto& x : v) {
            const unsigned kind = rng() % 10;
            // About one value in ten is NaN and four in ten come from just 0 to 3, which gives
            // many ties. The rest are 32-bit draws scaled by 2^-20, so they lie in [0, 4096).
            x = kind == 0 ? kNaN : kind < 5 ? static_cast<double>(rng() % 4) : std::ldexp(static_cast<double>(rng()), -20);
        }
        const auto sorted = SortedNaNLowest(v);
        const std::size_t k = rng() % n;
        auto work = v;
        const double got = Stats::Select(work.data(), n, k);
        ASSERT_TRUE(SameValue(got, sorted[k])) << "trial " << trial;
        // Strict order with NaN under every number; two NaNs are not below each other. Plain <
        // would be false for any pair with a NaN, and a misplaced NaN would pass unnoticed.
        auto below = [](double a, double b) { return a < b || (std::isnan(a) && !std::isnan(b)); };
        for (std::size_t i = 0; i < n; ++i) {
            if (i < k) {
                ASSERT_FALSE(below(got, work[i])) << "trial " << trial << " i " << i;
            } else if (i > k) {
                ASSERT_FALSE(below(work[i], got)) << "trial " << trial << " i " << i;
            }
        }
    }
}

TEST(Select, PercentileCases) {
    struct Case { const char* name; double percent; float expected; };
    // The expected values follow from linear interpolation at position percent / 100 * (n - 1) in
    // the sorted array 1 to 5. For 0.5 that is 0.02, hence 1 + 0.02 = 1.02; for 99.9 it is 3.996,
    // hence 4 + 0.996 = 4.996.
    const Case cases[] = {{"median", 50, 3.0f}, {"low", 0.5, 1.02f}, {"high", 99.9, 4.996f}, {"min", 0, 1.0f}, {"max", 100, 5.0f}};
    for (const auto& c : cases) {
        std::vector<float> v{5, 1, 4, 2, 3};
        EXPECT_NEAR(Select::Percentile(v, c.percent), c.expected, 1e-6) << c.name;
    }
    std::vector<float> empty;
    EXPECT_EQ(Select::Percentile(empty, 50), 0.0f);
}

TEST(Select, RepeatedPercentilesOnOneArrayEqualFreshCopies) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(100, 15);
    std::vector<float> base(1001);
    for (auto& x : base) x = std::round(noise(rng));
    base[10] = kNaNf;
    auto shared = base;
    // Low, high, then middle: each call gets the shared array as the previous one left it. With
    // 1001 values the ranks are near 5, 999 and 500, all above rank 0 where the single NaN sits,
    // so EXPECT_EQ never has to compare NaN with NaN.
    for (double p : {0.5, 99.9, 50.0}) {
        auto fresh = base;
        EXPECT_EQ(Select::Percentile(shared, p), Select::Percentile(fresh, p)) << p;
    }
}

TEST(Select, NthElementOrdersNaNLowest) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + rng() % 50;
        std::vector<float> v(n);
        for (auto& x : v) {
            const unsigned kind = rng() % 8;
            x = kind == 0 ? kNaNf : kind < 4 ? static_cast<float>(rng() % 3) : static_cast<float>(rng() % 1000) / 7.0f;
        }
        const auto sorted = SortedNaNLowest(v);
        for (std::size_t k = 0; k < n; ++k) {
            auto work = v;
            ASSERT_TRUE(SameValue(Select::NthElement(work, k), sorted[k])) << "trial " << trial << " k " << k;
        }
    }
}

// Out-of-range percentages must not index outside the array.
TEST(Select, PercentileClampsItsArgument) {
    std::vector<float> v{5, 1, 4, 2, 3};
    EXPECT_EQ(Select::Percentile(v, -10), 1.0f);
    EXPECT_EQ(Select::Percentile(v, 250), 5.0f);
    // A NaN percentage compares false against both limits, so an ordinary clamp could let it
    // through to the index calculation; the rule here is that it counts as 0 percent.
    EXPECT_EQ(Select::Percentile(v, kNaN), 1.0f);
}

// numpy as the oracle for median, MAD and percentiles on NaN-free tables, and for the rank
// order (np.sort with NaN moved first) on tables with NaN.
TEST(Stats, AgreesWithNumpy) {
    std::mt19937 rng(2024);
    std::vector<std::vector<float>> tables = {
        {42}, {1, 2}, {2, 1, 2}, {3, 3, 3, 3}, {1, kNaNf, 2}, {kNaNf, 1}, {kNaNf, kNaNf, 5, 6},
        {-1.5f, 2.25f, 1e-3f, -7, 9, 9, 9, 0.5f},
    };
    for (int t = 0; t < 12; ++t) {
        std::vector<float> v(1 + rng() % 400);
        std::normal_distribution<float> g(500, 20);
        for (auto& x : v) x = t % 3 == 0 ? std::round(g(rng)) : g(rng);
        if (t % 4 == 1) v[rng() % v.size()] = kNaNf;
        tables.push_back(v);
    }
    test::TempDir dir;
    std::ostringstream in;
    for (const auto& v : tables) {
        // One table per line. The text has to read back as the same float, because the medians are
        // compared below without tolerance.
        for (float x : v) in << FormatRoundTrip(x) << ' ';
        in << '\n';
    }
    test::WriteFile(dir / "in.txt", in.str());
    // The script writes five numbers per table: median, MAD and the 0.5, 50 and 99.9 percentiles.
    // np.median gives NaN as soon as one value is NaN, so those tables are ordered by hand with
    // NaN first. For {1, NaN, 2} the median is 1, the deviations are NaN, 0, 1 and the MAD is 0.
    // Their percentiles are written as nan, which the loop below uses as a skip mark.
    test::RunPython(R"(
import sys, numpy as np
out = []
for line in open(sys.argv[1]):
    v = np.array([float(t) for t in line.split()], dtype=np.float32)
    nan = np.isnan(v)
    ordered = np.concatenate([v[nan], np.sort(v[~nan])]).astype(np.float64)
    n = len(ordered)
    med = (ordered[(n - 1) // 2] + ordered[n // 2]) / 2
    if nan.any():
        dev = np.abs(v.astype(np.float64) - med)
        dn = np.isnan(dev)
        dev = np.concatenate([dev[dn], np.sort(dev[~dn])])
        mad = (dev[(n - 1) // 2] + dev[n // 2]) / 2
        pct = [float('nan')] * 3
    else:
        assert med == np.median(v.astype(np.float64))
        mad = np.median(np.abs(v.astype(np.float64) - med))
        pct = [np.percentile(v.astype(np.float64), p) for p in (0.5, 50, 99.9)]
    out.append(' '.join(repr(float(x)) for x in [med, mad] + pct))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)",
                    {(dir / "in.txt").string(), (dir / "out.txt").string()});
    std::istringstream expected(test::ReadFile(dir / "out.txt"));
    RadixScratch scratch;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        double med, mad, p05, p50, p999;
        std::string a, b, c, d, e;
        ASSERT_TRUE(expected >> a >> b >> c >> d >> e) << "row " << i;
        med = test::ParseNumber(a), mad = test::ParseNumber(b), p05 = test::ParseNumber(c), p50 = test::ParseNumber(d),
        p999 = test::ParseNumber(e);
        const auto& v = tables[i];
        std::vector<double> dv(v.begin(), v.end());
        const double m = Stats::Median(dv);
        EXPECT_TRUE(SameValue(m, med)) << "row " << i << ": " << m << " vs " << med;
        // The deviations replace the values in place; their order does not matter to the median.
        // If m is NaN, all of them become NaN and so does the MAD, as in the script.
        for (auto& x : dv) x = std::fabs(x - m);
        EXPECT_TRUE(SameValue(Stats::Median(dv), mad)) << "row " << i;
        EXPECT_TRUE(SameValue(RadixMedian::OfFloats(v.data(), v.size(), 1, v.size(), scratch), med)) << "row " << i;
        EXPECT_TRUE(SameValue(RadixMedian::OfDeviations(v.data(), v.size(), 1, v.size(), m, scratch), mad)) << "row " << i;
        if (std::isnan(p50)) continue;
        auto f = v;
        EXPECT_NEAR(Select::Percentile(f, 0.5), p05, 1e-6 * std::fabs(p05)) << "row " << i;
        EXPECT_NEAR(Select::Percentile(f, 50), p50, 1e-6 * std::fabs(p50)) << "row " << i;
        EXPECT_NEAR(Select::Percentile(f, 99.9), p999, 1e-6 * std::fabs(p999)) << "row " << i;
    }
}

// The radix medians used for the tile background must equal the quickselect median bit for bit,
// whatever the data: integers with ties, wide ranges, NaN blanks, infinities, signed zeros,
// windows narrower than their stride.
TEST(RadixMedian, EqualsQuickselectBitForBit) {
    std::mt19937 rng(99);
    RadixScratch scratch;
    for (int trial = 0; trial < 400; ++trial) {
        // The stride exceeds the width by 0 to 4, and the padding columns get the same kind of
        // random data as the window, so code that runs past a row's end picks up values that do
        // not belong.
        const std::size_t w = 1 + rng() % 70, h = 1 + rng() % 40, stride = w + rng() % 5;
        std::vector<float> frame(stride * h);
        const int kind = trial % 6;
        std::normal_distribution<float> g(kind == 3 ? 0.0f : 1000.0f, kind == 4 ? 1e-3f : 25.0f);
        for (auto& x : frame) {
            switch (kind) {
                case 0: x = std::round(g(rng)); break;                                   // 16-bit-like
                case 1: x = g(rng); break;                                               // float data
                case 2: x = static_cast<float>(rng() % 3); break;                        // heavy ties
                case 3: x = rng() % 9 == 0 ? -0.0f : g(rng); break;                      // around zero
                case 4: x = rng() % 7 == 0 ? kNaNf : g(rng); break;                      // NaN blanks
                default: x = rng() % 11 == 0 ? (rng() % 2 ? INFINITY : -INFINITY) : std::ldexp(g(rng), static_cast<int>(rng() % 60) - 30);
            }
        }
        std::vector<double> window;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) window.push_back(frame[y * stride + x]);
        }
        const double expected = Stats::Median(window);
        const double got = RadixMedian::OfFloats(frame.data(), w, h, stride, scratch);
        ASSERT_TRUE(SameValue(got, expected)) << "trial " << trial << ": " << got << " vs " << expected;
        // An infinite median leads to infinity minus infinity, which is NaN, so the deviations can
        // hold NaN even where the data had none; the radix version must rank them the same way.
        for (auto& x : window) x = std::fabs(x - expected);
        const double mad = Stats::Median(window);
        const double gotMad = RadixMedian::OfDeviations(frame.data(), w, h, stride, expected, scratch);
        ASSERT_TRUE(SameValue(gotMad, mad)) << "trial " << trial << ": " << gotMad << " vs " << mad;
    }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The one-histogram median and MAD of the tile background: exact on tile-sized windows of every
// kind of data, including ones whose sampled window misses the middle ranks.
TEST(RadixMedian, MedianAndMadEqualQuickselect) {
    std::mt19937 rng(5);
    // One scratch serves every kind and shape, large windows before small ones, so counts left
    // over from an earlier call would show up as wrong results.
    RadixScratch scratch;
    struct Kind { const char* name; std::function<float()> draw; };
    std::normal_distribution<float> g(1000, 12);
    std::uniform_real_distribution<float> u(0, 1);
    // All draws share one generator, so adding or moving a kind changes the data of those after
    // it. The NaN shares lie on both sides of one half: at 33 percent the middle rank still falls
    // among the numbers, about a quarter of the way up, while at 55 or 60 percent the median
    // itself is NaN. The case near 2^23 = 8388608 lands around 8389000, where floats are whole
    // numbers one apart.
    const Kind kinds[] = {
        {"integer-noise", [&] { return std::round(g(rng)); }},
        {"float-noise", [&] { return g(rng); }},
        {"stars-and-saturation", [&] { return u(rng) < 0.03f ? 65535.0f : std::round(g(rng)); }},
        {"bimodal", [&] { return u(rng) < 0.5f ? g(rng) : g(rng) + 5000; }},
        {"nan-third", [&] { return u(rng) < 0.33f ? kNaNf : g(rng); }},
        {"nan-majority", [&] { return u(rng) < 0.6f ? kNaNf : g(rng); }},
        {"infinities", [&] { const float x = u(rng); return x < 0.2f ? INFINITY : x < 0.4f ? -INFINITY : g(rng); }},
        {"flat", [&] { return 77.0f; }},
        {"nearly-flat", [&] { return u(rng) < 0.02f ? 78.0f : 77.0f; }},
        {"three-values", [&] { return static_cast<float>(rng() % 3); }},
        {"signed-zeros", [&] { const float x = u(rng); return x < 0.3f ? -0.0f : x < 0.6f ? 0.0f : g(rng) - 1000; }},
        {"tiny-range", [&] { return 1.0f + 1e-6f * g(rng); }},
        {"heavy-tail", [&] { return std::exp(10 * u(rng)) * (u(rng) < 0.5f ? -1.0f : 1.0f); }},
        {"subnormal", [&] { return 1e-40f * u(rng); }},
        {"huge", [&] { return 3e38f * u(rng); }},
        // Data on a grid of 2^-q steps take the one-pass histogram; each case below either stays
        // on it or must leave it for the general path.
        {"binned-quarters", [&] { return std::round(4 * g(rng)) / 4; }},
        {"sixteenths", [&] { return std::round(16 * g(rng)) / 16; }},
        {"thirty-seconds", [&] { return std::round(32 * g(rng)) / 32; }},
        {"integer-wide-noise", [&] { return std::round(1000 + 5000 * (u(rng) - 0.5f)); }},
        {"integer-stray-fractions", [&] { return u(rng) < 0.002f ? std::round(g(rng)) + 0.5f : std::round(g(rng)); }},
        {"integer-tiny-values", [&] { return u(rng) < 0.01f ? 1e-6f : std::round(g(rng)) - 1000; }},
        {"integer-near-2^23", [&] { return 8388000.0f + std::round(g(rng)); }},
        {"integer-nan-blanks", [&] { return u(rng) < 0.2f ? kNaNf : std::round(g(rng)); }},
        {"integer-nan-majority", [&] { return u(rng) < 0.55f ? kNaNf : std::round(g(rng)); }},
        {"integer-infinities", [&] { const float x = u(rng); return x < 0.01f ? INFINITY : x < 0.02f ? -INFINITY : std::round(g(rng)); }},
    };
    // Width, height, stride. The list has padded and unpadded windows, a single column and a
    // single row. The pixel counts are even (65536, 4096, 5000) and odd (7511, 4097, 4335), so
    // both forms of the middle rank occur.
    const std::size_t shapes[][3] = {{256, 256, 300}, {64, 64, 64}, {203, 37, 210}, {1, 5000, 1}, {4097, 1, 4097}, {255, 17, 256}};
    for (const auto& kind : kinds) {
        for (const auto& shape : shapes) {
            const std::size_t w = shape[0], h = shape[1], stride = shape[2];
            std::vector<float> frame(stride * h);
            for (auto& x : frame) x = kind.draw();
            std::vector<double> window;
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) window.push_back(frame[y * stride + x]);
            }
            const double median = Stats::Median(window);
            for (auto& x : window) x = std::fabs(x - median);
            const double mad = Stats::Median(window);
            const auto got = RadixMedian::MedianAndMad(frame.data(), w, h, stride, scratch);
            EXPECT_TRUE(SameValue(got.Median, median)) << kind.name << " " << w << "x" << h << ": " << got.Median << " vs " << median;
            EXPECT_TRUE(SameValue(got.Mad, mad)) << kind.name << " " << w << "x" << h << ": " << got.Mad << " vs " << mad;
        }
    }
}

}  // namespace
}  // namespace qm
