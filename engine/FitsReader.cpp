/*
 * Turns a FITS file into header cards and one plane of float pixels. FitsFile owns the descriptor,
 * ReadHeader walks blocks up to the END card, and ReadImageHeader settles on the primary image or
 * the first extension. DescribeForRead then validates the geometry, and the pixels take one of two
 * paths: ReadUncompressed streams them through ValueReader in chunks, while ReadCompressed decodes
 * tiles into the output buffer and reduces them in place. When ZIMAGE is T, DescribeImageFromZKeys
 * has to run before axes are read or binning is decided, because it rewrites those cards. The
 * header-only methods stop before the pixels.
 */
#include "engine/FitsReader.h"
#include "engine/LargeBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/EngineError.h"
#include "engine/Numbers.h"
#include "engine/TileCompression.h"

namespace qm {
namespace {

// 2880 / 80 = 36 cards fill a block exactly, so no card straddles two blocks and ReadHeader can
// parse each block by itself.
constexpr std::size_t kBlockBytes = 2880;
constexpr std::size_t kCardBytes = 80;
constexpr std::int64_t kMaxValues = std::numeric_limits<std::int32_t>::max();
// Pixel data are read through one buffer of at most this size, then converted into the floats.
constexpr std::int64_t kChunkBytes = 1 << 20;
// Camera headers hold a few hundred cards; a header far beyond that is damage or an attack,
// and reading it would cost seconds and hundreds of megabytes.
constexpr std::size_t kMaxHeaderBlocks = (FitsReader::MaxHeaderCards + 35) / 36;

// One open frame file. Reads are positional, so nothing but the descriptor is shared
// between the parts of one read.
class FitsFile {
public:
    // A constructor that throws never runs its destructor, so each failure after the open closes
    // the descriptor by hand.
    explicit FitsFile(const std::string& path) : path_(path) {
        // O_NONBLOCK: a FIFO with no writer must not hang the scan; it is refused below.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) ThrowOpenError(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd_);
            ThrowOpenError(error);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            if (S_ISDIR(st.st_mode)) throw UnauthorizedAccessException("Access to the path '" + path_ + "' is denied.");
            throw IOException("'" + path_ + "' is not a regular file.");
        }
        size_ = st.st_size;
    }
    ~FitsFile() { ::close(fd_); }
    // A copy would close the same descriptor a second time, possibly after the number was reused
    // for another file.
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;

    std::int64_t Size() const { return size_; }

    // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadAt(std::int64_t offset, void* destination, std::size_t count) const {
        // pread may return fewer bytes than asked, so the loop continues from `done` until the
        // request is filled or the file ends. Callers compare the returned count with the request
        // to detect truncation.
        auto* out = static_cast<std::uint8_t*>(destination);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw IOException(std::generic_category().message(errno) + " : '" + path_ + "'");
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    // ENOENT is reported both for a missing file and for a missing directory above it, so the
    // parent is checked to choose the exception. A bare file name has no parent and counts as a
    // missing file. With `ec` passed, a failing check yields false instead of throwing.
    [[noreturn]] void ThrowOpenError(int error) const {
        switch (error) {
            case ENOENT: {
                std::error_code ec;
                const auto parent = std::filesystem::path(path_).parent_path();
                if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
                    throw DirectoryNotFoundException("Could not find a part of the path '" + path_ + "'.");
                throw FileNotFoundException("Could not find file '" + path_ + "'.");
            }
            case ENOTDIR: throw DirectoryNotFoundException("Could not find a part of the path '" + path_ + "'.");
            case EACCES:
            case EPERM: throw UnauthorizedAccessException("Access to the path '" + path_ + "' is denied.");
            default: throw IOException(std::generic_category().message(error) + " : '" + path_ + "'");
        }
    }

    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = 0;
};

struct HeaderUnit {
    HeaderCards Cards;
    std::int64_t DataOffset = 0;  // first byte after the block that holds END
};

// Collects the cards of the header that starts at `offset`. Cards without '=' in the ninth column,
// such as COMMENT and HISTORY, are dropped, and a repeated keyword keeps its last value.
HeaderUnit ReadHeader(const FitsFile& file, std::int64_t offset) {
    HeaderUnit unit;
    char block[kBlockBytes];
    for (std::size_t blocks = 0;; ++blocks) {
        // Tested before each read, so at most (100000 + 35) / 36 = 2778 blocks are parsed, and END
        // must be found within them.
        if (blocks == kMaxHeaderBlocks)
            throw InvalidDataException("FITS header holds more than " + std::to_string(FitsReader::MaxHeaderCards) +
                                       " cards without an END card");
        if (file.ReadAt(offset, block, kBlockBytes) < kBlockBytes) throw InvalidDataException("Truncated FITS header");
        offset += static_cast<std::int64_t>(kBlockBytes);
        for (std::size_t at = 0; at < kBlockBytes; at += kCardBytes) {
            char card[kCardBytes];
            for (std::size_t i = 0; i < kCardBytes; ++i) {
                const auto byte = static_cast<unsigned char>(block[at + i]);
                // Non-ASCII bytes become '?', so keys and values hold ASCII only.
                card[i] = byte > 127 ? '?' : static_cast<char>(byte);
            }
            const std::string_view text(card, kCardBytes);
            const std::string_view key = TrimBlanks(text.substr(0, 8));
            // `offset` already points past this block, so whatever follows END in it is skipped
            // and the data unit starts on the block boundary.
            if (key == "END") {
                unit.DataOffset = offset;
                return unit;
            }
            // The value starts at index 10, behind "= ". A card "BITPIX  =   16 / bits" is stored
            // as BITPIX with the text "16".
            if (!key.empty() && text[8] == '=')
                unit.Cards.insert_or_assign(std::string(key), FitsReader::CleanValue(text.substr(10)));
        }
    }
}

// The pointer refers into the map, so it is good only while that card stays in place. Null means
// the card is absent.
const std::string* FindCard(const HeaderCards& header, std::string_view key) {
    auto it = header.find(key);
    return it == header.end() ? nullptr : &it->second;
}

// Compares cleaned text, not numbers: "0" matches NAXIS = 0, but "00" would not.
bool CardIs(const HeaderCards& header, std::string_view key, std::string_view value) {
    const std::string* text = FindCard(header, key);
    return text && *text == value;
}

// NAXIS = 0 means the primary has no data, so the first extension's header begins directly at the
// primary's DataOffset. Later extensions are not looked at, and any other primary is returned as
// it is.
HeaderUnit ReadImageHeader(const FitsFile& file) {
    HeaderUnit primary = ReadHeader(file, 0);
    if (!CardIs(primary.Cards, "NAXIS", "0") || !CardIs(primary.Cards, "EXTEND", "T")) return primary;
    HeaderUnit extension = ReadHeader(file, primary.DataOffset);
    // Primary cards stay unless the extension repeats them.
    for (auto& [key, value] : extension.Cards) primary.Cards.insert_or_assign(key, std::move(value));
    // The merged cards now describe the extension's image, so the offset has to be the extension's
    // too.
    primary.DataOffset = extension.DataOffset;
    return primary;
}

std::int32_t AxisLength(const HeaderCards& header, std::int32_t n) {
    const std::string key = "NAXIS" + std::to_string(n);
    const std::int32_t length = FitsReader::IntKey(header, key);
    if (length < 0) throw InvalidDataException("FITS header has a negative " + key + ": " + std::to_string(length));
    return length;
}

// The upper bound also limits the loops that look up one NAXISn card per axis.
std::int32_t AxisCount(const HeaderCards& header) {
    const std::int32_t naxis = FitsReader::IntKey(header, "NAXIS");
    if (naxis < 0 || naxis > 999) throw InvalidDataException("FITS header has an invalid NAXIS: " + std::to_string(naxis));
    return naxis;
}

double CardDouble(const HeaderCards& header, std::string_view key, double fallback) {
    const std::string* text = FindCard(header, key);
    if (!text) return fallback;
    return ParseDouble(*text).value_or(fallback);
}

// BZERO or BSCALE: a value that does not parse counts as absent, but one that parses to NaN or
// infinity would turn every pixel into a non-number, so the frame is refused.
double ScalingCard(const HeaderCards& header, std::string_view key, double fallback) {
    // Both callers pass a finite fallback, so a non-finite value can only come from a card, and
    // the FindCard in the message below cannot return null.
    const double value = CardDouble(header, key, fallback);
    if (!std::isfinite(value))
        throw InvalidDataException(std::string(key) + " is not a finite number: '" + *FindCard(header, key) + "'");
    return value;
}

bool SupportedBitpix(std::int32_t bitpix) {
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == -32 || bitpix == -64;
}

// Copying with memcpy works for a pointer of any alignment. Raw is an unsigned type, and the
// caller reinterprets the bits as signed or floating point. The bytes 01 02 load as 0x0102 = 258.
template <class Raw>
Raw LoadBigEndian(const std::uint8_t* p) {
    Raw v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little && sizeof(Raw) == 2) v = __builtin_bswap16(v);
    if constexpr (std::endian::native == std::endian::little && sizeof(Raw) == 4) v = __builtin_bswap32(v);
    if constexpr (std::endian::native == std::endian::little && sizeof(Raw) == 8) v = __builtin_bswap64(v);
    return v;
}

