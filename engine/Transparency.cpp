/*
 * Estimates how much light each frame of a session lost to cloud or haze, from the brightness of
 * its stars. ApplyTransparency splits the frames by pier side, and MeasureTransparency handles
 * each side: it picks an anchor frame, finds every frame's shift to it, takes the median flux
 * ratio of matched stars and fits a line of magnitude against airmass. What a frame falls short of
 * that line is its loss. Two process-wide tables, each behind its own lock, keep finished sides
 * and star-field shifts between passes, keyed by the identity of the star lists and not by their
 * contents.
 */
#include "engine/Transparency.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "engine/CloudGlow.h"
#include "engine/GridOps.h"
#include "engine/Format.h"
#include "engine/Numbers.h"
#include "engine/RuleSettings.h"
#include "engine/SessionRules.h"
#include "engine/Stats.h"

namespace qm {

namespace {

constexpr std::size_t kMaxReferenceStars = 400;
constexpr std::size_t kMinMatchedStars = 30;
// The cells and the match radius go together: a search box 6 pixels wide touches two or three
// cells per axis.
constexpr double kMatchCell = 4.0;      // pixels per index cell
constexpr double kMatchRadius = 3.0;    // pixels
// A frame this far below the fitted line has lost 1 - 10^(-0.4 * 0.03), or about 2.7 % of its
// light.
constexpr double kClearResidual = 0.03; // magnitudes
// The limit also keeps the conversion to integer cell numbers, and the hash made from them, within
// 64 bits.
constexpr double kMaxCoordinate = 1e9;  // positions beyond this are damaged data
constexpr std::string_view kNotMatchedWarning = "transparency not checked - could not match this frame's stars to the session's";

// The one piece of state the engine keeps between judging passes: the last measurement of each
// side, keyed weakly by the star list of the side's first frame. Every judging pass works on
// fresh copies of the frames; the copies share their star lists, so an unchanged side is found
// again, while a re-measured frame brings a new list. Keys compare by control block (owner), so
// a new list at a recycled address is a different key, and an expired entry cannot be hit.
// Entries whose lists died are swept on every store.
using StarList = std::vector<Star>;

struct MemoTable {
    std::mutex Lock;
    std::map<std::weak_ptr<const StarList>, Transparency::TransparencyMemo, std::owner_less<>> Entries;
};

// Created on first use, which the language makes thread-safe; access to the entries still needs
// the table's lock.
MemoTable& Memo() {
    static MemoTable table;
    return table;
}

// The measurement a frame stands for; none for a missing frame or one without a star list.
std::shared_ptr<const StarList> MeasurementOf(const std::shared_ptr<FrameResult>& frame) {
    return frame ? frame->Stars.shared() : nullptr;
}

// Two pointers are the same measurement when neither is ordered before the other by owner. A
// missing frame or star list matches nothing, so a side that contains one is measured afresh on
// each pass.
bool SameMeasurement(const std::weak_ptr<const StarList>& held, const std::shared_ptr<FrameResult>& frame) {
    const auto stars = MeasurementOf(frame);
    return stars && !held.expired() && !held.owner_before(stars) && !stars.owner_before(held);
}

// Star-field shifts between two measurements, kept between judging passes. While a scan adds
// frames to a side, every pass matches the whole side again; the shifts of the frames matched
// before are found here, so only the new frames cost a search. Held weakly like the memo above.
struct ShiftTable {
    using Key = std::pair<std::weak_ptr<const StarList>, std::weak_ptr<const StarList>>;
    // Orders by the first list, then by the second. Owner order does not change when a list dies,
    // so expired keys keep their place in the map until they are swept. The pair is directed: (a,
    // b) and (b, a) are separate entries.
    struct Before {
        bool operator()(const Key& x, const Key& y) const {
            if (x.first.owner_before(y.first)) return true;
            if (y.first.owner_before(x.first)) return false;
            return x.second.owner_before(y.second);
        }
    };
    std::mutex Lock;
    std::map<Key, Glow::Shift, Before> Entries;
    // Entry count at which dead pairs are next swept; ShiftBetween raises it as the table grows.
    std::size_t SweepAt = 4096;
};

ShiftTable& Shifts() {
    static ShiftTable table;
    return table;
}

// The shift that, added to a position in b, gives the position in a. OffsetsToAnchor and
// MatchedFluxRatio depend on this direction.
Glow::Shift ShiftBetween(const std::shared_ptr<FrameResult>& a, const std::shared_ptr<FrameResult>& b) {
    static const StarList none;
    const auto starsA = MeasurementOf(a), starsB = MeasurementOf(b);
    // Without both star lists there is no key, so the result is not stored.
    if (!starsA || !starsB) return Glow::Offset(starsA ? *starsA : none, starsB ? *starsB : none);
    ShiftTable& table = Shifts();
    const ShiftTable::Key key{starsA, starsB};
    {
        std::lock_guard lock(table.Lock);
        if (const auto it = table.Entries.find(key); it != table.Entries.end()) return it->second;
    }
    // The search runs without the lock, so that the parallel calls in OffsetsToAnchor do not wait
    // for each other. Two threads may then work out the same pair, and the later one simply
    // overwrites the entry.
    const Glow::Shift shift = Glow::Offset(*starsA, *starsB);
    std::lock_guard lock(table.Lock);
    table.Entries.insert_or_assign(key, shift);
    if (table.Entries.size() >= table.SweepAt) {
        std::erase_if(table.Entries, [](const auto& e) { return e.first.first.expired() || e.first.second.expired(); });
        // Doubling the threshold keeps sweeps rare when most entries are alive: 3000 survivors put
        // the next sweep at 6000.
        table.SweepAt = std::max<std::size_t>(4096, 2 * table.Entries.size());
    }
    return shift;
}

// The comparisons are false for NaN, so stars with a NaN flux or position drop out as well.
bool Usable(const Star& s) {
    return !s.Saturated && s.Flux > 0 && std::fabs(s.X) < kMaxCoordinate && std::fabs(s.Y) < kMaxCoordinate;
}

std::optional<double> FiniteAirmass(const FrameResult& f) {
    // A header may say AIRMASS = NaN; that is no airmass, not a point that poisons the fit.
    if (f.Airmass && std::isfinite(*f.Airmass)) return f.Airmass;
    return std::nullopt;
}

// The expected magnitude at airmass X is Zero + Slope * X.
struct FitLine {
    double Slope = 0;
    double Zero = 0;
};

// Index points into the side being measured. A dimmer frame has a smaller ratio and a larger
// magnitude: g = 0.5 gives M of about 0.75.
struct MatchedFrame {
    std::size_t Index;
    double Ratio;      // g
    double Magnitude;  // M = -2.5 log10 g
    double Airmass;    // X
};

// Fixes the slope first, then takes the median of the intercepts it leaves. With medians in both
// steps, a minority of cloudy frames has little pull on the line.
FitLine FitExtinction(const std::vector<const MatchedFrame*>& frames, double typical) {
    std::vector<std::pair<double, double>> points;
    for (const MatchedFrame* m : frames) points.emplace_back(m->Airmass, m->Magnitude);
    FitLine fit;
    fit.Slope = Transparency::ExtinctionSlope(points, typical);
    std::vector<double> zeros;
    for (const MatchedFrame* m : frames) zeros.push_back(m->Magnitude - fit.Slope * m->Airmass);
    fit.Zero = Stats::Median(zeros.data(), zeros.size());
    return fit;
}

// Results are held by position in the side, not by frame, so that remembered values can be
// attached to the frame copies of the current pass.
Transparency::DimmingList Expand(std::span<const std::shared_ptr<FrameResult>> side,
                                 const std::vector<std::pair<std::size_t, Transparency::Dimming>>& values) {
    Transparency::DimmingList out;
    out.reserve(values.size());
    for (const auto& [index, dimming] : values) out.emplace_back(side[index], dimming);
    return out;
}

}  // namespace

// Extinction in magnitudes per airmass, looked up by filter name regardless of case and
// surrounding blanks. An unknown or missing name gets the general value 0.18.
double Transparency::TypicalExtinction(std::string_view filter) {
    const std::string name = ToUpperAscii(TrimBlanks(filter));
    if (name == "B" || name == "BLUE") return 0.25;
    if (name == "G" || name == "GREEN" || name == "O" || name == "O3" || name == "OIII") return 0.17;
    if (name == "R" || name == "RED") return 0.12;
    if (name == "H" || name == "HA" || name == "S" || name == "S2" || name == "SII" || name == "N2" || name == "NII") return 0.10;
    return 0.18;
}

// Median of the slopes between pairs of points, each point being (airmass, magnitude). The result
// stays within 30 % of the typical value: for 0.17 that is 0.119 to 0.221.
double Transparency::ExtinctionSlope(std::span<const std::pair<double, double>> points, double typical) {
    if (points.empty()) return typical;
    double lo = points.front().first, hi = lo;
    for (const auto& p : points) lo = std::min(lo, p.first), hi = std::max(hi, p.first);
    // Too narrow a range of airmass cannot show a slope, so the typical one is used. The negated
    // test also sends a NaN range this way.
    if (!(hi - lo >= 0.15)) return typical;
    std::vector<double> slopes;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double dx = points[j].first - points[i].first;
            // Pairs at nearly the same airmass are left out, as dividing by a tiny difference
            // would blow up the noise in their magnitudes.
            if (std::fabs(dx) >= 0.05) slopes.push_back((points[j].second - points[i].second) / dx);
        }
    if (slopes.empty()) return typical;
    return std::clamp(Stats::Median(slopes.data(), slopes.size()), 0.7 * typical, 1.3 * typical);
}

