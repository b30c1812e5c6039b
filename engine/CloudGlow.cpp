#include "engine/CloudGlow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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

// Offset's peak needs more than 9 votes and three times those of any cell not next to it, so a
// cell of fewer than 4 votes can decide nothing; the coarse first count has 2^17 cells.
constexpr int kMinPeakVotes = 10;
constexpr int kRunnerFactor = 3;
constexpr std::uint8_t kMinCountedVotes = 4;
static_assert(kRunnerFactor * (kMinCountedVotes - 1) < kMinPeakVotes);
constexpr int kCoarseBits = 17;

std::uint64_t PackCell(std::int32_t x, std::int32_t y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
}
std::int32_t CellX(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)); }
std::int32_t CellY(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
// The high bits, so that the cells sharing a coarse slot do not also share a slot of VoteTable.
std::size_t CoarseSlot(std::uint64_t key) { return static_cast<std::size_t>(Mix(key) >> (64 - kCoarseBits)); }

// Vote counts per shift cell, by open addressing on the packed cell: a node-based map
// allocated once per pair and made Offset twenty times slower. Cells are kept in the order they
// were first voted for, which breaks ties between equal peaks.
class VoteTable {
public:
    struct Cell { std::int32_t X, Y; int Votes; };

    explicit VoteTable(std::size_t votes) : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * votes)), kEmpty) { cells_.reserve(votes); }

    void Add(std::uint64_t key) {
        const std::int32_t x = CellX(key), y = CellY(key);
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

    // Each frame's residual fit is independent of the others' and is the cost of judging a
    // session again, so the fits run in parallel against the reference prepared once; the
    // frames are written on this thread only.
    const ResidualFit fit(b, first.Rows, first.Columns);
    std::vector<std::optional<double>> glow(kept.size());
    const int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    tbb::task_arena arena(workers);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size()), [&](const tbb::blocked_range<std::size_t>& range) {
            ResidualFit::Workspace ws;
            std::vector<double> a, residual, r;
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const FrameResult& f = *kept[i];
                const double e = f.BackgroundNoise > 0 ? f.BackgroundNoise : fallback;
                const auto& values = f.BackgroundMap->Values;
                a.assign(values.begin(), values.end());
                fit.Residual(a, ws, residual);
                r.clear();
                for (double v : residual)
                    if (!std::isnan(v)) r.push_back(v);
                if (e > 0 && r.size() >= kMinResidualTiles) glow[i] = RoundTo(std::max(GridOps::Percentile(r, 95), 0.0) / e, 3);
            }
        });
    });
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i]->CloudGlow = glow[i];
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

    // Counting every one of up to 90,000 votes exactly missed the cache on nearly every vote.
    // Only cells of kMinCountedVotes or more can decide the outcome, so the votes are first
    // counted coarsely in a table that fits the cache (cells sharing a slot only add up, so no
    // such cell is missed), and only the cells whose slot reaches the bar are counted exactly,
    // in the order of their first vote, which still breaks ties between equal peaks.
    std::vector<std::uint64_t> keys;
    keys.reserve(a.size() * b.size());
    std::vector<std::uint8_t> coarse(std::size_t{1} << kCoarseBits, 0);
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
            const std::uint64_t key = PackCell(cx, cy);
            keys.push_back(key);
            std::uint8_t& count = coarse[CoarseSlot(key)];
            if (count < kMinCountedVotes) ++count;
        }
    std::size_t heavy = 0;
    for (std::uint64_t key : keys) heavy += coarse[CoarseSlot(key)] >= kMinCountedVotes;
    VoteTable votes(heavy);
    for (std::uint64_t key : keys)
        if (coarse[CoarseSlot(key)] >= kMinCountedVotes) votes.Add(key);
    const auto& cells = votes.Cells();
    if (cells.empty()) return {};

    std::size_t peak = 0;
    for (std::size_t i = 1; i < cells.size(); ++i)
        if (cells[i].Votes > cells[peak].Votes) peak = i;
    const VoteTable::Cell top = cells[peak];
    int runner = 0;
    for (const auto& c : cells)
        if (std::llabs(std::int64_t{c.X} - top.X) > 1 || std::llabs(std::int64_t{c.Y} - top.Y) > 1) runner = std::max(runner, c.Votes);
    if (top.Votes < kMinPeakVotes || top.Votes < kRunnerFactor * runner) return {};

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
