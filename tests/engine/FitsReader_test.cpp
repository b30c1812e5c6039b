// FitsReader against astropy: fixtures are written by astropy at test time together with the
// float32 pixels astropy reads from them; header quirks and damaged files are built byte by
// byte here.
#include "engine/FitsReader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/EngineError.h"
#include "tests/engine/FitsFixtures.h"
#include "tests/support/TestSupport.h"

// The replacement operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Records the largest single allocation, so the damaged-file tests can show that nothing is
// sized from header claims before they are checked against the file.
namespace {
// Constant-initialized, so allocations made by other static initializers before main already find
// a valid zero. It is atomic because the concurrent-read test allocates from several threads at
// once.
std::atomic<std::size_t> g_largestAllocation{0};
}

// Replaces the global operator new for the whole test program. The default array form forwards
// here too, so std::string and std::vector storage is counted as well. Memory taken straight from
// malloc does not pass through and is not recorded.
void* operator new(std::size_t size) {
    // Lock-free maximum: a failed exchange reloads seen with the current value, so the loop ends
    // once the stored maximum is at least size. If one thread records 300 while another tries 100,
    // the second sees 300 on its retry and leaves it alone.
    std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    // malloc(0) may return null, which would look like exhaustion here, while operator new must
    // give a non-null pointer for size 0. Asking for one byte keeps the two cases apart.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The block came from malloc, so it has to go back through free. The sized form below needs the
// same replacement, because the compiler may call either one for a given delete.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qm {
namespace {

using test::TempDir;

// astropy writes each case and the float32 pixels it reads back (luminance and 2x2 means
// computed in float64 from those, the same order the reader documents).
struct ReaderScript {
    // Runs once per suite with the output folder as argv[1]. The fixed seed makes the values
    // repeat between runs, but the cases share one generator, so a draw added in the middle
    // changes the data of the cases after it. The shape file holds width before height, the
    // reverse of numpy's (rows, columns), because ExpectedOf reads it in that order. Pixels are
    // stored as little-endian float32 and copied into floats without a byte swap, so the host has
    // to be little-endian too.
    static constexpr const char* kCode = R"PY(
import sys
import numpy as np
from astropy.io import fits
out = sys.argv[1]
rng = np.random.default_rng(20240611)

def save(name, hdul, expected):
    hdul.writeto(f'{out}/{name}.fits', overwrite=True)
    e = np.ascontiguousarray(expected, dtype='<f4')
    e.tofile(f'{out}/{name}.f32')
    with open(f'{out}/{name}.shape', 'w') as f:
        f.write(f'{e.shape[1]} {e.shape[0]}')

def read_back(name):
    return fits.getdata(f'{out}/{name}.fits').astype(np.float32)

def simple(name, data, **cards):
    hdu = fits.PrimaryHDU(data)
    for k, v in cards.items():
        hdu.header[k] = v
    hdu.writeto(f'{out}/{name}.fits', overwrite=True)
    save(name, fits.open(f'{out}/{name}.fits'), read_back(name))

simple('bitpix8', rng.integers(0, 256, (7, 13)).astype(np.uint8))
simple('bitpix16', rng.integers(-32768, 32768, (7, 13)).astype(np.int16))
simple('bitpix32', rng.integers(-2**31, 2**31, (7, 13), dtype=np.int64).astype(np.int32))
simple('bitpix-32', (rng.normal(0, 1e4, (7, 13))).astype(np.float32))
simple('bitpix-64', rng.normal(0, 1e6, (7, 13)))
u16 = rng.integers(0, 65536, (7, 13)).astype(np.uint16)
u16[0, 0], u16[0, 1] = 0, 65535
simple('uint16', u16)

# int16 stored values with a dyadic BSCALE and BZERO.
hdu = fits.PrimaryHDU(rng.integers(-2000, 2000, (5, 6)).astype(np.int16), do_not_scale_image_data=True)
hdu.header['BSCALE'] = 0.5
hdu.header['BZERO'] = -3.25
hdu.writeto(f'{out}/scaled16.fits')
save('scaled16', fits.open(f'{out}/scaled16.fits'), read_back('scaled16'))

# Empty primary, image in the first extension; OBJECT and DATE-OBS only in the primary.
primary = fits.PrimaryHDU()
primary.header['OBJECT'] = 'NGC 7000'
primary.header['DATE-OBS'] = '2024-06-11T22:00:00'
primary.header['EXPTIME'] = 60.0
ext = fits.ImageHDU(rng.integers(0, 4000, (9, 11)).astype(np.int16))
ext.header['EXPTIME'] = 120.0
fits.HDUList([primary, ext]).writeto(f'{out}/extension.fits')
save('extension', fits.open(f'{out}/extension.fits'), fits.getdata(f'{out}/extension.fits', 1).astype(np.float32))

def luminance(cube):
    p = cube.astype(np.float32).astype(np.float64)
    return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]).astype(np.float32)

cube = np.arange(1, 19, dtype=np.int16).reshape(3, 2, 3)
fits.PrimaryHDU(cube).writeto(f'{out}/cube3.fits')
save('cube3', fits.open(f'{out}/cube3.fits'), luminance(fits.getdata(f'{out}/cube3.fits')))
for planes in (2, 4):
    c = rng.integers(0, 1000, (planes, 4, 5)).astype(np.int16)
    fits.PrimaryHDU(c).writeto(f'{out}/cube{planes}.fits')
    save(f'cube{planes}', fits.open(f'{out}/cube{planes}.fits'), c[0].astype(np.float32))

def binned(img):
    p = img.astype(np.float32).astype(np.float64)
    h, w = (p.shape[0] // 2) * 2, (p.shape[1] // 2) * 2
    p = p[:h, :w]
    return ((p[0::2, 0::2] + p[0::2, 1::2] + p[1::2, 0::2] + p[1::2, 1::2]) * 0.25).astype(np.float32)

bayer = rng.integers(0, 65536, (3, 5)).astype(np.uint16)
hdu = fits.PrimaryHDU(bayer); hdu.header['BAYERPAT'] = 'RGGB'
hdu.writeto(f'{out}/bayer.fits')
save('bayer', fits.open(f'{out}/bayer.fits'), binned(bayer))

colortyp = rng.normal(1000, 50, (6, 8)).astype(np.float32)
hdu = fits.PrimaryHDU(colortyp); hdu.header['COLORTYP'] = ''
hdu.writeto(f'{out}/colortyp.fits')
save('colortyp', fits.open(f'{out}/colortyp.fits'), binned(colortyp))

# A Bayer card on a one-plane cube: the same mosaic frame, binned like a two-axis one.
flat3d = rng.integers(0, 65536, (1, 3, 5)).astype(np.uint16)
hdu = fits.PrimaryHDU(flat3d); hdu.header['BAYERPAT'] = 'RGGB'
hdu.writeto(f'{out}/bayer3d.fits')
save('bayer3d', fits.open(f'{out}/bayer3d.fits'), binned(flat3d[0]))
)PY";
};

