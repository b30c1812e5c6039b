#include "engine/CloudGlow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/GridOps.h"
#include "engine/Numbers.h"
#include "engine/Stats.h"

namespace qm {

namespace {
constexpr std::size_t kMaxMatchStars = 300;
constexpr std::size_t kMinMatchStars = 10;
constexpr double kCell = 4.0;       // pixels per vote cell
constexpr double kMaxCell = 1e9;    // cells beyond this are damaged data, not a shift
constexpr std::size_t kMinResidualTiles = 20;

// Vote counts per shift cell, by open addressing on the packed cell: a node-based map
// allocated once per pair and made Offset twenty times slower. Cells are kept in the order they
// were first voted for, which breaks ties between equal peaks.
class VoteTable {
public:
    struct Cell { std::int32_t X, Y; int Votes; };

    explicit VoteTable(std::size_t votes) : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * votes)), kEmpty) { cells_.reserve(votes); }

    void Add(std::int32_t x, std::int32_t y) {
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t h = Mix(key) & mask;; h = (h + 1) & mask) {
            const std::uint32_t slot = slots_[h];
            if (slot == kEmpty) {
                slots_[h] = static_cast<std::uint32_t>(cells_.size());
                cells_.push_back({x, y, 1});
                return;
            }
            if (cells_[slot].X == x && cells_[slot].Y == y) {
                ++cells_[slot].Votes;
                return;
            }
        }
    }
    const std::vector<Cell>& Cells() const { return cells_; }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    static std::uint64_t Mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::vector<std::uint32_t> slots_;
    std::vector<Cell> cells_;
};

bool MapFits(const Grid& g, const Grid& first) {
    return g.Rows == first.Rows && g.Columns == first.Columns &&
           g.Values.size() == static_cast<std::size_t>(first.Rows) * static_cast<std::size_t>(first.Columns);
}

}  // namespace

bool Glow::Compute(std::span<const std::shared_ptr<FrameResult>> frames) {
    std::vector<FrameResult*> kept;
    for (const auto& f : frames)
        if (f && f->BackgroundMap) kept.push_back(f.get());
    if (kept.empty()) return false;
    const Grid& first = *kept.front()->BackgroundMap;
    // A map whose value count disagrees with its size (a damaged cache entry) is refused like
    // a map of another size.
    for (const FrameResult* f : kept)
        if (!MapFits(*f->BackgroundMap, first)) return false;

    std::vector<const Grid*> maps;
    for (const FrameResult* f : kept) maps.push_back(f->BackgroundMap.get());
    const Grid reference = GridOps::Median(maps);
    const std::vector<double> b(reference.Values.begin(), reference.Values.end());

    std::vector<double> noises;
    for (const FrameResult* f : kept) noises.push_back(f->BackgroundNoise);
    const double fallback = Stats::Median(noises.data(), noises.size());

    std::vector<double> r;
    for (FrameResult* f : kept) {
        const double e = f->BackgroundNoise > 0 ? f->BackgroundNoise : fallback;
        const auto& values = f->BackgroundMap->Values;
        const std::vector<double> a(values.begin(), values.end());
        const auto residual = GridOps::FitResidual(a, b, first.Rows, first.Columns);
        r.clear();
        for (double v : residual)
            if (!std::isnan(v)) r.push_back(v);
        if (e > 0 && r.size() >= kMinResidualTiles)
            f->CloudGlow = RoundTo(std::max(GridOps::Percentile(r, 95), 0.0) / e, 3);
        else
            f->CloudGlow.reset();
    }
    return true;
}

std::vector<Star> Glow::Brightest(const std::vector<Star>& stars) {
    std::vector<Star> out;
    for (const Star& s : stars)
        if (!s.Saturated) out.push_back(s);
    // Descending by flux with NaN last.
    std::stable_sort(out.begin(), out.end(), [](const Star& x, const Star& y) { return detail::LessNanLowest(y.Flux, x.Flux); });
    if (out.size() > kMaxMatchStars) out.resize(kMaxMatchStars);
    return out;
}

Glow::Shift Glow::Offset(const std::vector<Star>& listA, const std::vector<Star>& listB) {
    const std::vector<Star> a = Brightest(listA), b = Brightest(listB);
    if (a.size() < kMinMatchStars || b.size() < kMinMatchStars) return {};

    VoteTable votes(a.size() * b.size());
    auto cellOf = [](double d, std::int32_t& out) {
        const double c = std::nearbyint(d / kCell);  // ties to even
        if (!(std::fabs(c) <= kMaxCell)) return false;
        out = static_cast<std::int32_t>(c);
        return true;
    };
    for (const Star& p : a)
        for (const Star& q : b) {
            std::int32_t cx, cy;
            // Non-finite or absurd positions only come from damaged data; such pairs cast no vote.
            if (!cellOf(p.X - q.X, cx) || !cellOf(p.Y - q.Y, cy)) continue;
            votes.Add(cx, cy);
        }
    const auto& cells = votes.Cells();
    if (cells.empty()) return {};

    std::size_t peak = 0;
    for (std::size_t i = 1; i < cells.size(); ++i)
        if (cells[i].Votes > cells[peak].Votes) peak = i;
    const VoteTable::Cell top = cells[peak];
    int runner = 0;
    for (const auto& c : cells)
        if (std::llabs(std::int64_t{c.X} - top.X) > 1 || std::llabs(std::int64_t{c.Y} - top.Y) > 1) runner = std::max(runner, c.Votes);
    if (top.Votes <= 9 || top.Votes < 3 * runner) return {};

    const double ex = kCell * static_cast<double>(top.X), ey = kCell * static_cast<double>(top.Y);
    double sx = 0, sy = 0;
    std::size_t n = 0;
    for (const Star& p : a)
        for (const Star& q : b) {
            const double dx = p.X - q.X, dy = p.Y - q.Y;
            if (std::fabs(dy - ey) <= kCell && std::fabs(dx - ex) <= kCell) {
                sx += dx, sy += dy;
                ++n;
            }
        }
    if (n == 0) return {};
    return {true, sx / static_cast<double>(n), sy / static_cast<double>(n)};
}

}  // namespace qm
