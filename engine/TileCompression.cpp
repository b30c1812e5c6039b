/*
 * Turns a tile-compressed FITS image into floats in three stages. DescribeImageFromZKeys rewrites
 * the table header as an image header and keeps the table's own size. PlanTileCompressed then
 * checks that size, the column layout and the tile geometry against the header and the available
 * bytes. DecodeTiles relies on those checks: it takes one table row per tile, fetches that tile's
 * heap bytes through a sliding window, runs RiceDecode into a work buffer and scatters the result
 * into the output. Both later stages step through the tiles in the same order, first axis fastest,
 * and must keep doing so.
 */
#include "engine/TileCompression.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/EngineError.h"
#include "engine/Numbers.h"

namespace qm {
namespace {

// Upper limit for field repeats, data unit bytes and pixel counts. It is held in 64 bits so that
// kMaxTileValues + 1 can serve as a "too large" mark in the saturating sums and products below.
constexpr std::int64_t kMaxTileValues = std::numeric_limits<std::int32_t>::max();
// Heap bytes are read in windows of this size, so a frame needs no heap-sized buffer.
constexpr std::int64_t kHeapWindow = 1 << 20;

// Returns a pointer into the header, or null when the card is missing. The pointer is good only
// until that card is erased, and writing to the card changes the text it shows.
const std::string* FindTileCard(const HeaderCards& header, std::string_view key) {
    auto it = header.find(key);
    return it == header.end() ? nullptr : &it->second;
}

const std::string& RequiredCard(const HeaderCards& header, const std::string& key) {
    const std::string* value = FindTileCard(header, key);
    if (!value) throw KeyNotFoundException("FITS header has no " + key + " card");
    return *value;
}

// Text that does not parse as a 64-bit integer is an error, not a zero, so a damaged card cannot
// pass for a small size.
std::int64_t Int64Card(const std::string& key, const std::string& text) {
    auto value = ParseInt64(text);
    if (!value) throw FormatException(key + " is not an integer: '" + text + "'");
    return *value;
}

// Shifts in one byte at a time, most significant first: the bytes 01 02 give 0x0102 = 258. At most
// 8 bytes fit the result. Callers that need signed values cast it to the width they read.
std::uint64_t BigEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// MSB-first bit stream over a tile's bytes. `acc` holds `avail` valid bits at its top;
// the bits below them may already hold the following bytes (the fast refill loads 8 at a
// time), which is harmless because the same bytes always land in the same places.
class BitStream {
public:
    // Borrows the byte range, which must outlive the stream.
    BitStream(const std::uint8_t* begin, const std::uint8_t* end) : p_(begin), end_(end) {}

    // Takes 0 to 32 bits. One refill is enough, because it leaves at least 49 valid bits unless
    // the bytes run out, so still being short afterwards means the tile is truncated. Zero is
    // handled first because a shift by 64 would be undefined.
    std::uint32_t Read(int bits) {
        if (bits == 0) return 0;
        if (avail_ < bits) {
            Refill();
            if (avail_ < bits) Exhausted();
        }
        const auto v = static_cast<std::uint32_t>(acc_ >> (64 - bits));
        acc_ <<= bits;
        avail_ -= bits;
        return v;
    }

    // One coded value: a zero run, its closing 1 bit and `fs` low bits, (run << fs) | low.
    // The common case, with all of it already in the accumulator, takes no refill branch.
    [[gnu::always_inline]] std::uint64_t Coded(int fs) {
        // With 32 or more bits at hand the refill is skipped, since most codes are shorter than
        // that; longer ones fall through to CodedSlowly.
        if (avail_ < 32) Refill();
        // Masks off the preloaded bits below the valid ones, so that a 1 bit not yet counted in
        // avail_ cannot end the zero run. An empty accumulator is handled apart because it would
        // need a shift by 64.
        const std::uint64_t valid = avail_ == 0 ? 0 : acc_ & (~std::uint64_t{0} << (64 - avail_));
        if (valid != 0) {
            const int z = std::countl_zero(valid);
            // The run, its closing 1 and the low bits must all be valid. Example with fs = 2 and
            // the bits 0001 10: z is 3, low is 2, the value is (3 << 2) | 2 = 14, and 6 bits are
            // used up.
            if (z + 1 + fs <= avail_) {
                const std::uint64_t rest = acc_ << (z + 1);
                const std::uint64_t low = fs == 0 ? 0 : rest >> (64 - fs);
                acc_ = rest << fs;
                avail_ -= z + 1 + fs;
                return (static_cast<std::uint64_t>(z) << fs) | low;
            }
        }
        // Nothing has been consumed at this point, at most refilled, so the slow path starts again
        // at the first bit of the same code.
        return CodedSlowly(fs);
    }

