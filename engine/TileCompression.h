#pragma once
// Decoding of tile-compressed images (ZIMAGE = T): the image is cut into tiles, each
// RICE_1-compressed into the heap of a binary table, one table row per tile. Used by
// FitsReader; the file access stays there so this part only sees bytes.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/FitsReader.h"

namespace qm {

// Everything about a compressed image that can be checked before its bytes are read.
struct TilePlan {
    FitsReader::CompressedTable Table;
    std::int64_t DescriptorOffset = 0;  // bytes into a row where the tile descriptor starts
    bool WideDescriptors = false;       // Q column: two 64-bit integers, else P: two 32-bit
    std::int32_t BlockSize = 32;        // RICE_1 pixels per block
    std::int32_t BytesPerPixel = 2;
    std::int64_t TableBytes = 0;        // RowBytes * Rows
    std::int64_t HeapStart = 0;         // heap offset from the start of the table data
    std::int64_t TotalBytes = 0;        // table, gap and heap: the whole data unit
    std::vector<std::int64_t> Axes;     // image axis lengths, first axis fastest
    std::vector<std::int64_t> Tile;     // tile length per axis, at most the axis length
    std::vector<std::int64_t> Tiles;    // tiles along each axis
    std::int64_t ValueCount = 0;        // product of the axes
    std::int64_t TileValues = 0;        // largest tile's value count
};

// Checks the compression type, columns, parameters and tile geometry, that the file holds
// the table and heap (`availableBytes` from the table data to the end of the file), and
// that the heap can hold every tile, so no output is allocated for a header that lies.
TilePlan PlanTileCompressed(const HeaderCards& header, const FitsReader::CompressedTable& table,
                            std::span<const std::int64_t> axes, std::int64_t availableBytes);

// Reads exactly `count` bytes at `offset` from the start of the table data, or throws.
using TableReader = std::function<void(std::int64_t offset, std::uint8_t* destination, std::size_t count)>;

// Decodes every tile into `output` (plan.ValueCount floats, value * bscale + bzero).
void DecodeTiles(const TilePlan& plan, const TableReader& read, double bzero, double bscale, float* output);

}  // namespace qm
