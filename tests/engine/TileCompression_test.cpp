// Tile-compressed frames made by fpack and by astropy's CompImageHDU, decoded against the
// pixels astropy reads from the uncompressed originals; damaged variants are cut from them.
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/EngineError.h"
#include "engine/FitsReader.h"
#include "tests/engine/FitsFixtures.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using test::TempDir;

// Python source that makes the fixture files; argv[1] is the output directory. For images that
// must decode, expect() stores the wanted pixels as little-endian float32 in a .f32 file and width
// and height in a .shape file. These come from numpy and astropy, so the C++ decoder is never its
// own reference. One random generator runs through the script, so inserting an image changes the
// data of those after it. The forced extremes, such as 0, 65535, 0, make the largest differences
// between neighbours, which have to wrap.
struct CompressionScript {
    // The second half edits bytes of files fpack has made, so a source must be written before its
    // variants. A header card is replaced in place by 80 bytes, which keeps the data offset
    // unchanged; with_gap therefore turns the EXTNAME card into THEAP rather than inserting one.
    // descriptor() patches the first table row, where bytes 0 to 3 hold the compressed length and
    // bytes 4 to 7 the heap offset, both big-endian. cut_heap keeps only 100 bytes behind the
    // table.
    static constexpr const char* kCode = R"PY(
import sys, subprocess
import numpy as np
from astropy.io import fits
out = sys.argv[1]
rng = np.random.default_rng(314159)

def expect(name, e):
    e = np.ascontiguousarray(e, dtype='<f4')
    e.tofile(f'{out}/{name}.f32')
    with open(f'{out}/{name}.shape', 'w') as f:
        f.write(f'{e.shape[1]} {e.shape[0]}')

def original(name, data, **cards):
    hdu = fits.PrimaryHDU(data)
    for k, v in cards.items():
        hdu.header[k] = v
    hdu.writeto(f'{out}/{name}-plain.fits', overwrite=True)
    return fits.getdata(f'{out}/{name}-plain.fits').astype(np.float32)

def fpack(name, source, *options):
    subprocess.run(['fpack', *options, '-O', f'{out}/{name}.fits', f'{out}/{source}-plain.fits'], check=True)

sky = lambda shape, level, spread: (level + rng.normal(0, spread, shape)).round()

expect('rice8', original('rice8', np.clip(sky((50, 70), 120, 30), 0, 255).astype(np.uint8)))
fpack('rice8', 'rice8', '-r')
u16 = np.clip(sky((50, 70), 30000, 3000), 0, 65535).astype(np.uint16)
u16[0, :3] = [0, 65535, 0]
expect('rice16', original('rice16', u16))
fpack('rice16', 'rice16', '-r')
expect('rice16-tiles', original('rice16-tiles', u16))
fpack('rice16-tiles', 'rice16-tiles', '-r', '-t', '64,50')
i32 = sky((50, 70), 0, 2e6).astype(np.int32)
i32[0, :2] = [-2**31, 2**31 - 1]
expect('rice32', original('rice32', i32))
fpack('rice32', 'rice32', '-r', '-t', '16,16')

cube = np.clip(sky((3, 20, 30), 2000, 500), 0, 65535).astype(np.uint16)
planes = original('rice-cube', cube).astype(np.float64)
expect('rice-cube', (0.2126 * planes[0] + 0.7152 * planes[1] + 0.0722 * planes[2]).astype(np.float32))
fpack('rice-cube', 'rice-cube', '-r')
bayer = np.clip(sky((51, 70), 1000, 100), 0, 65535).astype(np.uint16)
b = original('rice-bayer', bayer, BAYERPAT='RGGB').astype(np.float64)[:50, :]
expect('rice-bayer', ((b[0::2, 0::2] + b[0::2, 1::2] + b[1::2, 0::2] + b[1::2, 1::2]) * 0.25).astype(np.float32))
fpack('rice-bayer', 'rice-bayer', '-r')

for name, tiles in (('astropy16', (32, 16)), ('astropy-rows', None)):
    data = np.clip(sky((50, 70), 5000, 800), 0, 65535).astype(np.uint16)
    expect(name, data.astype(np.float32))
    fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(data, compression_type='RICE_1', tile_size=tiles)]).writeto(f'{out}/{name}.fits')

fpack('gzip', 'rice16', '-g')
fpack('hcompress', 'rice16', '-h')
original('float', sky((50, 70), 100, 5).astype(np.float32) + 0.25)
fpack('float', 'float')