    // Handles codes that reach past the accumulator. The zero run is read in a statement of its
    // own because the operands of | have no fixed evaluation order, and the low bits must be taken
    // after the run.
    [[gnu::noinline]] std::uint64_t CodedSlowly(int fs) {
        const std::uint64_t high = ZeroRun();
        return (high << fs) | Read(fs);
    }

    // Number of 0 bits before the next 1 bit; the 1 bit is dropped.
    std::uint64_t ZeroRun() {
        if (avail_ < 32) Refill();
        std::uint64_t zeros = 0;
        for (;;) {
            const std::uint64_t valid = avail_ == 0 ? 0 : acc_ & (~std::uint64_t{0} << (64 - avail_));
            if (valid != 0) {
                const int z = std::countl_zero(valid);
                acc_ <<= z + 1;
                avail_ -= z + 1;
                return zeros + static_cast<std::uint64_t>(z);
            }
            // No 1 bit among the valid ones: count them all as zeros and go on with fresh bytes. A
            // run may span several refills, and it fails only when the data ends before the
            // closing 1.
            zeros += static_cast<std::uint64_t>(avail_);
            acc_ <<= avail_;
            avail_ = 0;
            Refill();
            if (avail_ == 0) Exhausted();
        }
    }

private:
    void Refill() {
        // The fast path needs 8 readable bytes, so the last few bytes of a tile go through the
        // loop below.
        if (end_ - p_ >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p_, 8);
            if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
            acc_ |= v >> avail_;
            // Advances by the whole bytes that fit and counts only those. With avail_ = 13, p_
            // moves (63 - 13) >> 3 = 6 bytes and avail_ becomes 13 | 56 = 61, which is 13 + 48.
            // avail_ never passes 63, so shifts by it stay defined.
            p_ += (63 - avail_) >> 3;
            avail_ |= 56;
        } else {
            // Stop at 56 bits: shifting the accumulator by 64 would be undefined.
            while (avail_ <= 48 && p_ < end_) {
                acc_ |= std::uint64_t{*p_++} << (56 - avail_);
                avail_ += 8;
            }
        }
    }

