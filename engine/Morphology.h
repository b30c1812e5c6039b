#pragma once
// Opening of a detection mask with a 2 x 2 square: removes single pixels and one-pixel-wide
// lines (hot pixels, thin trails) and keeps every 2 x 2 block of set pixels unchanged.
#include <cstdint>
#include <span>

namespace qm {

class Morphology {
public:
    // Opens a row-major byte mask (1 = set) in place. Needs two rows of scratch internally.
    static void OpenInPlace(std::span<std::uint8_t> mask, int width, int height);

    // Row kernels, shared with the streaming detector so both give the same mask.
    // Eroded row y from mask rows y - 1 (`above`, null for the first row) and y.
    static void ErodeRow(const std::uint8_t* above, const std::uint8_t* row, std::uint8_t* out, int width);
    // Opened row y from eroded rows y and y + 1 (`below`, null for the last row).
    static void DilateRow(const std::uint8_t* eroded, const std::uint8_t* below, std::uint8_t* out, int width);
};

}  // namespace qm
