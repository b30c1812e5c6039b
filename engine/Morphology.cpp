#include "engine/Morphology.h"

#include <cstring>
#include <utility>
#include <vector>

namespace qm {

namespace {

// Sixteen mask bytes (each 0 or 1) at a time: AND and OR of whole vectors act on every byte alike.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
inline Bytes16 Load16(const std::uint8_t* p) {
    Bytes16 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline void Store16(std::uint8_t* p, Bytes16 w) { std::memcpy(p, &w, sizeof w); }

}  // namespace

void Morphology::ErodeRow(const std::uint8_t* above, const std::uint8_t* row, std::uint8_t* out, int width) {
    if (width <= 0) return;
    out[0] = 0;
    if (above == nullptr) {
        std::memset(out, 0, static_cast<std::size_t>(width));
        return;
    }
    int x = 1;
    for (; x + 16 <= width; x += 16) {
        Store16(out + x, Load16(row + x) & Load16(row + x - 1) & Load16(above + x) & Load16(above + x - 1));
    }
    for (; x < width; ++x) out[x] = static_cast<std::uint8_t>(row[x] & row[x - 1] & above[x] & above[x - 1]);
}

void Morphology::DilateRow(const std::uint8_t* eroded, const std::uint8_t* below, std::uint8_t* out, int width) {
    if (width <= 0) return;
    const int last = width - 1;
    int x = 0;
    if (below == nullptr) {
        for (; x + 16 <= last; x += 16) Store16(out + x, Load16(eroded + x) | Load16(eroded + x + 1));
        for (; x < last; ++x) out[x] = static_cast<std::uint8_t>(eroded[x] | eroded[x + 1]);
        out[last] = eroded[last];
        return;
    }
    for (; x + 16 <= last; x += 16) {
        Store16(out + x, Load16(eroded + x) | Load16(eroded + x + 1) | Load16(below + x) | Load16(below + x + 1));
    }
    for (; x < last; ++x) out[x] = static_cast<std::uint8_t>(eroded[x] | eroded[x + 1] | below[x] | below[x + 1]);
    out[last] = static_cast<std::uint8_t>(eroded[last] | below[last]);
}

void Morphology::OpenInPlace(std::span<std::uint8_t> mask, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    // Opened row y needs eroded rows y and y + 1; eroded row y + 1 reads mask rows y and y + 1,
    // so row y can be overwritten as soon as eroded row y + 1 exists. Two eroded rows suffice.
    std::vector<std::uint8_t> eroded(2 * w);
    std::uint8_t* cur = eroded.data();
    std::uint8_t* next = cur + w;
    ErodeRow(nullptr, mask.data(), cur, width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * w;
        const bool hasNext = y + 1 < height;
        if (hasNext) ErodeRow(row, row + w, next, width);
        DilateRow(cur, hasNext ? next : nullptr, row, width);
        std::swap(cur, next);
    }
}

}  // namespace qm
