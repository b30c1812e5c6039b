#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "engine/CloudGlow.h"
#include "engine/RuleSettings.h"
#include "engine/Transparency.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using Frames = std::vector<std::shared_ptr<FrameResult>>;

struct SkyStar { double X, Y, Flux; };

std::vector<SkyStar> Sky(int count, unsigned seed, double width = 2000, double height = 1500) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(0, width), y(0, height), mag(0, 5);
    std::vector<SkyStar> sky;
    for (int i = 0; i < count; ++i) sky.push_back({x(rng), y(rng), 1000 * std::pow(10.0, 0.4 * mag(rng))});
    return sky;
}

// One frame of the sky: shifted by (dx, dy), fluxes scaled by `gain` and by extinction of
// `extinction` mag per airmass, with 1 % flux and 0.1 px position jitter. Only sky x in
// [xFrom, xTo) is seen, so frames can be made that no longer overlap.
struct Shot {
    double Dx = 0, Dy = 0;
    double Gain = 1;
    std::optional<double> Airmass = 1.0;
    std::string Date;
    std::string Pier;
    double XFrom = -1e9, XTo = 1e9;
};

std::shared_ptr<FrameResult> Observe(const std::vector<SkyStar>& sky, const Shot& shot, unsigned seed, double extinction = 0.15) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> pos(0, 0.1), rel(0, 0.01);
    std::vector<Star> stars;
    for (const auto& s : sky) {
        if (s.X < shot.XFrom || s.X >= shot.XTo) continue;
        Star st;
        st.X = s.X + shot.Dx + pos(rng);
        st.Y = s.Y + shot.Dy + pos(rng);
        st.Flux = s.Flux * shot.Gain * std::pow(10.0, -0.4 * extinction * shot.Airmass.value_or(1.0)) * (1 + rel(rng));
        stars.push_back(st);
    }
    auto f = std::make_shared<FrameResult>();
    f->UnsaturatedStars = static_cast<std::int32_t>(stars.size());
    f->NStars = f->UnsaturatedStars;
    f->Stars = std::move(stars);
    f->Airmass = shot.Airmass;
    f->DateObs = shot.Date;
    f->PierSide = shot.Pier;
    f->Filter = "L";
    return f;
}

// Six frames rising from airmass 1.0 to 2.0 with a slow drift; gains per frame.
Frames Side(const std::vector<double>& gains, unsigned seed = 11) {
    const auto sky = Sky(250, seed);
    Frames side;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        Shot shot;
        shot.Dx = 15.0 * static_cast<double>(i);
        shot.Dy = -7.5 * static_cast<double>(i);
        shot.Gain = gains[i];
        shot.Airmass = 1.0 + 0.2 * static_cast<double>(i);
        shot.Date = "2024-03-01T22:0" + std::to_string(i) + ":00";
        side.push_back(Observe(sky, shot, seed * 100 + static_cast<unsigned>(i)));
    }
    return side;
}

const Transparency::Dimming& DimmingOf(const Transparency::DimmingList& list, const std::shared_ptr<FrameResult>& f) {
    for (const auto& [frame, d] : list)
        if (frame == f) return d;
    throw std::runtime_error("frame missing from the result");
}

TEST(Transparency, TypicalExtinctionByFilter) {
    struct Case { const char* filter; double k; };
    const Case cases[] = {{"B", 0.25}, {"blue", 0.25}, {"G", 0.17}, {"OIII", 0.17}, {"O3", 0.17}, {"R", 0.12}, {"Red", 0.12},
                          {"Ha", 0.10}, {"  HA \t", 0.10}, {"SII", 0.10}, {"N2", 0.10}, {"L", 0.18}, {"Lum", 0.18}, {"", 0.18}};
    for (const auto& c : cases) EXPECT_EQ(Transparency::TypicalExtinction(c.filter), c.k) << "'" << c.filter << "'";
}