using FitsReaderFixtures = test::PythonFixtureSuite<ReaderScript>;
using Expected = test::ExpectedPixels;
using test::ExpectSamePixels;

// Each name is the base name of a fixture that ReaderScript saves. A new case needs an entry here
// as well as in the script, or the layout and concurrency tests will not cover it.
const char* const kAllCases[] = {"bitpix8", "bitpix16", "bitpix32", "bitpix-32", "bitpix-64", "uint16", "scaled16",
                                 "extension", "cube3", "cube2", "cube4", "bayer", "colortyp", "bayer3d"};

// Runs three entry points over every fixture and ties their sizes together. Sizes are those after
// binning: the 5 x 3 bayer frame must come out as 2 x 1 from both the full and the header-only
// read, and PeekPixelCount must give 2.
TEST_F(FitsReaderFixtures, PixelsEqualAstropyForEveryLayout) {
    for (const char* name : kAllCases) {
        const FitsImage image = FitsReader::Read(PathOf(name));
        ExpectSamePixels(image, ExpectedOf(name), name);
        // The header-only read reports the size reading gives, and so does the peek.
        const FitsImage header = FitsReader::ReadHeaderOnly(PathOf(name));
        EXPECT_TRUE(header.Pixels.empty()) << name;
        EXPECT_EQ(header.Width, image.Width) << name;
        EXPECT_EQ(header.Height, image.Height) << name;
        // Widening the width first makes the product 64-bit, the type the peek is compared in.
        EXPECT_EQ(FitsReader::PeekPixelCount(PathOf(name)), std::int64_t{image.Width} * image.Height) << name;
    }
}