    [[noreturn]] static void Exhausted() {
        throw InvalidDataException("compressed FITS: RICE_1 tile data ends early");
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t acc_ = 0;
    int avail_ = 0;
};

// CodeBits is the width of the code that opens each block, Escape the value of that code minus one
// which marks a block of raw differences, and RawBits the width of each raw difference.
struct RiceParams {
    int CodeBits, Escape, RawBits;
};

// Also serves as the check for supported pixel widths: some callers ignore the result and want
// just the exception.
RiceParams ParamsFor(std::int32_t bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1: return {3, 6, 8};
        case 2: return {4, 14, 16};
        case 4: return {5, 25, 32};
        default: throw NotSupportedException("RICE_1 with " + std::to_string(bytesPerPixel) + "-byte pixels");
    }
}

// The stream opens with a big-endian starting value, followed by blocks of coded differences. The
// starting value is not a pixel itself: the first pixel is that value plus the first difference.
// The width is a template parameter so that the parameters and the wrapping are fixed at compile
// time.
template <int BytesPerPixel>
void RiceDecodeAs(const std::uint8_t* bytes, std::size_t count, std::int32_t* output, std::int64_t pixelCount,
                  std::int32_t blockSize) {
    // Repeats the table in ParamsFor as a compile-time constant; the two must stay equal, since
    // MinimumTileBytes sizes tiles from the other one.
    constexpr RiceParams params = BytesPerPixel == 1 ? RiceParams{3, 6, 8}
                                  : BytesPerPixel == 2 ? RiceParams{4, 14, 16}
                                                       : RiceParams{5, 25, 32};
    if (count < static_cast<std::size_t>(BytesPerPixel))
        throw InvalidDataException("compressed FITS: RICE_1 tile data ends early");
    // Running value kept as unsigned and wrapped to the pixel width on every step.
    auto running = static_cast<std::uint32_t>(BigEndian(bytes, BytesPerPixel));
    // Undoes the mapping of signed differences to unsigned codes: 0, 1, 2, 3 stand for 0, -1, 1,
    // -2. Unsigned addition lets the running value wrap without overflow. One-byte pixels come out
    // as 0 to 255, while two-byte pixels are signed, so 0xFFFF comes out as -1.
    auto emit = [&running](std::uint32_t d) -> std::int32_t {
        const std::uint32_t difference = (d & 1) ? ~(d >> 1) : (d >> 1);
        running += difference;
        if constexpr (BytesPerPixel == 1) {
            running &= 0xFF;
            return static_cast<std::int32_t>(running);
        } else if constexpr (BytesPerPixel == 2) {
            running &= 0xFFFF;
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(running));
        } else {
            return static_cast<std::int32_t>(running);
        }
    };
    BitStream bits(bytes + BytesPerPixel, bytes + count);
    for (std::int64_t start = 0; start < pixelCount; start += blockSize) {
        // The last block may be shorter than blockSize.
        const std::int64_t stop = std::min<std::int64_t>(start + blockSize, pixelCount);
        // The stored code is one above the number of low bits. With two-byte pixels, code 0 means
        // no differences at all, codes 1 to 14 give fs = 0 to 13, and code 15 gives fs = 14, the
        // escape.
        const int fs = static_cast<int>(bits.Read(params.CodeBits)) - 1;
        if (fs < 0) {
            // Every difference in this block is zero, so emit(0) just returns the running value in
            // pixel form and the block is filled with it.
            const std::int32_t value = emit(0);
            std::fill(output + start, output + stop, value);
        } else if (fs == params.Escape) {
            for (std::int64_t i = start; i < stop; ++i) output[i] = emit(bits.Read(params.RawBits));
        } else {
            // Truncation to 32 bits only matters for damaged streams; it keeps them defined.
            for (std::int64_t i = start; i < stop; ++i) output[i] = emit(static_cast<std::uint32_t>(bits.Coded(fs)));
        }
    }
}

// Smallest RICE_1 stream for `pixels` values: the starting value and one code per block.
std::int64_t MinimumTileBytes(std::int64_t pixels, std::int32_t blockSize, std::int32_t bytesPerPixel) {
    // Rounds up to whole blocks, then to whole bytes. 100 two-byte pixels in blocks of 32 make 4
    // blocks of 4 code bits each: 2 + (16 + 7) / 8 = 4 bytes.
    const std::int64_t blocks = (pixels + blockSize - 1) / blockSize;
    return bytesPerPixel + (blocks * ParamsFor(bytesPerPixel).CodeBits + 7) / 8;
}

}  // namespace

