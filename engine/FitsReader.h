#pragma once
// Reads one FITS frame: header cards, and the pixels of the primary image or of the first
// image extension as floats (scaled, reduced to one plane, Bayer frames binned 2x2).
// Tile-compressed (RICE_1) images are decoded in TileCompression.cpp.
//
// Stateless and thread-safe: every call opens the file itself and keeps nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/FrameResult.h"

namespace qm {

class FitsReader {
public:
    // Geometry of the binary table that holds a tile-compressed image.
    struct CompressedTable {
        std::int32_t RowBytes = 0;  // table NAXIS1: bytes per row
        std::int32_t Rows = 0;      // table NAXIS2: one row per tile
        std::int64_t HeapSize = 0;  // PCOUNT: bytes behind the table (gap and heap)
        bool operator==(const CompressedTable&) const = default;
    };

    // Header and analysed pixels.
    static FitsImage Read(const std::string& path);
    // Same, into `image`, keeping the capacity of image.Pixels: a worker that reads frame
    // after frame into one image skips the first-touch cost of a fresh pixel buffer. On
    // failure the image is left empty (its buffer is kept).
    static void Read(const std::string& path, FitsImage& image);
    // Header and the size reading would give; the data unit is not touched.
    static FitsImage ReadHeaderOnly(const std::string& path);
    // Analysed pixel count for worker planning (0 below two axes).
    static std::int64_t PeekPixelCount(const std::string& path);

    // What reading a frame holds in memory, from its header alone.
    struct Footprint {
        std::int64_t Pixels = 0;         // analysed pixels (one plane, binned when AnalysisBin is 2)
        std::int64_t DecodedValues = 0;  // values held at once while decoding (a tile-compressed image is decoded whole)
        bool operator==(const Footprint&) const = default;
    };
    static Footprint PeekFootprint(const std::string& path);

    // Headers with more cards than this are refused (InvalidDataException).
    static constexpr std::size_t MaxHeaderCards = 100000;

    // A BAYERPAT or COLORTYP card with a value indicator, whatever the value.
    static bool IsBayer(const HeaderCards& header);
    // 2 when the frame is read 2x2-binned: a Bayer card and a single plane (NAXIS exactly "2",
    // or NAXIS 3 or more with NAXIS3 = 1), else 1. Read, ReadHeaderOnly and PeekPixelCount bin
    // exactly when this is 2.
    static std::int32_t AnalysisBin(const FitsImage& image);
    static std::int32_t AnalysisBin(const HeaderCards& header);

    // Building blocks, public for tests.
    static std::string CleanValue(std::string_view text);
    // The key's value as a 32-bit integer; KeyNotFoundException / FormatException otherwise.
    static std::int32_t IntKey(const HeaderCards& header, std::string_view key);

    // ---- Tile-compressed images (TileCompression.cpp) ----
    // Rewrites BITPIX, NAXIS and NAXISn to the compressed image's and returns the table geometry.
    static CompressedTable DescribeImageFromZKeys(HeaderCards& header);
    // Byte width of a binary-table column from its TFORM text.
    static std::int64_t FieldWidth(std::string_view tform);
    // Decodes one RICE_1 tile of `pixelCount` values into `output`. Values are 0..255 for
    // 1-byte pixels and signed for 2- and 4-byte pixels. InvalidDataException when the
    // bytes run out.
    static void RiceDecode(const std::uint8_t* bytes, std::size_t count, std::int32_t* output,
                           std::int64_t pixelCount, std::int32_t blockSize, std::int32_t bytesPerPixel);
};

}  // namespace qm