# ---- byte surgery on the extension header and data of an fpack file ----
def layout(b):
    def end_of_header(start):
        i = start
        while b[i:i + 8].strip() != b'END':
            i += 80
        return (i + 80 + 2879) // 2880 * 2880
    first = end_of_header(0)
    return first, end_of_header(first)

def set_card(b, start, stop, key, text):
    for i in range(start, stop, 80):
        if b[i:i + 8].decode().strip() == key:
            b[i:i + 80] = text.ljust(80).encode()
            return
    raise KeyError(key)

def variant(name, source, cards=(), edit=None):
    b = bytearray(open(f'{out}/{source}.fits', 'rb').read())
    hs, ds = layout(b)
    for key, text in cards:
        set_card(b, hs, ds, key, text)
    if edit:
        b = edit(b, hs, ds)
    open(f'{out}/{name}.fits', 'wb').write(bytes(b))

def table_bytes(b, hs, ds):
    h = fits.Header.fromstring(bytes(b[hs:ds]))
    return h['NAXIS1'] * h['NAXIS2'], h['PCOUNT']

def descriptor(count=None, offset=None):
    def edit(b, hs, ds):
        if count is not None:
            b[ds:ds + 4] = int(count).to_bytes(4, 'big', signed=True)
        if offset is not None:
            b[ds + 4:ds + 8] = int(offset).to_bytes(4, 'big', signed=True)
        return b
    return edit

def cut_heap(b, hs, ds):
    table, _ = table_bytes(b, hs, ds)
    return b[:ds + table + 100]

def with_gap(b, hs, ds):
    # A gap between table and heap, as THEAP allows; PCOUNT covers gap and heap.
    table, pcount = table_bytes(b, hs, ds)
    gap = 5760
    set_card(b, hs, ds, 'PCOUNT', f'PCOUNT  = {pcount + gap:20d}')
    set_card(b, hs, ds, 'EXTNAME', f'THEAP   = {table + gap:20d}')
    body = b[:ds + table] + bytes(gap) + b[ds + table:ds + table + pcount]
    return body + bytes(-len(body) % 2880)

variant('gap', 'rice16-tiles', edit=with_gap)
expect('gap', fits.getdata(f'{out}/rice16-tiles-plain.fits').astype(np.float32))
variant('no-cmptype', 'rice16', [('ZCMPTYPE', "XCMPTYPE= 'RICE_1'")])
variant('ztile-zero', 'rice16-tiles', [('ZTILE1', 'ZTILE1  = 0')])
variant('ztile-negative', 'rice16-tiles', [('ZTILE1', 'ZTILE1  = -64')])
variant('tile-count', 'rice16-tiles', [('ZTILE2', 'ZTILE2  = 25')])
variant('heap-cut', 'rice16', edit=cut_heap)
variant('exhausted', 'rice16', edit=descriptor(count=3))
variant('outside-heap', 'rice16', edit=descriptor(offset=10**7))
variant('negative-count', 'rice16', edit=descriptor(count=-8))
variant('uncompressed-tile', 'rice16', edit=descriptor(count=0))
variant('no-column', 'rice16', [('TTYPE1', "TTYPE1  = 'OTHER'")])
variant('bad-tform', 'rice16', [('TFORM1', "TFORM1  = '1Z'")])
variant('bytepix-8', 'rice16', [('ZVAL2', 'ZVAL2   = 8')])
variant('blocksize-zero', 'rice16', [('ZVAL1', 'ZVAL1   = 0')])
variant('huge-claim', 'rice16-tiles', [('ZNAXIS1', 'ZNAXIS1 = 40000'), ('ZNAXIS2', 'ZNAXIS2 = 40000'),
                                      ('ZTILE1', 'ZTILE1  = 20000'), ('ZTILE2', 'ZTILE2  = 40000')])
variant('negative-znaxis', 'rice16', [('ZNAXIS1', 'ZNAXIS1 = -70')])
variant('pcount-largest', 'rice16', [('PCOUNT', f'PCOUNT  = {2**63 - 1:20d}')])
)PY";
};

using TileCompressionFixtures = test::PythonFixtureSuite<CompressionScript>;