// BITPIX 16 with BSCALE 1 and a whole BZERO (the usual camera frame, BZERO 0 or 32768):
// value + BZERO is an exact integer, so integer arithmetic rounds to the same float as the
// double-precision formula.
void ConvertInt16(const std::uint8_t* source, std::size_t count, float* target, std::int32_t bzero) {
    // Shared by both loops: the vector loop takes whole groups of eight, and the scalar loop
    // finishes the up to seven values left, or does all the work without SSE2.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i offset = _mm_set1_epi32(bzero);
    for (; i + 8 <= count; i += 8) {
        __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        // Swaps the two bytes of each lane, from big-endian to the processor's order. With BZERO
        // 32768, the bytes 80 00 become -32768 and then 0, while 7F FF become 32767 and then
        // 65535.
        raw = _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8));
        // Sign-extend: put each 16-bit value in the top half of a 32-bit lane, shift down.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
        _mm_storeu_ps(target + i, _mm_cvtepi32_ps(_mm_add_epi32(low, offset)));
        _mm_storeu_ps(target + i + 4, _mm_cvtepi32_ps(_mm_add_epi32(high, offset)));
    }
#endif
    for (; i < count; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>((source[2 * i] << 8) | source[2 * i + 1]));
        target[i] = static_cast<float>(v + bzero);
    }
}

// Infinite values (stored, or out of float range after scaling) are blank pixels like NaN: a
// measurement over them means nothing.
inline float BlankIfInfinite(float v) { return std::isinf(v) ? std::numeric_limits<float>::quiet_NaN() : v; }

// `decode` returns the i-th stored value as a double, so scaling is done in double precision and
// narrowed to float once at the end. Without scaling the arithmetic is skipped.
template <class Decode>
void ConvertWith(const std::uint8_t* source, std::size_t count, float* target, double bzero, double bscale,
                 Decode decode) {
    if (bscale == 1.0 && bzero == 0.0) {
        for (std::size_t i = 0; i < count; ++i) target[i] = BlankIfInfinite(static_cast<float>(decode(source, i)));
    } else {
        for (std::size_t i = 0; i < count; ++i)
            target[i] = BlankIfInfinite(static_cast<float>(decode(source, i) * bscale + bzero));
    }
}