TEST(Transparency, ExtinctionSlopeAgainstTheilSen) {
    // Points 0.05 or more apart in airmass, so every pair counts, as in scipy's estimator.
    std::vector<std::pair<double, double>> noisy;
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0, 0.02);
    for (int i = 0; i < 9; ++i) noisy.push_back({1.0 + 0.11 * i, 0.2 * (1.0 + 0.11 * i) + n(rng) + (i == 4 ? 0.5 : 0.0)});
    nlohmann::json pts = nlohmann::json::array();
    for (auto [x, m] : noisy) pts.push_back({x, m});
    test::TempDir dir;
    test::WriteFile(dir / "pts.json", pts.dump());
    test::RunPython(R"PY(
import json, sys
from scipy.stats import theilslopes
pts = json.load(open(sys.argv[1]))
slope = theilslopes([p[1] for p in pts], [p[0] for p in pts])[0]
open(sys.argv[2], "w").write(repr(float(slope)))
)PY", {(dir / "pts.json").string(), (dir / "slope.txt").string()});
    const double theilSen = test::ParseNumber(test::ReadFile(dir / "slope.txt"));
    ASSERT_GT(theilSen, 0.7 * 0.18);
    ASSERT_LT(theilSen, 1.3 * 0.18);
    EXPECT_NEAR(Transparency::ExtinctionSlope(noisy, 0.18), theilSen, 1e-12);

    struct Case { const char* name; std::vector<std::pair<double, double>> points; double k; double expected; };
    const Case cases[] = {
        {"short-airmass-range", {{1.10, 0.0}, {1.24, 0.5}}, 0.18, 0.18},
        {"held-to-130-percent", {{1.0, 0.0}, {2.0, 0.5}}, 0.18, 1.3 * 0.18},
        {"held-to-70-percent", {{1.0, 0.0}, {2.0, 0.01}}, 0.10, 0.7 * 0.10},
        // The pair 0.04 apart (slope 1.0) is left out: median of 0.2 and 0.08 / 0.56.
        {"close-pairs-skipped", {{1.0, 0.0}, {1.04, 0.04}, {1.6, 0.12}}, 0.18, (0.2 + 0.08 / 0.56) / 2},
        {"no-points", {}, 0.12, 0.12},
    };
    for (const auto& c : cases) EXPECT_NEAR(Transparency::ExtinctionSlope(c.points, c.k), c.expected, 1e-12) << c.name;
}

TEST(Transparency, MatchedFluxRatioNeedsThirtyStarsWithinThreePixels) {
    const auto sky = Sky(40, 3);
    std::vector<Star> reference, frame;
    for (const auto& s : sky) {
        Star r;
        r.X = s.X, r.Y = s.Y, r.Flux = s.Flux;
        reference.push_back(r);
        Star f = r;
        f.X += 10.0 + 2.0, f.Y -= 5.0;  // 2 px off the offset below: still within 3 px
        f.Flux *= 0.8;
        frame.push_back(f);
    }
    auto ratio = Transparency::MatchedFluxRatio(frame, reference, {10, -5});
    ASSERT_TRUE(ratio.Success);
    EXPECT_NEAR(ratio.Ratio, 0.8, 1e-12);

    // 3 px off is outside (squared distance must be below 9).
    EXPECT_FALSE(Transparency::MatchedFluxRatio(frame, reference, {9, -5}).Success);
    // Saturated or non-positive stars of the frame are not candidates: 11 lost, 29 left.
    auto spoiled = frame;
    for (int i = 0; i < 6; ++i) spoiled[static_cast<std::size_t>(i)].Saturated = true;
    for (int i = 6; i < 11; ++i) spoiled[static_cast<std::size_t>(i)].Flux = 0;
    EXPECT_FALSE(Transparency::MatchedFluxRatio(spoiled, reference, {10, -5}).Success);
    spoiled[6].Flux = 1;  // 30 again
    EXPECT_TRUE(Transparency::MatchedFluxRatio(spoiled, reference, {10, -5}).Success);
}

TEST(Transparency, OffsetsFollowADriftingFieldBeyondTheAnchor) {
    // Each frame sees 1500 px of a 4000 px strip, 700 px further on: frame 3 shares no star with frame 0.
    const auto sky = Sky(600, 21, 4000, 1000);
    Frames side;
    for (int i = 0; i < 4; ++i) {
        Shot shot;
        shot.Dx = -700.0 * i;
        shot.XFrom = 700.0 * i;
        shot.XTo = 700.0 * i + 1500;
        shot.Date = "2024-03-01T2" + std::to_string(i) + ":00:00";
        side.push_back(Observe(sky, shot, static_cast<unsigned>(i)));
    }
    // Listed out of time order: the walk goes by DATE-OBS text, not by list order.
    std::swap(side[1], side[3]);
    ASSERT_FALSE(Glow::Offset(side[1]->Stars.get(), side[0]->Stars.get()).Success) << "fixture must not overlap the anchor";
    const auto offsets = Transparency::OffsetsToAnchor(side, 0);
    const double expected[] = {0, -2100, -1400, -700};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(offsets[i].has_value()) << i;
        EXPECT_NEAR(offsets[i]->Dx, expected[i], 0.05) << i;
        EXPECT_NEAR(offsets[i]->Dy, 0, 0.05) << i;
    }
}