// Median of star flux over reference flux for the pairs that fall within kMatchRadius after the
// shift. Stars are sorted into a grid of cells, so each reference star is compared with its
// neighbourhood and not with the whole list. Reference fluxes must be above 0, which
// MeasureTransparency sees to.
Transparency::FluxRatio Transparency::MatchedFluxRatio(const std::vector<Star>& stars, const std::vector<Star>& reference, Offset offset) {
    struct CellHash {
        std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const noexcept {
            return std::hash<std::int64_t>{}(c.first * 1000003 + c.second);
        }
    };
    // Rounds down rather than towards zero, so -1 falls in cell -1; truncation would put both
    // sides of zero into cell 0.
    auto cellOf = [](double v) { return static_cast<std::int64_t>(std::floor(v / kMatchCell)); };
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>, CellHash> cells;
    for (std::size_t i = 0; i < stars.size(); ++i)
        if (Usable(stars[i])) cells[{cellOf(stars[i].X), cellOf(stars[i].Y)}].push_back(i);

    std::vector<double> ratios;
    for (const Star& r : reference) {
        // Where the reference star should appear in this frame. The range check comes before
        // cellOf, since a damaged shift could push the position out of integer range.
        const double ex = r.X + offset.Dx, ey = r.Y + offset.Dy;
        if (!(std::fabs(ex) < kMaxCoordinate && std::fabs(ey) < kMaxCoordinate)) continue;
        const Star* best = nullptr;
        double bestD2 = kMatchRadius * kMatchRadius;
        for (std::int64_t cy = cellOf(ey - kMatchRadius); cy <= cellOf(ey + kMatchRadius); ++cy)
            for (std::int64_t cx = cellOf(ex - kMatchRadius); cx <= cellOf(ex + kMatchRadius); ++cx) {
                auto it = cells.find({cx, cy});
                if (it == cells.end()) continue;
                for (std::size_t i : it->second) {
                    const double d2 = (stars[i].X - ex) * (stars[i].X - ex) + (stars[i].Y - ey) * (stars[i].Y - ey);
                    // Keeps the nearest star. As bestD2 starts at the squared radius and the test
                    // is strict, a star exactly 3 pixels away does not match.
                    if (d2 < bestD2) bestD2 = d2, best = &stars[i];
                }
            }
        if (best) ratios.push_back(best->Flux / r.Flux);
    }
    // Too few pairs make the median unreliable, and a wrong shift tends to leave few pairs.
    // Callers must test Success before using the ratio.
    if (ratios.size() < kMinMatchedStars) return {};
    return {true, Stats::Median(ratios.data(), ratios.size())};
}