// Checks a few values worked out by hand, so a mistake shared by the reader and the Python
// formulas would still show.
TEST_F(FitsReaderFixtures, CubesAndSpecialValues) {
    // 3 x 2 x 3 cube of 1..18: luminance of planes 1..6, 7..12, 13..18.
    const FitsImage cube = FitsReader::Read(PathOf("cube3"));
    ASSERT_EQ(cube.Pixels.size(), 6u);
    // The first pixel of each plane is 1, 7 and 13, so the result is 0.2126 + 5.0064 + 0.9386 =
    // 6.1576. The comparison allows a few units in the last place; the exact match against the
    // oracle is in the layout test.
    EXPECT_FLOAT_EQ(cube.Pixels[0], static_cast<float>(0.2126 * 1 + 0.7152 * 7 + 0.0722 * 13));
    // BITPIX 16 with BZERO 32768: stored -32768 is 0, stored 32767 is 65535.
    const FitsImage u16 = FitsReader::Read(PathOf("uint16"));
    // The script puts 0 and 65535 into the first two pixels of the top row, so both ends of the
    // unsigned range are present whatever the generator draws.
    EXPECT_EQ(u16.Pixels[0], 0.0f);
    EXPECT_EQ(u16.Pixels[1], 65535.0f);
}

// AnalysisBin has to give the same factor for a full image and for one read without pixels, so the
// answer cannot depend on pixel data. bayer3d has three axes and bins by 2, while cube3, also with
// three axes but no Bayer card, stays at 1.
TEST_F(FitsReaderFixtures, BinningAndAnalysisBinAgree) {
    struct Case {
        const char* name;
        int bin;
    } cases[] = {{"bayer", 2}, {"colortyp", 2}, {"bayer3d", 2}, {"bitpix16", 1}, {"cube3", 1}};
    for (const auto& c : cases) {
        const FitsImage image = FitsReader::Read(PathOf(c.name));
        EXPECT_EQ(FitsReader::AnalysisBin(image), c.bin) << c.name;
        const FitsImage header = FitsReader::ReadHeaderOnly(PathOf(c.name));
        EXPECT_EQ(FitsReader::AnalysisBin(header), c.bin) << c.name;
    }
    const FitsImage bayer = FitsReader::Read(PathOf("bayer"));
    // The mosaic is 5 columns by 3 rows. Whole 2x2 cells are averaged and the odd last column and
    // row are dropped, so 5 / 2 = 2 and 3 / 2 = 1.
    EXPECT_EQ(bayer.Width, 2);
    EXPECT_EQ(bayer.Height, 1);
    const FitsImage bayer3d = FitsReader::Read(PathOf("bayer3d"));
    EXPECT_EQ(bayer3d.Width, 2);
    EXPECT_EQ(bayer3d.Height, 1);
}

// The two headers are merged with the extension taking precedence. EXPTIME is 60 in the primary
// and 120 in the extension, so 120 must win, and NAXIS must be the extension's 2 and not the empty
// primary's 0. OBJECT and DATE-OBS survive because the extension lacks them.
TEST_F(FitsReaderFixtures, ExtensionKeepsPrimaryCardsItDoesNotRepeat) {
    const FitsImage image = FitsReader::Read(PathOf("extension"));
    EXPECT_EQ(image.Get({"OBJECT"}), "NGC 7000");
    EXPECT_EQ(image.Get({"DATE-OBS"}), "2024-06-11T22:00:00");
    EXPECT_EQ(image.GetDouble({"EXPTIME"}), 120.0);
    EXPECT_EQ(image.Get({"NAXIS"}), "2");
    EXPECT_EQ(image.Get({"XTENSION"}), "IMAGE");
}

// Reads different layouts into one FitsImage, so leftovers of an earlier frame would show up as
// wrong pixels or a wrong size.
TEST_F(FitsReaderFixtures, ReuseKeepsTheBufferAndGivesTheSamePixels) {
    FitsImage reused;
    // The order matters: this frame has 11 x 9 = 99 pixels and the later ones have at most 13 x 7
    // = 91, so the first read already gives enough capacity for the rest. Starting with a smaller
    // frame would make a reallocation legitimate and the pointer check below meaningless.
    FitsReader::Read(PathOf("extension"), reused);  // the largest fixture
    const float* buffer = reused.Pixels.data();
    for (const char* name : {"cube4", "bitpix16", "bayer", "cube3", "bitpix-64", "colortyp"}) {
        FitsReader::Read(PathOf(name), reused);
        ExpectSamePixels(reused, ExpectedOf(name), name);
        EXPECT_EQ(reused.Get({"SIMPLE"}), "T") << name;
    }
    EXPECT_EQ(reused.Pixels.data(), buffer) << "frames no larger than the first must not reallocate";

    // A failed read leaves the image empty, not holding the previous frame.
    EXPECT_THROW(FitsReader::Read(PathOf("missing"), reused), FileNotFoundException);
    EXPECT_TRUE(reused.Pixels.empty());
    EXPECT_EQ(reused.Width, 0);
    // Header is dereferenced here, so a failed read must leave it pointing at an empty map and not
    // reset it to null.
    EXPECT_TRUE(reused.Header->empty());
}