TEST(Transparency, DimmedFrameLosesLightBeyondExtinction) {
    struct Case { const char* name; std::vector<double> gains; std::size_t odd; double loss; };
    const Case cases[] = {
        {"haze-35-percent", {1, 1, 1, 0.65, 1, 1}, 3, 0.35},
        {"cloud-60-percent", {1, 1, 0.4, 1, 1, 1}, 2, 0.60},
        {"brighter-than-fit", {1, 1, 1, 1, 1.25, 1}, 4, -0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto side = Side(c.gains);
        const auto result = Transparency::MeasureTransparency(side, 5);
        ASSERT_EQ(result.size(), side.size());
        for (std::size_t i = 0; i < side.size(); ++i) {
            const auto& d = DimmingOf(result, side[i]);
            ASSERT_FALSE(d.Unmatched) << i;
            ASSERT_TRUE(d.Loss.has_value()) << i;
            EXPECT_NEAR(*d.Loss, i == c.odd ? c.loss : 0.0, 0.01) << i;
            // Ratio to the anchor (frame 0): gain times the extinction between the airmasses.
            const double g = c.gains[i] / c.gains[0] * std::pow(10.0, -0.4 * 0.15 * (0.2 * static_cast<double>(i)));
            ASSERT_TRUE(d.Transparency.has_value());
            EXPECT_NEAR(*d.Transparency, g, 0.006) << i;
            EXPECT_EQ(*d.Transparency, std::nearbyint(*d.Transparency * 1000) / 1000);
        }
    }
}

TEST(Transparency, UnmatchedFramesAndSmallSides) {
    {
        SCOPED_TRACE("anchor-with-29-stars-matches-nothing");
        const auto sky = Sky(29, 4);
        Frames side;
        for (int i = 0; i < 5; ++i) side.push_back(Observe(sky, {}, static_cast<unsigned>(i)));
        const auto result = Transparency::MeasureTransparency(side, 5);
        ASSERT_EQ(result.size(), 5u);
        for (const auto& [f, d] : result) EXPECT_EQ(d, (Transparency::Dimming{true, std::nullopt, std::nullopt}));
    }
    {
        SCOPED_TRACE("four-of-six-matched");
        auto side = Side({1, 1, 1, 1, 1, 1});
        side[1] = Observe(Sky(250, 99), {}, 1);  // another field: cannot be placed
        side[4] = Observe(Sky(250, 98), {}, 4);
        const auto result = Transparency::MeasureTransparency(side, 5);
        ASSERT_EQ(result.size(), 6u);
        // Unmatched first, then matched, each in side order.
        const std::size_t order[] = {1, 4, 0, 2, 3, 5};
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(result[k].first, side[order[k]]) << k;
            EXPECT_EQ(result[k].second.Unmatched, k < 2) << k;
            EXPECT_EQ(result[k].second.Transparency.has_value(), k >= 2) << k;
            EXPECT_FALSE(result[k].second.Loss.has_value()) << k;
        }
    }
}

TEST(Transparency, NaNAirmassCountsAsMissing) {
    auto side = Side({1, 1, 1, 0.65, 1, 1});
    side[5]->Airmass = std::numeric_limits<double>::quiet_NaN();
    const auto result = Transparency::MeasureTransparency(side, 5);
    for (const auto& [f, d] : result) {
        ASSERT_TRUE(d.Loss.has_value());
        EXPECT_FALSE(std::isnan(*d.Loss));
    }
    EXPECT_NEAR(*DimmingOf(result, side[3]).Loss, 0.35, 0.01);
}