// Big-endian values to floats, value * BSCALE + BZERO in double precision.
void Convert(const std::uint8_t* source, std::size_t count, std::int32_t bitpix, double bzero, double bscale,
             float* target) {
    switch (bitpix) {
        case 8:
            // 8-bit values are unsigned, 0 to 255, unlike the wider integer formats.
            ConvertWith(source, count, target, bzero, bscale,
                        [](const std::uint8_t* s, std::size_t i) { return static_cast<double>(s[i]); });
            break;
        case 16:
            // The limit of 2^30 keeps value + BZERO inside 32 bits, since a 16-bit value adds at
            // most 32768 in magnitude. A fractional or larger BZERO takes the double path below.
            if (bscale == 1.0 && bzero == std::trunc(bzero) && std::fabs(bzero) <= 1 << 30) {
                ConvertInt16(source, count, target, static_cast<std::int32_t>(bzero));
                break;
            }
            ConvertWith(source, count, target, bzero, bscale, [](const std::uint8_t* s, std::size_t i) {
                // The load gives unsigned bits and the inner cast restores the sign: FF FF is
                // 65535 as loaded and -1 after the cast.
                return static_cast<double>(static_cast<std::int16_t>(LoadBigEndian<std::uint16_t>(s + 2 * i)));
            });
            break;
        case 32:
            ConvertWith(source, count, target, bzero, bscale, [](const std::uint8_t* s, std::size_t i) {
                return static_cast<double>(static_cast<std::int32_t>(LoadBigEndian<std::uint32_t>(s + 4 * i)));
            });
            break;
        case -32:
            ConvertWith(source, count, target, bzero, bscale, [](const std::uint8_t* s, std::size_t i) {
                return static_cast<double>(std::bit_cast<float>(LoadBigEndian<std::uint32_t>(s + 4 * i)));
            });
            break;
        case -64:
            ConvertWith(source, count, target, bzero, bscale, [](const std::uint8_t* s, std::size_t i) {
                return std::bit_cast<double>(LoadBigEndian<std::uint64_t>(s + 8 * i));
            });
            break;
        default: throw NotSupportedException("BITPIX " + std::to_string(bitpix));
    }
}

// Reads runs of values of one data unit through a reused chunk buffer.
class ValueReader {
public:
    // `valueCount` only sizes the buffer and does not limit what Read may ask for: a caller passes
    // one plane and still reads the planes behind it. `bitpix` must be a supported one, since its
    // byte width is a divisor here. For 16-bit data a full chunk holds 1048576 / 2 = 524288
    // values.
    ValueReader(const FitsFile& file, std::int64_t dataOffset, std::int32_t bitpix, std::int64_t valueCount,
                double bzero, double bscale)
        : file_(file), dataOffset_(dataOffset), bitpix_(bitpix), bytesPerValue_(std::abs(bitpix) / 8),
          bzero_(bzero), bscale_(bscale) {
        chunkValues_ = std::max<std::int64_t>(1, std::min(valueCount, kChunkBytes / bytesPerValue_));
        chunk_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunkValues_ * bytesPerValue_));
    }

    // Values [first, first + count) of the data unit into `target`.
    void Read(std::int64_t first, std::int64_t count, float* target) {
        // `first` counts from the start of the data unit, not of a plane, so plane k begins at k *
        // width * height.
        std::int64_t offset = dataOffset_ + first * bytesPerValue_;
        while (count > 0) {
            const std::int64_t n = std::min(count, chunkValues_);
            const auto bytes = static_cast<std::size_t>(n * bytesPerValue_);
            // ReadUncompressed compares sizes beforehand, but the file can shrink or differ by the
            // time it is read, so a short read is still refused.
            if (file_.ReadAt(offset, chunk_.get(), bytes) != bytes) throw InvalidDataException("Truncated FITS data");
            Convert(chunk_.get(), static_cast<std::size_t>(n), bitpix_, bzero_, bscale_, target);
            target += n;
            offset += static_cast<std::int64_t>(bytes);
            count -= n;
        }
    }

private:
    // Borrowed: the file must outlive the reader.
    const FitsFile& file_;
    std::int64_t dataOffset_;
    std::int32_t bitpix_;
    std::int64_t bytesPerValue_;
    double bzero_, bscale_;
    std::int64_t chunkValues_ = 1;
    std::unique_ptr<std::uint8_t[]> chunk_;
};