// Eight threads make 40 reads each, 320 in total, and each thread reuses its own image across
// changing sizes. Hidden state shared between FitsReader calls would show up as pixels of the
// wrong frame.
TEST_F(FitsReaderFixtures, ConcurrentReadsFromManyThreads) {
    std::vector<Expected> expected;
    // Loaded before the threads start and only read afterwards, so the vector needs no lock.
    for (const char* name : kAllCases) expected.push_back(ExpectedOf(name));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running. The other locals are captured by reference and outlive the threads thanks to
        // the joins below.
        threads.emplace_back([&, t] {
            FitsImage image;
            for (int i = 0; i < 40; ++i) {
                // Each thread starts one case further on, so at the same step the eight threads
                // are on different files, while neighbours open the same file shortly after one
                // another. With 14 cases, 40 steps take each thread through the whole list at
                // least twice.
                const std::size_t k = static_cast<std::size_t>(t + i) % std::size(kAllCases);
                FitsReader::Read(PathOf(kAllCases[k]), image);
                if (image.Pixels != expected[k].Pixels) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- Hand-built files ----

std::string Card(const std::string& text) {
    // A FITS card is exactly 80 bytes: longer text is cut and shorter text filled with spaces. A
    // wrong length would shift every card after it.
    std::string card = text.substr(0, 80);
    card.resize(80, ' ');
    return card;
}

// Rounds up to whole 2880-byte FITS blocks: 1 byte becomes 2880, 2880 stays 2880, 2881 becomes
// 5760, and empty input stays empty.
std::string Pad(std::string bytes, char fill) {
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, fill);
    return bytes;
}

// Appends the END card itself, so callers must not pass one. Headers are filled with spaces, data
// blocks with zero bytes.
std::string HeaderOf(const std::vector<std::string>& cards) {
    std::string header;
    for (const auto& c : cards) header += Card(c);
    header += Card("END");
    return Pad(header, ' ');
}

// FITS integers are big-endian two's complement, so the high byte goes first: 5 becomes 00 05 and
// -32768 becomes 80 00. Values outside 16 bits lose their upper bits.
std::string Int16Data(const std::vector<int>& values) {
    std::string data;
    for (int v : values) {
        data.push_back(static_cast<char>((v >> 8) & 0xFF));
        data.push_back(static_cast<char>(v & 0xFF));
    }
    return Pad(data, '\0');
}

// A 16-bit image header with the given axes and extra cards.
std::vector<std::string> Int16Header(const std::vector<std::string>& axes, const std::vector<std::string>& extra = {}) {
    // Axes are passed as text so that tests can give lengths no integer parameter would accept,
    // such as "4.5" or "3000000000". NAXIS is the number of axes given, so a wrong or negative
    // NAXIS has to be built with HeaderOf directly.
    std::vector<std::string> cards{"SIMPLE  =                    T", "BITPIX  =                   16",
                                   "NAXIS   = " + std::to_string(axes.size())};
    // The keyword fills eight columns before the equals sign, which works for axis numbers of one
    // digit. The first entry is NAXIS1, the width.
    for (std::size_t i = 0; i < axes.size(); ++i) cards.push_back("NAXIS" + std::to_string(i + 1) + "  = " + axes[i]);
    cards.insert(cards.end(), extra.begin(), extra.end());
    return cards;
}

// GoogleTest creates a new fixture object for each test, so every test gets its own folder, unlike
// the suite-wide one of the Python fixtures.
class FitsReaderFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        test::WriteFile(path, bytes);
        return path.string();
    }
    TempDir dir_;
};

// Puts one header oddity on each card. The lower-case filter card replaces the earlier FILTER one
// and is found as "Filter", so names are matched without regard to case. A card with no equals
// sign is left out, and a byte outside ASCII reads as a question mark.
TEST_F(FitsReaderFiles, HeaderCardsAreCleanedAndLaterCardsWin) {
    const std::string path = Write(
        "cards.fits", HeaderOf(Int16Header({"2", "1"}, {
                                                            "OBJECT  = 'M 31    '           / target name",
                                                            "EXPTIME =                300.0 / s",
                                                            "NOEQUALS  'not a value'",
                                                            "FILTER  = 'L'",
                                                            "filter  = 'Ha'",
                                                            "OBSERVER= 'J\xF6rg'",
                                                            "QUOTE   = 'it''s'",
                                                            "UNCLOSED= 'open ended   ",
                                                            "BSCALE  = 'two'",
                                                            "BZERO   = 32768",
                                                        })) +
                          Int16Data({-32768, 5}));
    const FitsImage image = FitsReader::Read(path);
    const auto& h = *image.Header;
    EXPECT_EQ(image.Get({"OBJECT"}), "M 31");
    EXPECT_EQ(image.Get({"EXPTIME"}), "300.0");
    EXPECT_FALSE(h.contains("NOEQUALS"));
    EXPECT_EQ(image.Get({"Filter"}), "Ha");
    EXPECT_EQ(image.Get({"OBSERVER"}), "J?rg");
    EXPECT_EQ(image.Get({"QUOTE"}), "it");
    EXPECT_EQ(image.Get({"UNCLOSED"}), "open ended");
    // BSCALE that does not parse counts as 1.
    ASSERT_EQ(image.Pixels.size(), 2u);
    // The scale counts as 1, so the offset alone applies: -32768 + 32768 = 0 and 5 + 32768 =
    // 32773.
    EXPECT_EQ(image.Pixels[0], 0.0f);
    EXPECT_EQ(image.Pixels[1], 32773.0f);

    // CleanValue takes the text after the equals sign. A quoted value ends at its closing quote
    // and loses its trailing padding; an unquoted one ends at the comment slash.
    EXPECT_EQ(FitsReader::CleanValue("  'M 31    '  / c"), "M 31");
    EXPECT_EQ(FitsReader::CleanValue(" 300.0 / s"), "300.0");
    EXPECT_EQ(FitsReader::CleanValue("''"), "");
}

// BITPIX 64 is refused when there are values to convert, as the bad-input test shows, but a zero
// width leaves none, so this read succeeds and keeps the height of 7. A zero third or fourth axis
// is an error instead.
TEST_F(FitsReaderFiles, UnsupportedBitpixWithoutValuesIsAnEmptyImage) {
    const std::string path = Write("empty64.fits", HeaderOf({"SIMPLE  = T", "BITPIX  = 64", "NAXIS   = 2", "NAXIS1  = 0",
                                                             "NAXIS2  = 7"}));
    const FitsImage image = FitsReader::Read(path);
    EXPECT_TRUE(image.Pixels.empty());
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Height, 7);
}