// Offset of every frame relative to the anchor, or nothing where no match was found. A frame that
// fails against the anchor itself is tried against the last placed frame nearer to the anchor in
// time, so that a field which drifts far can still be followed.
std::vector<std::optional<Transparency::Offset>> Transparency::OffsetsToAnchor(std::span<const std::shared_ptr<FrameResult>> side, std::size_t anchor) {
    std::vector<std::optional<Offset>> offsets(side.size());
    if (anchor >= side.size() || !side[anchor]) return offsets;
    std::vector<std::size_t> order(side.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Dates are compared as text. Frames without one sort to the front, and the stable sort keeps
    // their given order.
    auto dateOf = [&](std::size_t i) -> std::string_view {
        return side[i] && side[i]->DateObs ? std::string_view(*side[i]->DateObs) : std::string_view();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dateOf(a) < dateOf(b); });
    const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), anchor) - order.begin());
    // Must be set before place() runs, which reads the offset of the last placed frame and starts
    // from the anchor.
    offsets[anchor] = Offset{};

    // Every frame is first tried against the anchor directly; those trials are independent, and
    // the bulk of the work, so they run in parallel. Only the fallback chains in date order.
    std::vector<Glow::Shift> direct(side.size());
    // Each task writes only its own slot of direct, and ShiftBetween does its own locking.
    tbb::parallel_for(std::size_t{0}, side.size(), [&](std::size_t i) {
        if (i != anchor) direct[i] = ShiftBetween(side[i], side[anchor]);
    });

    // Keeps the rule that `last` has an offset. A chained shift is added to it: last at (10, -4)
    // and a shift of (2, 1) give (12, -3). A frame that fails both ways leaves `last` alone, so
    // the next frame is tried against the same good one.
    auto place = [&](std::size_t i, std::size_t& last) {
        if (direct[i].Success) {
            offsets[i] = Offset{direct[i].Dx, direct[i].Dy};
        } else if (const auto chained = ShiftBetween(side[i], side[last]); chained.Success) {
            offsets[i] = Offset{offsets[last]->Dx + chained.Dx, offsets[last]->Dy + chained.Dy};
        } else {
            return;
        }
        last = i;
    };
    std::size_t last = anchor;
    for (std::size_t k = at + 1; k < order.size(); ++k)
        if (order[k] != anchor) place(order[k], last);
    last = anchor;
    // The second walk goes from the anchor back to the earliest frame, with its chain starting at
    // the anchor again.
    for (std::size_t k = at; k-- > 0;)
        if (order[k] != anchor) place(order[k], last);
    return offsets;
}