// The weights add up to 1, so equal channels keep their value. A NaN in any channel makes the
// result NaN.
float Luminance(float r, float g, float b) {
    return static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
}

// One output row of a 2x2 binning from two input rows; the Bayer pattern is not interpreted.
void BinRowPair(const float* top, const float* bottom, float* out, std::int64_t outWidth) {
    // Each output is the mean of four inputs: 1, 2, 3 and 6 give 3, and one NaN blanks the result.
    // `out` may start at `top`, as ReadCompressed needs: index x is written only after 2x and 2x +
    // 1 were read, and later steps read further right.
    for (std::int64_t x = 0; x < outWidth; ++x) {
        const double sum = static_cast<double>(top[2 * x]) + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
        out[x] = static_cast<float>(sum * 0.25);
    }
}

// Width and Height are the stored size before binning; Read halves them for the image when Binned
// is set.
struct Geometry {
    std::int32_t Bitpix = 0;
    std::vector<std::int64_t> Axes;
    std::int64_t Width = 0, Height = 0, Depth = 0;
    std::int64_t Count = 0;  // width * height * depth
    double Bzero = 0, Bscale = 1;
    bool Binned = false;
};

// Reads the geometry from the cards and refuses what cannot be read. For a compressed image the
// cards must already be rewritten, or the table's axes would be taken for the image's.
Geometry DescribeForRead(const HeaderCards& header) {
    Geometry g;
    g.Bitpix = FitsReader::IntKey(header, "BITPIX");
    const std::int32_t naxis = AxisCount(header);
    for (std::int32_t n = 1; n <= naxis; ++n) g.Axes.push_back(AxisLength(header, n));
    g.Bzero = ScalingCard(header, "BZERO", 0.0);
    g.Bscale = ScalingCard(header, "BSCALE", 1.0);
    // Has to come before Axes[0], which does not exist when there are no axes.
    if (naxis == 0) throw InvalidDataException("FITS file holds no image (NAXIS = 0)");
    g.Width = g.Axes[0];
    // Missing second and third axes count as length 1. Axes beyond the third are kept in Axes but
    // do not enter Count.
    g.Height = naxis >= 2 ? g.Axes[1] : 1;
    g.Depth = naxis >= 3 ? g.Axes[2] : 1;
    // Each axis is below 2^31, so two of them cannot overflow; the third can.
    if (__builtin_mul_overflow(g.Width * g.Height, g.Depth, &g.Count))
        throw InvalidDataException("FITS image axes overflow");
    // The limit is 2147483647 values: 50000 x 40000 passes, 60000 x 40000 does not.
    if (g.Count > kMaxValues) throw NotSupportedException("Frame too large");
    // A later axis of length 0 leaves a plane with no data: no image to read, not a blank one.
    if (g.Width * g.Height > 0)
        for (std::size_t n = 2; n < g.Axes.size(); ++n)
            if (g.Axes[n] == 0)
                throw InvalidDataException("FITS image holds no data (NAXIS" + std::to_string(n + 1) + " = 0)");
    g.Binned = FitsReader::AnalysisBin(header) == 2;
    return g;
}