// Pins which check comes first as well as the error. The 100000 x 100000 frame has no data behind
// it, yet must be reported as too large and not as truncated. The BITPIX 64 and 12 cases carry a
// full data block, so truncation cannot hide the format error.
TEST_F(FitsReaderFiles, BadInputGivesItsErrorAndAllocatesNothingFromTheHeader) {
    // The header is 2880 bytes and the data 20000 bytes before padding. END is the sixth card, at
    // bytes 400 to 479, so the 1000-byte cut still contains it and fails because the block is
    // incomplete. The data cut keeps 5000 of the 20000 bytes.
    const std::string good = HeaderOf(Int16Header({"100", "100"})) + Int16Data(std::vector<int>(10000, 7));
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;
        const char* message;  // exact when set
    } cases[] = {
        {"header-cut", good.substr(0, 1000), "InvalidDataException", "Truncated FITS header"},
        {"header-without-end", std::string(2880 * 2, ' '), "InvalidDataException", "Truncated FITS header"},
        {"extension-missing", HeaderOf({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 0", "EXTEND  = T"}),
         "InvalidDataException", "Truncated FITS header"},
        {"data-cut", good.substr(0, 2880 + 5000), "InvalidDataException", "Truncated FITS data"},
        {"big-claim-tiny-file", HeaderOf(Int16Header({"20000", "20000"})) + Int16Data({1, 2, 3}),
         "InvalidDataException", "Truncated FITS data"},
        {"negative-axis", HeaderOf(Int16Header({"-5", "10"})), "InvalidDataException", nullptr},
        {"negative-naxis", HeaderOf({"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = -2"}), "InvalidDataException", nullptr},
        {"axes-overflow", HeaderOf(Int16Header({"2147483647", "2147483647", "2147483647"})), "InvalidDataException",
         nullptr},
        {"frame-too-large", HeaderOf(Int16Header({"100000", "100000"})), "NotSupportedException", "Frame too large"},
        {"bitpix-64", HeaderOf({"SIMPLE  = T", "BITPIX  = 64", "NAXIS   = 1", "NAXIS1  = 4"}) + Pad("x", '\0'),
         "NotSupportedException", "BITPIX 64"},
        {"bitpix-12", HeaderOf({"SIMPLE  = T", "BITPIX  = 12", "NAXIS   = 1", "NAXIS1  = 4"}) + Pad("x", '\0'),
         "NotSupportedException", "BITPIX 12"},
        {"bitpix-missing", HeaderOf({"SIMPLE  = T", "NAXIS   = 1", "NAXIS1  = 4"}), "KeyNotFoundException", nullptr},
        {"naxis2-missing", HeaderOf({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 2", "NAXIS1  = 4"}),
         "KeyNotFoundException", nullptr},
        {"axis-not-integer", HeaderOf(Int16Header({"4.5", "2"})), "FormatException", nullptr},
        {"axis-beyond-32-bits", HeaderOf(Int16Header({"3000000000", "2"})), "FormatException", nullptr},
        {"no-image", HeaderOf({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 0"}), "InvalidDataException", nullptr},
        // Found by the fuzzer: a cube of no planes read as a 5 x 4 frame with no pixels.
        {"cube-without-planes", HeaderOf(Int16Header({"5", "4", "0"})), "InvalidDataException",
         "FITS image holds no data (NAXIS3 = 0)"},
        {"fourth-axis-empty", HeaderOf(Int16Header({"5", "4", "1", "0"})) + Pad("x", '\0'), "InvalidDataException",
         "FITS image holds no data (NAXIS4 = 0)"},
    };
    for (const auto& c : cases) {
        const std::string path = Write(std::string(c.name) + ".fits", c.bytes);
        // Reset after the file is written, so the buffers used to build and write it do not count
        // towards the read.
        g_largestAllocation = 0;
        try {
            FitsReader::Read(path);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.name << ": " << e.what();
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.name;
            }
        }
        // The limit is 1 MiB. The 20000 x 20000 claim would need 800,000,000 bytes of 16-bit data,
        // so a buffer sized from the header before the file length is checked goes far over it.
        EXPECT_LT(g_largestAllocation.load(), std::size_t{1} << 20) << c.name;
    }
}

// The cheaper entry points must reject a negative axis just as the full read does, since their
// sizes come from the same cards.
TEST_F(FitsReaderFiles, HeaderOnlyAndPeekCheckAxesToo) {
    const std::string negative = Write("negative.fits", HeaderOf(Int16Header({"-5", "10"})));
    EXPECT_THROW(FitsReader::ReadHeaderOnly(negative), InvalidDataException);
    EXPECT_THROW(FitsReader::PeekPixelCount(negative), InvalidDataException);
    // A header-only read needs no data and no BITPIX.
    const std::string noData = Write("nodata.fits", HeaderOf({"SIMPLE  = T", "NAXIS   = 2", "NAXIS1  = 6000",
                                                              "NAXIS2  = 4000", "BAYERPAT= 'RGGB'"}));
    const FitsImage header = FitsReader::ReadHeaderOnly(noData);
    // The Bayer card halves both axes even without pixels: 6000 x 4000 becomes 3000 x 2000, and
    // the peek gives the product, 6,000,000.
    EXPECT_EQ(header.Width, 3000);
    EXPECT_EQ(header.Height, 2000);
    EXPECT_EQ(FitsReader::PeekPixelCount(noData), 3000 * 2000);
    const std::string oneAxis = Write("oneaxis.fits", HeaderOf({"SIMPLE  = T", "NAXIS   = 1", "NAXIS1  = 6000"}));
    // One axis does not make a frame, so the peek gives 0 here and does not throw.
    EXPECT_EQ(FitsReader::PeekPixelCount(oneAxis), 0);
}

// A missing file, a missing folder and a path that is itself a folder must each keep a kind of
// their own, so callers can tell them apart.
TEST_F(FitsReaderFiles, FileSystemFailuresKeepTheirKinds) {
    struct Case {
        std::string path;
        const char* kind;
    } cases[] = {
        {(dir_ / "absent.fits").string(), "FileNotFoundException"},
        {(dir_ / "no-folder" / "absent.fits").string(), "DirectoryNotFoundException"},
        {dir_.Path().string(), "UnauthorizedAccessException"},
    };
    for (const auto& c : cases) {
        try {
            FitsReader::Read(c.path);
            ADD_FAILURE() << c.path;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.path << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace qm