// Replaces the table's axis cards with those of the image inside it, so that later code can read
// the header as an image header. The table size has to be taken first, because NAXIS1 and NAXIS2
// change meaning here. Cards such as TFORMn and ZTILEn stay, as PlanTileCompressed needs them.
FitsReader::CompressedTable FitsReader::DescribeImageFromZKeys(HeaderCards& header) {
    CompressedTable table;
    table.RowBytes = IntKey(header, "NAXIS1");
    table.Rows = IntKey(header, "NAXIS2");
    if (table.RowBytes < 0 || table.Rows < 0)
        throw InvalidDataException("compressed FITS: negative table size");
    if (const std::string* pcount = FindTileCard(header, "PCOUNT")) table.HeapSize = Int64Card("PCOUNT", *pcount);
    if (table.HeapSize < 0) throw InvalidDataException("compressed FITS: negative PCOUNT");

    const std::int32_t axes = IntKey(header, "ZNAXIS");
    // The bound also limits the loops over the axis cards below.
    if (axes < 0 || axes > 999) throw InvalidDataException("compressed FITS: ZNAXIS " + std::to_string(axes));
    // All the Z cards are copied out before the header is touched, so a missing one throws while
    // the header is still unchanged.
    const std::string bitpix = RequiredCard(header, "ZBITPIX");
    const std::string naxis = RequiredCard(header, "ZNAXIS");
    std::vector<std::string> lengths;
    for (int n = 1; n <= axes; ++n) lengths.push_back(RequiredCard(header, "ZNAXIS" + std::to_string(n)));

    header["BITPIX"] = bitpix;
    header["NAXIS"] = naxis;
    // Both table lengths must go, even for images with fewer than two axes: with ZNAXIS = 1 the
    // table's row count would otherwise stay behind as NAXIS2.
    header.erase("NAXIS1");
    header.erase("NAXIS2");
    for (int n = 1; n <= axes; ++n) header["NAXIS" + std::to_string(n)] = lengths[static_cast<std::size_t>(n - 1)];
    return table;
}

// Bytes that a column takes in a row, from an optional repeat count and a type letter. Text after
// the letter is ignored: "1PB(2880)" is one P descriptor, 8 bytes.
std::int64_t FitsReader::FieldWidth(std::string_view tform) {
    std::size_t i = 0;
    std::int64_t repeat = 0;
    while (i < tform.size() && tform[i] >= '0' && tform[i] <= '9') {
        repeat = repeat * 10 + (tform[i] - '0');
        // Checked after every digit, so the next multiplication by 10 cannot overflow.
        if (repeat > kMaxTileValues) throw InvalidDataException("FITS table field format " + std::string(tform));
        ++i;
    }
    if (i == 0) repeat = 1;
    if (i == tform.size()) throw NotSupportedException("FITS table field format " + std::string(tform));
    switch (tform[i]) {
        case 'A': case 'B': case 'L': return repeat;
        // X counts bits, padded to whole bytes: 12X takes (12 + 7) / 8 = 2 bytes.
        case 'X': return (repeat + 7) / 8;
        case 'I': return 2 * repeat;
        case 'J': case 'E': return 4 * repeat;
        case 'K': case 'D': case 'C': case 'P': return 8 * repeat;
        case 'M': case 'Q': return 16 * repeat;
        default: throw NotSupportedException("FITS table field format " + std::string(tform));
    }
}

void FitsReader::RiceDecode(const std::uint8_t* bytes, std::size_t count, std::int32_t* output,
                            std::int64_t pixelCount, std::int32_t blockSize, std::int32_t bytesPerPixel) {
    // Called for its exception alone; after it, the default case below can only mean 4-byte
    // pixels.
    ParamsFor(bytesPerPixel);
    // A block size of zero would keep the decoding loop from advancing.
    if (blockSize <= 0) throw InvalidDataException("compressed FITS: RICE_1 block size " + std::to_string(blockSize));
    switch (bytesPerPixel) {
        case 1: RiceDecodeAs<1>(bytes, count, output, pixelCount, blockSize); break;
        case 2: RiceDecodeAs<2>(bytes, count, output, pixelCount, blockSize); break;
        default: RiceDecodeAs<4>(bytes, count, output, pixelCount, blockSize); break;
    }
}