TEST_F(TileCompressionFixtures, DecodedPixelsEqualAstropy) {
    // One image object is read into again and again while the size changes, from 70 x 50 to 30 x
    // 20, 35 x 25 and back, so anything left from the previous file would show in the comparison
    // below.
    FitsImage reused;
    for (const char* name : {"rice8", "rice16", "rice16-tiles", "rice32", "rice-cube", "rice-bayer", "astropy16",
                             "astropy-rows", "gap"}) {
        const test::ExpectedPixels expected = ExpectedOf(name);
        const FitsImage image = FitsReader::Read(PathOf(name));
        test::ExpectSamePixels(image, expected, name);
        const std::int32_t width = expected.Width, height = expected.Height;

        FitsReader::Read(PathOf(name), reused);
        EXPECT_EQ(reused.Pixels, image.Pixels) << name;
        // The header now describes the image, and every size question agrees with the read.
        const FitsImage header = FitsReader::ReadHeaderOnly(PathOf(name));
        // For rice-bayer these are the sizes after 2 x 2 averaging: 70 x 51 drops its odd last row
        // and gives 35 x 25. The header-only path must apply the same reduction as the full read.
        EXPECT_EQ(header.Width, width) << name;
        EXPECT_EQ(header.Height, height) << name;
        EXPECT_EQ(FitsReader::PeekPixelCount(PathOf(name)), std::int64_t{width} * height) << name;
        EXPECT_EQ(FitsReader::AnalysisBin(image), std::string(name) == "rice-bayer" ? 2 : 1) << name;
    }
}

TEST_F(TileCompressionFixtures, RefusedAndDamagedFilesGiveTheirErrors) {
    // The numbers decide which check answers. rice16-tiles has two tiles, 64 and 6 pixels wide, so
    // two table rows; with ZTILE2 = 25 the header asks for 2 x 2 = 4 and the count no longer fits.
    // huge-claim changes image and tile size together: 40000 / 20000 by 40000 / 40000 is again two
    // tiles, so the count agrees and the heap size has to refuse it. In pcount-largest, adding any
    // size to 2^63 - 1 would overflow a signed 64-bit sum.
    struct Case {
        const char* name;
        const char* kind;
        const char* message;  // exact when set
    } cases[] = {
        {"gzip", "NotSupportedException", "compressed FITS (GZIP_1) - only RICE_1 is supported; decompress it first"},
        {"hcompress", "NotSupportedException",
         "compressed FITS (HCOMPRESS_1) - only RICE_1 is supported; decompress it first"},
        {"no-cmptype", "NotSupportedException", "compressed FITS () - only RICE_1 is supported; decompress it first"},
        {"float", "NotSupportedException",
         "compressed floating-point FITS - a processed file (e.g. Siril's pp_/r_ or a stack), not a camera frame"},
        {"no-column", "InvalidDataException", "compressed FITS without a COMPRESSED_DATA column"},
        {"bad-tform", "NotSupportedException", "FITS table field format 1Z"},
        {"tile-count", "InvalidDataException", "compressed FITS: tile count does not match the table"},
        {"uncompressed-tile", "NotSupportedException", "compressed FITS with uncompressed tiles"},
        {"bytepix-8", "NotSupportedException", "RICE_1 with 8-byte pixels"},
        {"heap-cut", "EndOfStreamException", nullptr},
        {"ztile-zero", "InvalidDataException", nullptr},
        {"ztile-negative", "InvalidDataException", nullptr},
        {"exhausted", "InvalidDataException", nullptr},
        {"outside-heap", "InvalidDataException", nullptr},
        {"negative-count", "InvalidDataException", nullptr},
        {"blocksize-zero", "NotSupportedException", nullptr},
        {"huge-claim", "InvalidDataException", "compressed FITS: the heap is too small for the image"},
        {"negative-znaxis", "InvalidDataException", nullptr},
        {"pcount-largest", "NotSupportedException", "Frame too large"},
    };
    for (const auto& c : cases) {
        try {
            FitsReader::Read(PathOf(c.name));
            // Reached only when Read returns normally. The failure is not fatal, so the remaining
            // cases still run; an exception that is not an EngineError would leave the loop and
            // end the test.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.name << ": " << e.what();
            // A null message means that only the kind of error is fixed and the wording may
            // change.
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.name;
            }
        }
    }
    // Refused compression types still give their header and size.
    const FitsImage gzip = FitsReader::ReadHeaderOnly(PathOf("gzip"));
    EXPECT_EQ(gzip.Width, 70);
    EXPECT_EQ(gzip.Height, 50);
    // A compressed image sits in a binary table whose own BITPIX is 8; the 16 of the original
    // image is kept in ZBITPIX, so this shows that the header is translated and not passed on raw.
    EXPECT_EQ(gzip.Get({"BITPIX"}), "16");
}

