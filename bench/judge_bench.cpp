// SessionRules::Apply over a night's worth of measured frames: 300 stars each, six observing
// sessions (two nights, three targets/filters/exposures), a meridian flip halfway through each,
// dithered star fields dimmed by airmass and passing cloud, background maps and halo spreads.
// "Cold" hands new frame objects every pass, so the transparency memo measures everything again;
// "warm" judges the same objects again, as a re-judge after a threshold change does.
// Run: build/bench/judge_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/RuleSettings.h"
#include "engine/SessionRules.h"

namespace {

using namespace qm;

constexpr int kStarsPerFrame = 300;
constexpr int kFieldStars = 360;  // a few fall off the frame after the dither
constexpr int kWidth = 6000, kHeight = 4000;

struct SessionPlan {
    const char* Object;
    const char* Filter;
    const char* ExpTime;
    const char* Night;  // evening date
    double FirstAltitude;  // degrees at the first frame, falling through the session
};

// Short subs, so that a third of 2000 frames still fits into one night; the sessions of a night
// follow each other from 20:00 on.
constexpr SessionPlan kSessions[] = {
    {"M 31", "L", "20", "2024-09-10", 72}, {"M 31", "R", "30", "2024-09-10", 60},
    {"NGC 7000", "Ha", "30", "2024-09-10", 55}, {"M 31", "L", "20", "2024-09-11", 70},
    {"M 31", "R", "30", "2024-09-11", 58}, {"NGC 7000", "Ha", "30", "2024-09-11", 52},
};

struct FieldStar {
    double X, Y, Flux;
};

// One session's frames: the same field every frame, shifted by the dither, its stars' fluxes
// scaled by extinction and by cloud on a few frames, a 16 x 24 background map with a gradient.
// `clock`: seconds after 00:00 of the evening date, advanced past this session's frames.
void AddSession(FrameList& frames, const SessionPlan& plan, int count, int& clock, std::mt19937& rng) {
    std::uniform_real_distribution<double> ux(30, kWidth - 30), uy(30, kHeight - 30), u01(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<FieldStar> field(kFieldStars);
    for (FieldStar& s : field) s = {ux(rng), uy(rng), 3000.0 * std::pow(1 - u01(rng), -1 / 1.2)};

    for (int i = 0; i < count; ++i) {
        const double altitude = std::max(15.0, plan.FirstAltitude - 45.0 * i / std::max(1, count - 1));
        const double airmass = 1 / std::sin(altitude * M_PI / 180);
        const bool cloud = u01(rng) < 0.06;
        const double dim = std::pow(10.0, -0.4 * 0.18 * airmass) * (cloud ? 0.55 + 0.3 * u01(rng) : 1.0);
        const double dx = 15 * gauss(rng), dy = 15 * gauss(rng);

        auto f = std::make_shared<FrameResult>();
        std::vector<Star> stars;
        int unsaturated = 0;
        for (const FieldStar& s : field) {
            if (std::ssize(stars) == kStarsPerFrame) break;
            Star star;
            star.X = s.X + dx + 0.1 * gauss(rng);
            star.Y = s.Y + dy + 0.1 * gauss(rng);
            if (star.X < 0 || star.Y < 0 || star.X >= kWidth || star.Y >= kHeight) continue;
            star.Flux = s.Flux * dim * (1 + 0.03 * gauss(rng));
            star.Major = 1.5 + 0.05 * gauss(rng);
            star.Minor = star.Major * 0.95;
            star.Elongation = 1 - star.Minor / star.Major;
            star.Diameter = 3.5;
            star.LocalBackground = 1000;
            star.Saturated = star.Flux > 4e5;
            unsaturated += star.Saturated ? 0 : 1;
            stars.push_back(star);
        }
        f->Path = std::string("/data/") + plan.Night + "/" + plan.Object + "_" + plan.Filter + "_" + std::to_string(i) + ".fits";
        f->Measured = true;
        f->NStars = static_cast<std::int32_t>(stars.size()) - (cloud ? 120 : 0);
        f->UnsaturatedStars = unsaturated;
        f->MedianFwhm = std::round((3.5 + 0.25 * gauss(rng) + (cloud ? 0.6 : 0.0)) * 100) / 100;
        f->PsfFwhm = f->MedianFwhm - 0.1;
        f->PixelScale = 1.4633;
        f->CoherentEllip = std::round(std::fabs(0.05 + 0.03 * gauss(rng)) * 1000) / 1000;
        f->WEllipMedian = 0.08;
        f->SkyLevel = std::round((1000 + 40 * airmass + 15 * gauss(rng)) * 10) / 10;
        f->BackgroundNoise = 12;
        f->HaloSpread = std::round((2.0 + 0.1 * gauss(rng) + (cloud ? 0.8 : 0.0)) * 1000) / 1000;
        f->Instrument = "ZWO ASI2600MM Pro";
        f->Object = plan.Object;
        f->Filter = plan.Filter;
        f->ExpTime = plan.ExpTime;
        const int start = clock;
        clock += std::stoi(plan.ExpTime) + 5;  // a few seconds of download between exposures
        char date[40];
        std::snprintf(date, sizeof date, "%.8s%02dT%02d:%02d:%02d", plan.Night, std::stoi(plan.Night + 8) + start / 86400,
                      start / 3600 % 24, start / 60 % 60, start % 60);
        f->DateObs = date;
        f->PierSide = i < count / 2 ? "East" : "West";
        f->Altitude = std::round(altitude * 10) / 10;
        f->Airmass = std::round(airmass * 1000) / 1000;
        f->ImageType = "Light Frame";
        f->Width = kWidth;
        f->Height = kHeight;
        std::vector<float> map(16 * 24);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 24; ++c)
                map[static_cast<std::size_t>(r * 24 + c)] =
                    static_cast<float>(f->SkyLevel + 2.0 * c + (cloud && r < 6 && c < 8 ? 25.0 : 0.0) + gauss(rng));
        f->BackgroundMap = std::make_shared<const Grid>(Grid::FromArray(std::move(map), 16, 24));
        f->Stars = std::move(stars);
        frames.push_back(std::move(f));
    }
}

FrameList MakeFrames(int count) {
    std::mt19937 rng(2024);
    FrameList frames;
    const int sessions = static_cast<int>(std::size(kSessions));
    int clock = 0;
    for (int s = 0; s < sessions; ++s) {
        if (s == 0 || std::string(kSessions[s].Night) != kSessions[s - 1].Night) clock = 20 * 3600;
        AddSession(frames, kSessions[s], count / sessions + (s < count % sessions ? 1 : 0), clock, rng);
    }
    return frames;
}

// The defaults are the "Balanced" profile's thresholds.
const RuleSettings& Settings() {
    static const RuleSettings settings;
    return settings;
}

void Prepare(const FrameList& frames) {
    for (const auto& f : frames) SessionRules::ApplyFrameVerdict(*f, Settings());
}

void BM_JudgeCold(benchmark::State& state) {
    const FrameList originals = MakeFrames(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // New measurements (new star lists): the memo knows none of them, every side is measured again.
        FrameList frames;
        for (const auto& f : originals) {
            frames.push_back(std::make_shared<FrameResult>(*f));
            frames.back()->Stars = f->Stars.get();
        }
        Prepare(frames);
        state.ResumeTiming();
        SessionRules::Apply(frames, Settings());
        state.PauseTiming();
        frames.clear();
        state.ResumeTiming();
    }
    state.counters["frames"] = static_cast<double>(originals.size());
}
BENCHMARK(BM_JudgeCold)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JudgeWarm(benchmark::State& state) {
    const FrameList originals = MakeFrames(static_cast<int>(state.range(0)));
    FrameList frames;
    int bad = 0, checked = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Fresh copies of the same measurements, as every re-judge after a threshold change
        // hands the rules; the first pass outside the clock fills the memo.
        frames.clear();
        for (const auto& f : originals) frames.push_back(std::make_shared<FrameResult>(*f));
        Prepare(frames);
        if (first) {
            SessionRules::Apply(frames, Settings());
            Prepare(frames);
            first = false;
        }
        state.ResumeTiming();
        SessionRules::Apply(frames, Settings());
    }
    for (const auto& f : frames) {
        bad += f->Verdict == "bad";
        checked += f->Transparency.has_value();
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["bad"] = bad;
    state.counters["transparency"] = checked;
}
BENCHMARK(BM_JudgeWarm)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