TilePlan PlanTileCompressed(const HeaderCards& header, const FitsReader::CompressedTable& table,
                            std::span<const std::int64_t> axes, std::int64_t availableBytes) {
    const std::string* type = FindTileCard(header, "ZCMPTYPE");
    const std::string typeText = type ? *type : std::string();
    if (typeText != "RICE_1")
        throw NotSupportedException("compressed FITS (" + typeText + ") - only RICE_1 is supported; decompress it first");
    const std::int32_t zbitpix = FitsReader::IntKey(header, "ZBITPIX");
    if (zbitpix < 0)
        throw NotSupportedException(
            "compressed floating-point FITS - a processed file (e.g. Siril's pp_/r_ or a stack), not a camera frame");

    TilePlan plan;
    plan.Table = table;
    const std::int32_t fields = FitsReader::IntKey(header, "TFIELDS");
    // Sum of the widths of the columns before the current one, which is the byte offset of that
    // column within a row.
    std::int64_t rowOffset = 0;
    bool found = false;
    for (std::int32_t n = 1; n <= fields; ++n) {
        const std::string index = std::to_string(n);
        const std::string& tform = RequiredCard(header, "TFORM" + index);
        const std::int64_t width = FitsReader::FieldWidth(tform);
        const std::string* ttype = FindTileCard(header, "TTYPE" + index);
        if (ttype && *ttype == "COMPRESSED_DATA") {
            found = true;
            plan.DescriptorOffset = rowOffset;
            std::size_t code = 0;
            while (code < tform.size() && tform[code] >= '0' && tform[code] <= '9') ++code;
            // The type letter after the repeat digits gives the descriptor's size: "1QB" is wide,
            // "1PB" is not.
            plan.WideDescriptors = code < tform.size() && tform[code] == 'Q';
        }
        // Columns beyond the row are caught by the descriptor check below; stop the sum from growing.
        rowOffset = std::min<std::int64_t>(rowOffset + width, kMaxTileValues + 1);
    }
    if (!found) throw InvalidDataException("compressed FITS without a COMPRESSED_DATA column");

    // The pixel width follows ZBITPIX (16 gives 2) unless a BYTEPIX parameter replaces it. The
    // parameters are numbered from 1, and the first missing ZNAMEn ends the search.
    plan.BytesPerPixel = zbitpix / 8;
    for (int n = 1;; ++n) {
        const std::string index = std::to_string(n);
        const std::string* name = FindTileCard(header, "ZNAME" + index);
        if (!name) break;
        if (*name == "BLOCKSIZE") plan.BlockSize = FitsReader::IntKey(header, "ZVAL" + index);
        if (*name == "BYTEPIX") plan.BytesPerPixel = FitsReader::IntKey(header, "ZVAL" + index);
    }

    // PCOUNT covers the gap between table and heap as well as the heap, so the data unit
    // ends at table + PCOUNT whatever THEAP says.
    plan.TableBytes = static_cast<std::int64_t>(table.RowBytes) * table.Rows;
    // PCOUNT is any 64-bit value a header cares to claim.
    if (__builtin_add_overflow(plan.TableBytes, table.HeapSize, &plan.TotalBytes) || plan.TotalBytes > kMaxTileValues)
        throw NotSupportedException("Frame too large");
    plan.HeapStart = plan.TableBytes;
    if (const std::string* theap = FindTileCard(header, "THEAP")) plan.HeapStart = Int64Card("THEAP", *theap);
    // Keeps the heap length, TotalBytes - HeapStart, from going negative; both the planning loop
    // and DecodeTiles rely on that.
    if (plan.HeapStart < plan.TableBytes || plan.HeapStart > plan.TotalBytes)
        throw InvalidDataException("compressed FITS: THEAP lies outside the table data");
    if (plan.TotalBytes > availableBytes)
        throw EndOfStreamException("compressed FITS ends before its table and heap");

    if (axes.empty()) throw InvalidDataException("compressed FITS without image axes");
    std::int64_t tileCount = 1;
    plan.ValueCount = 1;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const std::int64_t length = axes[i];
        if (length < 0) throw InvalidDataException("compressed FITS: negative image axis");
        // Without a ZTILEn card a tile covers the whole first axis and one step of every other
        // axis, so each image row is a tile.
        std::int64_t tile = i == 0 ? length : 1;
        const std::string key = "ZTILE" + std::to_string(i + 1);
        if (FindTileCard(header, key)) {
            tile = FitsReader::IntKey(header, key);
            if (tile <= 0) throw InvalidDataException("compressed FITS: " + key + " " + std::to_string(tile));
        }
        // Rounds up so that a partial tile at the edge counts: 4000 pixels in tiles of 1500 make 3
        // tiles, the last one 1000 wide.
        const std::int64_t tiles = length == 0 ? 0 : (length + tile - 1) / tile;
        plan.Axes.push_back(length);
        plan.Tile.push_back(std::min(tile, length));
        plan.Tiles.push_back(tiles);
        // The products saturate just above the limit: too large stays recognisable without
        // overflow, and a later axis of length 0 still brings them to 0.
        tileCount = std::min(tileCount * tiles, kMaxTileValues + 1);
        plan.ValueCount = std::min(plan.ValueCount * length, kMaxTileValues + 1);
    }
    if (plan.ValueCount > kMaxTileValues) throw NotSupportedException("Frame too large");
    // DecodeTiles takes the tile position from the row number alone, so there must be exactly one
    // row per tile.
    if (tileCount != table.Rows) throw InvalidDataException("compressed FITS: tile count does not match the table");
    // An empty image has nothing to decode. TileValues stays 0, and DecodeTiles returns early on
    // the same condition.
    if (table.Rows == 0) return plan;

    const std::int64_t descriptorBytes = plan.WideDescriptors ? 16 : 8;
    // DecodeTiles reads descriptors without checking bounds, so the whole descriptor must lie
    // inside the row.
    if (plan.DescriptorOffset + descriptorBytes > table.RowBytes)
        throw InvalidDataException("compressed FITS: tile descriptor lies outside the table row");
    ParamsFor(plan.BytesPerPixel);
    if (plan.BlockSize <= 0 || plan.BlockSize > 32)
        throw NotSupportedException("RICE_1 with block size " + std::to_string(plan.BlockSize));

    // Every tile needs at least its starting value and one code per block. A header that
    // claims more pixels than the heap can hold is refused before any output is allocated.
    plan.TileValues = 1;
    // Cannot overflow: each tile length is at most its axis length, so the product is at most
    // ValueCount.
    for (std::int64_t t : plan.Tile) plan.TileValues *= t;
    std::int64_t needed = 0;
    const std::int64_t heapBytes = plan.TotalBytes - plan.HeapStart;
    std::vector<std::int64_t> index(axes.size(), 0);
    for (std::int32_t row = 0; row < table.Rows; ++row) {
        std::int64_t pixels = 1;
        for (std::size_t i = 0; i < axes.size(); ++i)
            pixels *= std::min(plan.Tile[i], plan.Axes[i] - index[i] * plan.Tile[i]);
        needed += MinimumTileBytes(pixels, plan.BlockSize, plan.BytesPerPixel);
        if (needed > heapBytes) throw InvalidDataException("compressed FITS: the heap is too small for the image");
        // Steps the tile index like an odometer: the first axis advances, and an axis that reaches
        // its tile count goes back to 0 and carries into the next.
        for (std::size_t i = 0; i < axes.size() && ++index[i] == plan.Tiles[i]; ++i) index[i] = 0;
    }
    return plan;
}