void ReadUncompressed(const FitsFile& file, std::int64_t dataOffset, const Geometry& g, std::vector<float>& pixels) {
    // Tested before BITPIX, so an image with an empty axis reads as no pixels whatever its format.
    if (g.Count == 0) {
        pixels.clear();
        return;
    }
    // Also keeps a BITPIX of 0 from reaching the ValueReader, which divides by the byte width.
    if (!SupportedBitpix(g.Bitpix)) throw NotSupportedException("BITPIX " + std::to_string(g.Bitpix));
    const std::int64_t bytesPerValue = std::abs(g.Bitpix) / 8;
    // The whole data unit must be there before anything is allocated for it.
    if (file.Size() - dataOffset < g.Count * bytesPerValue) throw InvalidDataException("Truncated FITS data");

    const std::int64_t plane = g.Width * g.Height;
    ValueReader reader(file, dataOffset, g.Bitpix, plane, g.Bzero, g.Bscale);
    if (g.Binned) {
        // Integer halves drop an odd last column and row: 6001 x 4001 becomes 3000 x 2000.
        const std::int64_t outWidth = g.Width / 2, outHeight = g.Height / 2;
        ResizeLarge(pixels, static_cast<std::size_t>(outWidth * outHeight));
        // A frame one pixel wide or high has no full 2x2 cell and bins to nothing.
        if (pixels.empty()) return;
        // Bands of row pairs keep the full-size frame out of memory.
        const std::int64_t pairsPerBand = std::max<std::int64_t>(1, (kChunkBytes / 4) / (2 * g.Width));
        // A band holds up to 262144 floats: at width 6000 that is 262144 / 12000 = 21 row pairs. A
        // wider row pair than that still gets a band of one pair, and a short frame gets only what
        // it needs.
        std::vector<float> band(static_cast<std::size_t>(std::min(pairsPerBand, outHeight) * 2 * g.Width));
        for (std::int64_t y = 0; y < outHeight; y += pairsPerBand) {
            const std::int64_t pairs = std::min(pairsPerBand, outHeight - y);
            reader.Read(2 * y * g.Width, 2 * pairs * g.Width, band.data());
            for (std::int64_t p = 0; p < pairs; ++p) {
                const float* top = band.data() + 2 * p * g.Width;
                BinRowPair(top, top + g.Width, pixels.data() + (y + p) * outWidth, outWidth);
            }
        }
    } else if (g.Depth == 3) {
        // Red is read straight into the output and then overwritten by the luminance, so only
        // green and blue need buffers, each of one run.
        ResizeLarge(pixels, static_cast<std::size_t>(plane));
        const std::int64_t run = std::min<std::int64_t>(plane, kChunkBytes / 4);
        std::vector<float> green(static_cast<std::size_t>(run)), blue(static_cast<std::size_t>(run));
        for (std::int64_t i = 0; i < plane; i += run) {
            const std::int64_t n = std::min(run, plane - i);
            float* red = pixels.data() + i;
            reader.Read(i, n, red);
            // The planes are stored one after another, so the matching green and blue values lie
            // one and two planes further on.
            reader.Read(plane + i, n, green.data());
            reader.Read(2 * plane + i, n, blue.data());
            for (std::int64_t j = 0; j < n; ++j) red[j] = Luminance(red[j], green[static_cast<std::size_t>(j)], blue[static_cast<std::size_t>(j)]);
        }
    } else {
        // Other cubes keep their first plane.
        ResizeLarge(pixels, static_cast<std::size_t>(plane));
        reader.Read(0, plane, pixels.data());
    }
}

// The buffer first holds the whole decoded image at full size and is cut to the analysed plane at
// the end. Peak memory therefore follows plan.ValueCount, not the size of the result.
void ReadCompressed(const FitsFile& file, std::int64_t dataOffset, const HeaderCards& header,
                    const FitsReader::CompressedTable& table, const Geometry& g, std::vector<float>& pixels) {
    const TilePlan plan = PlanTileCompressed(header, table, g.Axes, file.Size() - dataOffset);
    ResizeLarge(pixels, static_cast<std::size_t>(plan.ValueCount));
    DecodeTiles(
        plan,
        [&](std::int64_t offset, std::uint8_t* destination, std::size_t count) {
            // The plan's offsets count from the start of the data unit, so the file position is
            // added here.
            if (file.ReadAt(dataOffset + offset, destination, count) != count)
                throw EndOfStreamException("compressed FITS ends before its table and heap");
        },
        g.Bzero, g.Bscale, pixels.data());

    // Reduce in place: every output index is at or before the inputs it is made from.
    const std::int64_t plane = g.Width * g.Height;
    float* values = pixels.data();
    if (g.Depth == 3) {
        // Only the first plane is written and the other two are just read, so no input is lost
        // before its use.
        for (std::int64_t i = 0; i < plane; ++i) values[i] = Luminance(values[i], values[plane + i], values[2 * plane + i]);
    }
    if (g.Binned) {
        const std::int64_t outWidth = g.Width / 2, outHeight = g.Height / 2;
        for (std::int64_t y = 0; y < outHeight; ++y) {
            // Rows must go from top to bottom: output row y ends at or before the input rows still
            // to come, so nothing unread is overwritten.
            const float* top = values + 2 * y * g.Width;
            BinRowPair(top, top + g.Width, values + y * outWidth, outWidth);
        }
        // Shrinks only after the reduction, and relies on ResizeLarge keeping the leading values.
        ResizeLarge(pixels, static_cast<std::size_t>(outWidth * outHeight));
    } else {
        ResizeLarge(pixels, static_cast<std::size_t>(plane));
    }
}

}  // namespace