// Groups frames by pier side, in order of first appearance. Frames without a recorded side form a
// group of their own, and null frames and frames without stars are left out. Groups smaller than
// minFrames are dropped.
std::vector<Transparency::FrameList> Transparency::Sides(std::span<const std::shared_ptr<FrameResult>> group, int minFrames) {
    std::vector<std::string> names;
    std::vector<FrameList> sides;
    for (const auto& f : group) {
        if (!f || f->Stars.empty()) continue;
        const std::string name = f->PierSide.value_or("");
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) {
            names.push_back(name);
            sides.push_back({f});
        } else {
            sides[static_cast<std::size_t>(it - names.begin())].push_back(f);
        }
    }
    std::erase_if(sides, [&](const FrameList& s) { return static_cast<std::int64_t>(s.size()) < minFrames; });
    return sides;
}

Transparency::DimmingList Transparency::MeasureTransparency(std::span<const std::shared_ptr<FrameResult>> side, int minFrames) {
    if (side.empty() || !side.front()) return Expand(side, {});  // nothing to key a memo on
    const std::shared_ptr<const StarList> key = MeasurementOf(side.front());

    if (key) {
        MemoTable& memo = Memo();
        std::lock_guard lock(memo.Lock);
        const auto it = memo.Entries.find(std::weak_ptr<const StarList>(key));
        // The list must match frame by frame in the same order, since the stored values refer to
        // positions. minFrames has to agree too, because it decides whether losses are worked out
        // at all.
        if (it != memo.Entries.end() && it->second.MinFrames == minFrames && it->second.Stars.size() == side.size()) {
            bool same = true;
            for (std::size_t i = 0; i < side.size() && same; ++i) same = SameMeasurement(it->second.Stars[i], side[i]);
            if (same) return Expand(side, it->second.Values);
        }
    }

    // Anchor: most unsaturated stars, the first on a tie.
    std::size_t anchor = 0;
    // The first frame is known to exist here, so anchor always points at a real frame.
    for (std::size_t i = 0; i < side.size(); ++i)
        if (side[i] && (!side[anchor] || side[i]->UnsaturatedStars > side[anchor]->UnsaturatedStars)) anchor = i;
    const FrameResult& a = *side[anchor];

    std::vector<Star> reference;
    for (const Star& s : a.Stars)
        if (!s.Saturated && s.Flux > 0) reference.push_back(s);
    // Brightest first, so the cut below keeps the stars with the strongest signal. The stable sort
    // makes the choice repeatable when fluxes are equal.
    std::stable_sort(reference.begin(), reference.end(), [](const Star& x, const Star& y) { return x.Flux > y.Flux; });
    if (reference.size() > kMaxReferenceStars) reference.resize(kMaxReferenceStars);

    const auto offsets = OffsetsToAnchor(side, anchor);
    std::vector<std::pair<std::size_t, Dimming>> values;
    std::vector<MatchedFrame> matched;
    for (std::size_t i = 0; i < side.size(); ++i) {
        if (side[i] && offsets[i]) {
            const FluxRatio r = MatchedFluxRatio(side[i]->Stars.get(), reference, *offsets[i]);
            if (r.Success && r.Ratio > 0) {
                // A frame without a usable airmass takes the anchor's, and failing that 1.0, so it
                // still gets a place on the line.
                const double x = FiniteAirmass(*side[i]).value_or(FiniteAirmass(a).value_or(1.0));
                matched.push_back({i, r.Ratio, -2.5 * std::log10(r.Ratio), x});
                continue;
            }
        }
        // Unmatched frames are stored first and matched ones after the loop, so values is not in
        // side order; the index in each entry says which frame it belongs to.
        values.push_back({i, Dimming{true, std::nullopt, std::nullopt}});
    }

    // Too few frames for a line: the ratio to the anchor is still given, but no loss.
    if (static_cast<std::int64_t>(matched.size()) < minFrames) {
        for (const MatchedFrame& m : matched) values.push_back({m.Index, Dimming{false, RoundTo(m.Ratio, 3), std::nullopt}});
    } else {
        const double typical = TypicalExtinction(a.Filter.value_or(""));
        std::vector<const MatchedFrame*> all;
        for (const MatchedFrame& m : matched) all.push_back(&m);
        FitLine fit = FitExtinction(all, typical);
        // Refit on the clear frames alone; brighter than the fit always counts as clear.
        std::vector<const MatchedFrame*> clear;
        // A positive residual means dimmer than the line. The test is one-sided, so cloudy frames
        // leave the second fit and bright ones stay.
        for (const MatchedFrame& m : matched)
            if (m.Magnitude - fit.Zero - fit.Slope * m.Airmass < kClearResidual) clear.push_back(&m);
        // With too few clear frames the first fit stands.
        if (static_cast<std::int64_t>(clear.size()) >= minFrames) fit = FitExtinction(clear, typical);
        for (const MatchedFrame& m : matched) {
            // Turns the residual into a lost fraction: 0.1 magnitudes below the line is 1 -
            // 10^(-0.04), about 0.088. Frames brighter than the line get a negative loss. It is
            // left unrounded here so that the threshold in ApplyTransparency sees the exact value.
            const double loss = 1 - std::pow(10.0, -0.4 * (m.Magnitude - fit.Zero - fit.Slope * m.Airmass));
            values.push_back({m.Index, Dimming{false, RoundTo(m.Ratio, 3), loss}});
        }
    }

    if (key) {
        TransparencyMemo entry;
        for (const auto& frame : side) entry.Stars.push_back(MeasurementOf(frame));
        entry.MinFrames = minFrames;
        entry.Values = values;
        MemoTable& memo = Memo();
        std::lock_guard lock(memo.Lock);
        // Dead entries are swept before the new one goes in, so the table holds no more than the
        // sides whose first star list was alive at the last store.
        std::erase_if(memo.Entries, [](const auto& e) { return e.first.expired(); });
        memo.Entries.insert_or_assign(std::weak_ptr<const StarList>(key), std::move(entry));
    }
    return Expand(side, values);
}