// Expects a plan from PlanTileCompressed for the same data, and room for plan.ValueCount floats.
// The descriptors are file data the plan has not seen, so each is checked here before use. If a
// tile fails, the exception leaves the output partly written.
void DecodeTiles(const TilePlan& plan, const TableReader& read, double bzero, double bscale, float* output) {
    const auto& table = plan.Table;
    if (table.Rows == 0) return;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(plan.TableBytes));
    read(0, rows.data(), rows.size());

    const std::size_t axes = plan.Axes.size();
    std::vector<std::int64_t> stride(axes, 1);
    // Distance in the output between neighbours along each axis: axes of 100, 50 and 3 give
    // strides of 1, 100 and 5000.
    for (std::size_t i = 1; i < axes; ++i) stride[i] = stride[i - 1] * plan.Axes[i - 1];

    std::vector<std::int32_t> work(static_cast<std::size_t>(plan.TileValues));
    std::vector<std::uint8_t> window;
    // The window starts out empty, so the first tile always causes a read.
    std::int64_t windowStart = 0, windowLength = 0;
    const std::int64_t heapBytes = plan.TotalBytes - plan.HeapStart;

    std::vector<std::int64_t> index(axes, 0), extent(axes), within(axes);
    for (std::int32_t row = 0; row < table.Rows; ++row) {
        const std::uint8_t* descriptor =
            rows.data() + static_cast<std::int64_t>(table.RowBytes) * row + plan.DescriptorOffset;
        std::int64_t count, offset;
        if (plan.WideDescriptors) {
            count = static_cast<std::int64_t>(BigEndian(descriptor, 8));
            offset = static_cast<std::int64_t>(BigEndian(descriptor + 8, 8));
        } else {
            // The cast to a signed 32-bit value turns a set top bit into a negative number, which
            // the range check below rejects.
            count = static_cast<std::int32_t>(BigEndian(descriptor, 4));
            offset = static_cast<std::int32_t>(BigEndian(descriptor + 4, 4));
        }
        std::int64_t pixels = 1, base = 0;
        for (std::size_t i = 0; i < axes; ++i) {
            // Tiles at the far edge of an axis are cut to what is left of it. base becomes the
            // output position of the tile's first value.
            extent[i] = std::min(plan.Tile[i], plan.Axes[i] - index[i] * plan.Tile[i]);
            pixels *= extent[i];
            base += index[i] * plan.Tile[i] * stride[i];
        }
        if (count == 0) throw NotSupportedException("compressed FITS with uncompressed tiles");
        // Written as a subtraction because offset + count could overflow with 64-bit descriptors.
        if (count < 0 || offset < 0 || offset > heapBytes || count > heapBytes - offset)
            throw InvalidDataException("compressed FITS: tile data lies outside the heap");

        const std::int64_t start = plan.HeapStart + offset;
        // Reads only when the tile is not wholly inside the window, so tiles stored one after
        // another share a read.
        if (start < windowStart || start + count > windowStart + windowLength) {
            windowStart = start;
            // The window holds at least the whole tile, even one longer than kHeapWindow, and does
            // not reach past the end of the data unit. The buffer grows when needed and is never
            // shrunk.
            windowLength = std::max(count, std::min(kHeapWindow, plan.TotalBytes - start));
            if (window.size() < static_cast<std::size_t>(windowLength)) window.resize(static_cast<std::size_t>(windowLength));
            read(windowStart, window.data(), static_cast<std::size_t>(windowLength));
        }
        FitsReader::RiceDecode(window.data() + (start - windowStart), static_cast<std::size_t>(count), work.data(),
                               pixels, plan.BlockSize, plan.BytesPerPixel);

        // Scatter: runs along the first axis are contiguous in the output.
        std::fill(within.begin(), within.end(), 0);
        const std::int32_t* source = work.data();
        for (;;) {
            std::int64_t at = base;
            for (std::size_t i = 1; i < axes; ++i) at += within[i] * stride[i];
            float* target = output + at;
            for (std::int64_t x = 0; x < extent[0]; ++x) {
                // Out of float range after scaling: a blank pixel, as NaN.
                const float v = static_cast<float>(static_cast<double>(source[x]) * bscale + bzero);
                target[x] = std::isinf(v) ? std::numeric_limits<float>::quiet_NaN() : v;
            }
            source += extent[0];
            std::size_t i = 1;
            // Moves on to the next run, carrying from axis 1 upwards. When the carry passes the
            // last axis the tile is complete; with a single axis that happens after the first run.
            for (; i < axes && ++within[i] == extent[i]; ++i) within[i] = 0;
            if (i == axes) break;
        }
        for (std::size_t i = 0; i < axes && ++index[i] == plan.Tiles[i]; ++i) index[i] = 0;
    }
}

}  // namespace qm