// Inside quotes a slash belongs to the value; outside it starts the comment. "'RGGB    ' /
// pattern" gives RGGB and "16 / bits" gives 16. Without a closing quote the rest of the card is
// kept.
std::string FitsReader::CleanValue(std::string_view text) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '\'') {
        text.remove_prefix(1);
        // Doubled quotes are not unescaped: the value ends at the first inner quote.
        const auto quote = text.find('\'');
        if (quote != std::string_view::npos) text = text.substr(0, quote);
    } else {
        const auto slash = text.find('/');
        if (slash != std::string_view::npos) text = text.substr(0, slash);
    }
    return std::string(TrimBlanks(text));
}

std::int32_t FitsReader::IntKey(const HeaderCards& header, std::string_view key) {
    const std::string* text = FindCard(header, key);
    if (!text) throw KeyNotFoundException("FITS header has no " + std::string(key) + " card");
    auto value = ParseInt32(*text);
    if (!value) throw FormatException(std::string(key) + " is not a 32-bit integer: '" + *text + "'");
    return *value;
}

bool FitsReader::IsBayer(const HeaderCards& header) {
    return header.contains("BAYERPAT") || header.contains("COLORTYP");
}

// Gives 1 for a missing or unparsable axis card instead of throwing as IntKey does. It must see
// the rewritten cards of a compressed image, because a binary table has NAXIS = 2 itself.
std::int32_t FitsReader::AnalysisBin(const HeaderCards& header) {
    if (!IsBayer(header)) return 1;
    if (CardIs(header, "NAXIS", "2")) return 2;
    // A single plane stored as a cube (NAXIS3 = 1) is the same mosaic frame.
    const std::string* naxis = FindCard(header, "NAXIS");
    const std::string* depth = FindCard(header, "NAXIS3");
    if (!naxis || !depth) return 1;
    const auto axes = ParseInt32(*naxis), planes = ParseInt32(*depth);
    // The range matches what AxisCount accepts. With a Bayer card, NAXIS = 3 and NAXIS3 = 1 give
    // 2, while NAXIS3 = 3 gives 1, so a three-plane image goes to the luminance step and is never
    // binned.
    return axes && *axes >= 3 && *axes <= 999 && planes && *planes == 1 ? 2 : 1;
}

std::int32_t FitsReader::AnalysisBin(const FitsImage& image) { return AnalysisBin(*image.Header); }

FitsImage FitsReader::Read(const std::string& path) {
    FitsImage image;
    Read(path, image);
    return image;
}

void FitsReader::Read(const std::string& path, FitsImage& image) {
    // The pixel buffer keeps its size: resizing to the same length then costs nothing,
    // where clearing first would zero the whole frame again.
    image.Header = Frozen<HeaderCards>();
    // Reset before anything can throw, so a failed read cannot leave the previous frame's size
    // behind.
    image.Width = image.Height = 0;
    try {
        const FitsFile file(path);
        HeaderUnit unit = ReadImageHeader(file);
        std::optional<CompressedTable> table;
        // Must come before DescribeForRead: it saves the table's geometry and puts the image's own
        // axes into the cards.
        if (CardIs(unit.Cards, "ZIMAGE", "T")) table = DescribeImageFromZKeys(unit.Cards);
        const Geometry g = DescribeForRead(unit.Cards);
        if (table)
            ReadCompressed(file, unit.DataOffset, unit.Cards, *table, g, image.Pixels);
        else
            ReadUncompressed(file, unit.DataOffset, g, image.Pixels);
        image.Width = static_cast<std::int32_t>(g.Binned ? g.Width / 2 : g.Width);
        image.Height = static_cast<std::int32_t>(g.Binned ? g.Height / 2 : g.Height);
        // Moved last, because ReadCompressed still reads the cards. The geometry is a separate
        // copy and stays usable.
        image.Header = Frozen<HeaderCards>(std::move(unit.Cards));
    } catch (...) {
        // Drops partly decoded values but keeps the capacity for the next frame.
        image.Pixels.clear();
        throw;
    }
}