TEST(Transparency, ApplyReportsDimmingThroughTheSessionRules) {
    const std::string haze = "stars 35 % dimmer than this session's clear frames at this altitude - cloud or haze?";
    const std::string cloud = "stars 60 % dimmer than this session's clear frames at this altitude - cloud or haze?";
    struct Case { const char* name; double gain; IssueClass rejectFor; double dimmer; std::vector<std::string> reasons, warnings; bool unusable; };
    const IssueClass all = RuleSettings{}.RejectFor;
    const Case cases[] = {
        {"haze-is-a-reason", 0.65, all, 0.2, {haze}, {}, false},
        {"cloud-is-unusable", 0.40, all, 0.2, {cloud}, {}, true},
        {"clouds-not-rejected-for", 0.65, IssueClass::Soft, 0.2, {}, {haze + " - not checked"}, false},
        {"below-the-limit", 0.65, all, 0.4, {}, {}, false},
        {"limit-switched-off", 0.40, all, 0, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto side = Side({1, 1, 1, c.gain, 1, 1}, 71);
        RuleSettings settings;
        settings.RejectFor = c.rejectFor;
        settings.DimmerFraction = c.dimmer;
        Transparency::ApplyTransparency(side, settings);
        const FrameResult& f = *side[3];
        EXPECT_EQ(f.Reasons, c.reasons);
        EXPECT_EQ(f.Warnings, c.warnings);
        EXPECT_EQ(f.Unusable, c.unusable);
        EXPECT_EQ(f.RejectedFor, c.reasons.empty() ? IssueClass::None : IssueClass::Clouds);
        ASSERT_TRUE(f.TransparencyLoss.has_value());
        EXPECT_NEAR(*f.TransparencyLoss, 1 - c.gain, 0.01);
        EXPECT_EQ(*f.TransparencyLoss, std::nearbyint(*f.TransparencyLoss * 1000) / 1000);
        for (std::size_t i = 0; i < side.size(); ++i) {
            if (i != 3) {
                EXPECT_TRUE(side[i]->Reasons.empty() && side[i]->Warnings.empty()) << i;
            }
        }
    }
}

TEST(Transparency, ApplyMeasuresEachFullSideOnly) {
    auto east = Side({1, 1, 1, 1, 1, 1}, 81);
    auto west = Side({1, 1, 1}, 82);
    Frames group;
    for (std::size_t i = 0; i < 6; ++i) {
        east[i]->PierSide = "East";
        group.push_back(east[i]);
        if (i < 3) {
            west[i]->PierSide = "West";
            west[i]->Transparency = 0.5;  // stale values from an earlier pass are cleared
            west[i]->TransparencyLoss = 0.5;
            group.push_back(west[i]);
        }
    }
    auto stranger = Observe(Sky(250, 83), {}, 1);  // another field on the east side: cannot be matched
    stranger->PierSide = "East";
    group.push_back(stranger);
    auto starless = std::make_shared<FrameResult>();
    starless->PierSide = "East";
    starless->Transparency = 0.9;
    group.push_back(starless);

    RuleSettings settings;
    Transparency::ApplyTransparency(group, settings);
    for (const auto& f : east) {
        EXPECT_TRUE(f->Transparency.has_value());
        EXPECT_TRUE(f->TransparencyLoss.has_value());
        EXPECT_TRUE(f->Warnings.empty());
    }
    for (const auto& f : west) {
        EXPECT_FALSE(f->Transparency.has_value());
        EXPECT_FALSE(f->TransparencyLoss.has_value());
        EXPECT_TRUE(f->Warnings.empty());
    }
    EXPECT_EQ(stranger->Warnings, std::vector<std::string>{"transparency not checked - could not match this frame's stars to the session's"});
    EXPECT_FALSE(stranger->Transparency.has_value());
    EXPECT_FALSE(starless->Transparency.has_value());
    EXPECT_TRUE(starless->Warnings.empty());
    // The caller fills the memo ahead with the same split.
    const auto sides = Transparency::Sides(group, settings.MinSessionFrames);
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_EQ(sides[0].size(), 7u);
}

TEST(TransparencyMemo, ReusedOnlyForTheSameMeasurements) {
    auto side = Side({1, 1, 1, 0.65, 1, 1}, 31);
    const auto first = Transparency::MeasureTransparency(side, 5);
    EXPECT_EQ(Transparency::MeasureTransparency(side, 5), first);
    const Frames sameFrames(side.begin(), side.end());
    EXPECT_EQ(Transparency::MeasureTransparency(sameFrames, 5), first);

    // A judging pass works on copies of the frames, which share their star lists: the memo
    // answers. The proof that it did: a copy whose airmass was changed behind its back still
    // gets the first answer (in the program a new airmass only comes with a new measurement).
    Frames copies;
    for (const auto& f : side) copies.push_back(std::make_shared<FrameResult>(*f));
    copies[3]->Airmass = 3.0;
    const auto fromCopies = Transparency::MeasureTransparency(copies, 5);
    ASSERT_EQ(fromCopies.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(fromCopies[i].second, first[i].second) << i;

    // A re-measured frame has a new star list, even with the same stars: measured afresh.
    auto remeasured = copies;
    std::vector<Star> brighter = side[3]->Stars.get();
    for (Star& s : brighter) s.Flux /= 0.65;
    remeasured[3] = std::make_shared<FrameResult>(*side[3]);
    remeasured[3]->Stars = brighter;
    EXPECT_NEAR(*DimmingOf(Transparency::MeasureTransparency(remeasured, 5), remeasured[3]).Loss, 0.0, 0.01);
    // The same frames in another order, or one frame fewer, are another side.
    Frames reordered(side.rbegin(), side.rend());
    EXPECT_NEAR(*DimmingOf(Transparency::MeasureTransparency(reordered, 5), side[3]).Loss, 0.35, 0.01);
    // A different minimum is a different question.
    const auto lowerMin = Transparency::MeasureTransparency(side, 6);
    for (const auto& [f, d] : lowerMin) EXPECT_TRUE(d.Loss.has_value());
    const auto tooFew = Transparency::MeasureTransparency(side, 7);
    for (const auto& [f, d] : tooFew) EXPECT_FALSE(d.Loss.has_value());
}

TEST(TransparencyMemo, AGrowingSideAnswersAsAFreshlyMeasuredOne) {
    // As a scan adds frames, each pass sees the side grown by a few frames; what it kept from
    // the earlier passes must not change a single answer.
    const auto all = Side({1, 1, 0.8, 1, 1, 0.6, 1, 1, 0.9}, 71);
    for (std::size_t n = 5; n <= all.size(); ++n) {
        Frames pass, fresh;
        for (std::size_t i = 0; i < n; ++i) {
            pass.push_back(std::make_shared<FrameResult>(*all[i]));
            fresh.push_back(std::make_shared<FrameResult>(*all[i]));
            fresh.back()->Stars = all[i]->Stars.get();  // a new measurement of the same stars
        }
        const auto kept = Transparency::MeasureTransparency(pass, 5);
        const auto measured = Transparency::MeasureTransparency(fresh, 5);
        ASSERT_EQ(kept.size(), measured.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].second, measured[i].second) << n << " " << i;
    }
}

TEST(TransparencyMemo, KeepsNoFrameAliveAndNeverServesAStaleEntry) {
    std::weak_ptr<FrameResult> watch;
    for (int round = 0; round < 8; ++round) {
        // Alternate clear and hazy sides; freed frames are likely to come back at the same
        // addresses, which must not bring back the previous side's answer.
        const bool hazy = round % 2 == 1;
        auto side = Side({1, 1, 1, hazy ? 0.65 : 1.0, 1, 1}, 41);
        const auto result = Transparency::MeasureTransparency(side, 5);
        EXPECT_NEAR(*DimmingOf(result, side[3]).Loss, hazy ? 0.35 : 0.0, 0.01) << round;
        watch = side.front();
    }
    EXPECT_TRUE(watch.expired()) << "the memo must keep no frame alive";
}

TEST(TransparencyMemo, ConcurrentPassesAgree) {
    std::vector<Frames> shared{Side({1, 1, 0.7, 1, 1, 1}, 51), Side({1, 1, 1, 1, 0.5, 1}, 52), Side({1, 0.8, 1, 1, 1, 1}, 53)};
    std::vector<Transparency::DimmingList> expected;
    for (const auto& s : shared) expected.push_back(Transparency::MeasureTransparency(s, 5));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const std::size_t k = static_cast<std::size_t>(t + i) % shared.size();
                if (Transparency::MeasureTransparency(shared[k], 5) != expected[k]) ++mismatches;
                if (i % 4 == t % 4) {
                    // A short-lived side of its own, created and dropped while others read the memo.
                    auto own = Side({1, 1, 1, 1, 1, 1}, 60 + static_cast<unsigned>(t));
                    if (Transparency::MeasureTransparency(own, 5).size() != 6) ++mismatches;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qm