TEST(RiceDecode, HandMadeStreams) {
    // Each stream begins with a start value, high byte first, that is not itself a pixel; the
    // first pixel already adds a difference. A block code is 3 bits for 1-byte and 4 bits for
    // 2-byte pixels, and code minus 1 is fs, the number of low bits. Then d is zero run * 2^fs +
    // low bits; an even d means +d/2 and an odd d means -(d + 1)/2, so 20 gives +10 and 3 gives
    // -2. Results wrap at the pixel width, unsigned for 1 byte and signed for 2.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int bytesPerPixel;
        std::int64_t pixels;
        std::vector<std::int32_t> expected;
    } cases[] = {
        // Code bits 0000: both blocks repeat the starting value 0x1234.
        {"zero-code-repeats", {0x12, 0x34, 0x00}, 2, 40, std::vector<std::int32_t>(40, 0x1234)},
        // Start 250; fs 4 (code 101), zero run 1 (01), low 0100: d = 20, +10 wraps to 4.
        {"byte-wraps", {250, 0xAA, 0x00}, 1, 1, {4}},
        // Start 10; escape code 111 then raw 00000011: d = 3, difference -2.
        {"escape-raw", {10, 0xE0, 0x60}, 1, 1, {8}},
        // Start 0x7FFF; escape 11111 is 4-byte only, so 2-byte escape 1111 with raw 0x0002: +1 wraps to -32768.
        {"short-wraps-signed", {0x7F, 0xFF, 0xF0, 0x00, 0x20}, 2, 1, {-32768}},
    };
    for (const auto& c : cases) {
        // Prefilled with -1, which no case expects, so a pixel the decoder leaves out is noticed.
        std::vector<std::int32_t> out(static_cast<std::size_t>(c.pixels), -1);
        FitsReader::RiceDecode(c.bytes.data(), c.bytes.size(), out.data(), c.pixels, 32, c.bytesPerPixel);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(RiceDecode, RunsOutOfBytesWithoutReadingPastThem) {
    // start-value-only has no bits left for the first block code, and shorter-than-start has 1
    // byte where 4 are needed. In endless-zero-run the code 0001 means fs 0, and the zeros after
    // it never reach the 1 bit that ends a run. raw-bits-cut has the escape 111 and then only 5 of
    // the 8 raw bits.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int bytesPerPixel;
    } cases[] = {
        {"start-value-only", {0x12, 0x34}, 2},
        {"shorter-than-start", {0x12}, 4},
        {"endless-zero-run", {0x12, 0x34, 0x10, 0x00, 0x00}, 2},
        {"raw-bits-cut", {10, 0xE0}, 1},
    };
    for (const auto& c : cases) {
        // Exact-size heap copies so the sanitizer build sees any read past the end.
        std::vector<std::uint8_t> exact(c.bytes);
        std::vector<std::int32_t> out(64);
        EXPECT_THROW(FitsReader::RiceDecode(exact.data(), exact.size(), out.data(), 64, 32, c.bytesPerPixel),
                     InvalidDataException)
            << c.name;
    }
    std::vector<std::int32_t> out(4);
    // Nine bytes cover an 8-byte start value and one more byte, so the pixel size is what has to
    // be refused, not a short stream.
    const std::uint8_t bytes[] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    try {
        FitsReader::RiceDecode(bytes, sizeof bytes, out.data(), 4, 32, 8);
        ADD_FAILURE();
    } catch (const NotSupportedException& e) {
        EXPECT_STREQ(e.what(), "RICE_1 with 8-byte pixels");
    }
}

TEST(FieldWidth, ColumnCodes) {
    // The width is the repeat count, 1 if absent, times the size of the type letter: 2D is 2 * 8 =
    // 16. X counts bits and rounds up to whole bytes, so 17X takes 3. P and Q are descriptors of 8
    // and 16 bytes, and the length in brackets after them does not count. A repeat of 0 takes no
    // space.
    struct Case {
        const char* tform;
        std::int64_t bytes;
    } cases[] = {{"1PB(2000)", 8}, {"1QB(10)", 16}, {"PB", 8}, {"4X", 1}, {"16X", 2}, {"17X", 3},
                 {"3A", 3},        {"L", 1},        {"2I", 4}, {"J", 4},  {"E", 4},   {"2D", 16},
                 {"K", 8},         {"C", 8},        {"M", 16}, {"0J", 0}};
    for (const auto& c : cases) EXPECT_EQ(FitsReader::FieldWidth(c.tform), c.bytes) << c.tform;
    // An unknown letter, a count without a letter and an empty string must all throw instead of
    // yielding a guessed width.
    for (const char* bad : {"1Z", "12", ""}) EXPECT_THROW(FitsReader::FieldWidth(bad), NotSupportedException) << bad;
}

}  // namespace
}  // namespace qm