FitsImage FitsReader::ReadHeaderOnly(const std::string& path) {
    const FitsFile file(path);
    HeaderUnit unit = ReadImageHeader(file);
    // Called for its rewriting of the cards; the table geometry is not needed here.
    if (CardIs(unit.Cards, "ZIMAGE", "T")) DescribeImageFromZKeys(unit.Cards);
    // A header without NAXIS gives a size of 0 x 0 here, where the other methods throw.
    const std::int32_t naxis = unit.Cards.contains("NAXIS") ? AxisCount(unit.Cards) : 0;
    std::int32_t width = naxis >= 1 ? AxisLength(unit.Cards, 1) : 0;
    std::int32_t height = naxis >= 2 ? AxisLength(unit.Cards, 2) : 0;
    if (AnalysisBin(unit.Cards) == 2) {
        width /= 2;
        height /= 2;
    }
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Header = Frozen<HeaderCards>(std::move(unit.Cards));
    return image;
}

std::int64_t FitsReader::PeekPixelCount(const std::string& path) {
    const FitsFile file(path);
    HeaderUnit unit = ReadImageHeader(file);
    // A compressed image is counted by its own axes, not by its table's.
    if (CardIs(unit.Cards, "ZIMAGE", "T")) DescribeImageFromZKeys(unit.Cards);
    if (AxisCount(unit.Cards) < 2) return 0;
    // Held in 64 bits, because the product of two 32-bit lengths can exceed 32 bits.
    std::int64_t width = AxisLength(unit.Cards, 1);
    std::int64_t height = AxisLength(unit.Cards, 2);
    if (AnalysisBin(unit.Cards) == 2) {
        width /= 2;
        height /= 2;
    }
    return width * height;
}

// For a compressed 4000 x 3000 image with three planes, Pixels is 12000000 and DecodedValues is
// 36000000.
FitsReader::Footprint FitsReader::PeekFootprint(const std::string& path) {
    const FitsFile file(path);
    HeaderUnit unit = ReadImageHeader(file);
    const bool compressed = CardIs(unit.Cards, "ZIMAGE", "T");
    if (compressed) DescribeImageFromZKeys(unit.Cards);
    const std::int32_t naxis = AxisCount(unit.Cards);
    Footprint footprint;
    if (naxis == 0) return footprint;
    std::int64_t width = AxisLength(unit.Cards, 1);
    std::int64_t height = naxis >= 2 ? AxisLength(unit.Cards, 2) : 1;
    // All axes: a compressed cube is decoded plane after plane into one buffer.
    std::int64_t values = width * height;
    for (std::int32_t n = 3; n <= naxis && compressed; ++n) {
        const std::int64_t length = AxisLength(unit.Cards, n);
        // An overflowing product is pinned to the largest value, so an absurd header looks huge
        // instead of wrapping to a small number.
        if (__builtin_mul_overflow(values, length, &values)) values = std::numeric_limits<std::int64_t>::max();
    }
    if (AnalysisBin(unit.Cards) == 2) {
        width /= 2;
        height /= 2;
    }
    footprint.Pixels = width * height;
    // An uncompressed frame is read in chunks and never held whole beside its result, so it
    // reports 0. `values` was taken before the halving, since tiles are decoded at full size.
    footprint.DecodedValues = compressed ? values : 0;
    return footprint;
}

}  // namespace qm