// Writes the results into the frames and reports the dim ones. Old values are cleared on the whole
// group first, because frames that Sides leaves out are not visited again and would otherwise keep
// stale numbers.
void Transparency::ApplyTransparency(std::span<const std::shared_ptr<FrameResult>> group, const RuleSettings& settings) {
    for (const auto& f : group)
        if (f) f->Transparency.reset(), f->TransparencyLoss.reset();
    for (const FrameList& side : Sides(group, settings.MinSessionFrames))
        for (const auto& [frame, d] : MeasureTransparency(side, settings.MinSessionFrames)) {
            if (d.Unmatched) {
                frame->Warnings.emplace_back(kNotMatchedWarning);
                continue;
            }
            frame->Transparency = d.Transparency;
            if (!d.Loss) continue;
            frame->TransparencyLoss = RoundTo(*d.Loss, 3);
            // A DimmerFraction of 0 or less switches the report off, while the loss is still
            // recorded. The comparison uses the unrounded loss, and a loss above one half sets the
            // last argument of the report.
            if (settings.DimmerFraction > 0 && *d.Loss > settings.DimmerFraction)
                SessionRules::Report(*frame, settings, IssueClass::Clouds,
                                     "stars " + FormatPercent(*d.Loss, 0, settings.Culture) +
                                         " dimmer than this session's clear frames at this altitude - cloud or haze?",
                                     *d.Loss > 0.5);
        }
}

}  // namespace qm
