/*
 * Checks what is known about a frame before any pixel is measured: file facts, header texts, image
 * type, pixel scale, altitude and airmass. Most tests turn a short card list into a picture
 * without pixels and let ReadHeaderInfo fill a fresh result from it. The scale and altitude tables
 * also call the function that computes the value and require the same answer on both routes. The
 * Describe tests work on a temporary folder, because file size and the file error depend on what
 * is on disk.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/EngineError.h"
#include "engine/FrameAnalyzer.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using Cards = std::vector<std::pair<std::string, std::string>>;

// Pixels stay empty, so code under test here may rely on the header and the stated size only.
// Tests that look at header values alone leave the size at 0 x 0.
FitsImage Image(const Cards& cards, std::int32_t width = 0, std::int32_t height = 0) {
    HeaderCards header;
    for (const auto& [key, value] : cards) header[key] = value;
    FitsImage image;
    image.Header = std::move(header);
    image.Width = width;
    image.Height = height;
    return image;
}

// The default path gives no hint of an image type, so a type in the result comes from the cards
// unless a test passes its own path.
FrameResult Read(const Cards& cards, const std::string& path = "/data/M31/Light_M31_0001.fits") {
    FrameResult r;
    r.Path = path;
    FrameAnalyzer::ReadHeaderInfo(Image(cards), r);
    return r;
}

TEST(FrameDescribe, DescribeFillsFileFactsAndSharesTheHeader) {
    test::TempDir dir;
    const auto path = (dir / "M31_Ha_0001.fits").string();
    // Three blank blocks, 8640 bytes in all. The content holds no header, so the cards in the
    // result can only come from the image passed in, while the size has to come from the disk.
    test::WriteFile(path, std::string(2880 * 3, ' '));
    const auto image = Image({{"BITPIX", "16"}, {"NAXIS", "2"}, {"OBJECT", "M31"}, {"EXPTIME", "300"}}, 6248, 4176);

    const FrameResult r = FrameAnalyzer::Describe(image, path);
    EXPECT_EQ(r.Path, path);
    EXPECT_EQ(r.FileSize, 2880 * 3);
    EXPECT_EQ(r.Width, 6248);
    EXPECT_EQ(r.Height, 4176);
    EXPECT_EQ(r.BitDepth, 16);
    // Compares the shared pointers, not the cards, so an equal copy would fail too.
    EXPECT_EQ(r.Header.shared(), image.Header.shared()) << "the reader's dictionary itself, not a copy";
    EXPECT_EQ(r.Object, "M31");
    EXPECT_EQ(r.ExpTime, "300");
    EXPECT_EQ(r.ImageType, "");
    // Nothing measured yet.
    EXPECT_EQ(r.Verdict, "unknown");
    EXPECT_FALSE(r.Measured);
    EXPECT_EQ(r.NStars, 0);
    EXPECT_FALSE(r.Error);
    // A frame counts as a light frame even though its image type is empty: no card and no hint in
    // the path still means light.
    EXPECT_TRUE(r.IsLightFrame());

    // BITPIX must be a whole number that fits 32 bits. Blanks around it are accepted, but "16.0"
    // and 99999999999, which is beyond the int32 limit of 2147483647, give no depth instead of an
    // error.
    const std::pair<std::optional<std::string>, std::optional<std::int32_t>> bitDepths[] = {
        {"-32", -32}, {" 8 ", 8}, {"abc", std::nullopt}, {"16.0", std::nullopt}, {"", std::nullopt},
        {"99999999999", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : bitDepths) {
        Cards cards;
        // An empty optional leaves the card out altogether, which is a different case from a card
        // with empty text.
        if (text) cards.emplace_back("BITPIX", *text);
        EXPECT_EQ(FrameAnalyzer::Describe(Image(cards), path).BitDepth, expected) << text.value_or("<absent>");
    }
}

TEST(FrameDescribe, DescribeOfAVanishedFileIsAFileError) {
    test::TempDir dir;
    // A missing file, a folder in place of a file and a file in a missing folder must all end in
    // the same exception type.
    for (const auto& path : {(dir / "gone.fits").string(), dir.Path().string(), (dir / "gone" / "x.fits").string()}) {
        try {
            FrameAnalyzer::Describe(Image({}), path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const FileNotFoundException& e) {
            // The message must name the path, so that a failure among many frames can be traced to
            // its file.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// Expected texts are the card values character for character; an empty string means that no usable
// card was found.
struct TextCase {
    const char* name;
    Cards cards;
    const char* expTime;
    const char* dateObs;
};

// EXPTIME comes before EXPOSURE and DATE-OBS before DATE-LOC, and an empty card counts as absent.
// Nothing is parsed at this stage, so "3.000E+02" and even "10/03/24" pass through unchanged.
TEST(FrameDescribe, HeaderTextsTakeTheFirstNonEmptyCard) {
    const TextCase cases[] = {
        {"exptime-wins", {{"EXPTIME", "300"}, {"EXPOSURE", "120"}}, "300", ""},
        {"empty-exptime-falls-back", {{"EXPTIME", ""}, {"EXPOSURE", "120"}}, "120", ""},
        {"exposure-only", {{"EXPOSURE", "120.0"}}, "120.0", ""},
        {"kept-as-written", {{"EXPTIME", "3.000E+02"}}, "3.000E+02", ""},
        {"date-obs-wins", {{"DATE-OBS", "2024-03-10T01:30:00"}, {"DATE-LOC", "2024-03-09T20:30:00"}}, "",
         "2024-03-10T01:30:00"},
        {"empty-date-obs-falls-back", {{"DATE-OBS", ""}, {"DATE-LOC", "2024-03-09T20:30:00"}}, "", "2024-03-09T20:30:00"},
        {"unparseable-date-kept", {{"DATE-OBS", "10/03/24"}}, "", "10/03/24"},
        {"keys-ignore-letter-case", {{"exptime", "60"}, {"Date-Obs", "2024-01-01"}}, "60", "2024-01-01"},
        {"nothing", {}, "", ""},
    };
    for (const auto& c : cases) {
        const auto r = Read(c.cards);
        EXPECT_EQ(r.ExpTime, c.expTime) << c.name;
        EXPECT_EQ(r.DateObs, c.dateObs) << c.name;
        // Absent cards give empty texts, never none.
        EXPECT_TRUE(r.Instrument && r.Object && r.Filter && r.PierSide) << c.name;
    }
    const auto r = Read({{"INSTRUME", "ZWO ASI2600MM Pro"}, {"OBJECT", "NGC 7000"}, {"FILTER", "Ha"}, {"PIERSIDE", "West"}});
    EXPECT_EQ(r.Instrument, "ZWO ASI2600MM Pro");
    EXPECT_EQ(r.Object, "NGC 7000");
    EXPECT_EQ(r.Filter, "Ha");
    EXPECT_EQ(r.PierSide, "West");
}

// The path matters only when neither type card holds text, so several rows pair a header type with
// a path that would suggest something else.
struct TypeCase {
    const char* name;
    Cards cards;
    const char* path;
    const char* expected;
};

// A header type keeps its own spelling, as in "Light Frame", while a type guessed from the path is
// one of the fixed upper-case words. An empty IMAGETYP does not end the search: FRAMETYP is tried
// next and then the path.
TEST(FrameDescribe, ImageTypeFromHeaderElseFromPath) {
    const TypeCase cases[] = {
        {"imagetyp", {{"IMAGETYP", "Light Frame"}}, "/data/Darks/x_0001.fits", "Light Frame"},
        {"frametyp", {{"FRAMETYP", "Dark"}}, "/data/M31/x_0001.fits", "Dark"},
        {"empty-imagetyp-then-frametyp", {{"IMAGETYP", ""}, {"FRAMETYP", "Flat"}}, "/data/M31/x.fits", "Flat"},
        {"empty-imagetyp-then-path", {{"IMAGETYP", ""}}, "/data/Flats/Light_M31_0001.fits", "FLAT"},
        {"path-guess", {}, "/data/Dark_300s_gain100_0001.fits", "DARK"},
        {"nothing-to-go-on", {}, "/data/M31/Light_M31_0001.fits", ""},
        {"no-path", {}, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.cards, c.path).ImageType, c.expected) << c.name;
}

// A file name counts only when its type word is followed by a capture parameter:
// Dark_300s_gain100_0001 splits into dark, 300s, gain100 and 0001, and 300s qualifies. A folder
// counts when the type word is its whole name. The file name is tried first, then up to three
// folders from the innermost outwards.
TEST(FrameDescribe, ImageTypeFromPathReadsFileThenThreeFolders) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/x/Dark_300s_gain100_0001.fits", "DARK"},           // second token begins with a digit
        {"/data/Flats/Light_M31_0001.fits", "FLAT"},          // one-token folder decides
        {"/data/master_dark.fits", std::nullopt},             // "dark" is not a capture parameter
        {"/data/dark_master.fits", "DARK"},
        {"/data/Flat Darks/x_0001.fits", std::nullopt},       // two tokens: ignored
        {"/data/flatdarks/x_0001.fits", "DARKFLAT"},
        {"/data/FlatDark/x_0001.fits", "DARKFLAT"},
        {"/data/Offsets/x_0001.fits", "BIAS"},
        {"/data/biases/x_0001.fits", "BIAS"},
        {"/data/BIAS/2024-03-10/frame_0001.fits", "BIAS"},    // grandparent; the dated folder has 3 tokens
        {"/Darks/a/b/x.fits", "DARK"},                        // great-grandparent still counts
        {"/Darks/a/b/c/x.fits", std::nullopt},                // a fourth folder does not
        {"/Flats/Dark_exp_1.fits", "DARK"},                   // the file name comes first
        {"/data/FLAT_001.fit", "FLAT"},
        {"/data/flat-Gain-100.fts", "FLAT"},                  // tokens are lower-cased first
        {"/data/Dark.Exposure.300.fits", "DARK"},
        {"/data/flat.fits", std::nullopt},                    // one token
        {"/data/flat.dark.fits", std::nullopt},
        {"/data/Light_M31_0001.fits", std::nullopt},
        {"Flats/x.fits", "FLAT"},                             // relative paths stop at their top
        {"x.fits", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(FrameAnalyzer::ImageTypeFromPath(path), expected) << path;
}

// A token qualifies if it is one of the known words in full or starts with a digit, so "exp"
// passes but "exp2" and "s300" do not. Matching is case-sensitive: "Gain" fails here, and
// flat-Gain-100 is recognised only because ImageTypeFromPath lower-cases its tokens first.
TEST(FrameDescribe, CaptureParameters) {
    for (const char* token : {"exp", "exposure", "gain", "bin", "stack", "master", "300s", "0001", "1x1"})
        EXPECT_TRUE(FrameAnalyzer::IsCaptureParameter(token)) << token;
    for (const char* token : {"", "light", "m31", "binning", "exp2", "Gain", "s300", "-1"})
        EXPECT_FALSE(FrameAnalyzer::IsCaptureParameter(token)) << token;
}

struct ScaleCase {
    const char* name;
    Cards cards;
    // Arcseconds per pixel, rounded to four decimals: 206.265 x 3.76 / 400 = 1.93889, which gives
    // 1.9389. The comparison is exact, so the rounding is part of what is checked.
    std::optional<double> scale;
    // This is the reader's own binning of a colour mosaic, not the camera's XBINNING, which
    // changes the scale but leaves this at 1.
    std::int32_t analysisBin;
};

// Both binnings multiply the pixel size: 4.63 x 2 x 2 = 18.52 at a focal length of 1000 gives
// 3.82. The mosaic factor needs NAXIS to read exactly "2" and a BAYERPAT or COLORTYP card, which
// may be empty. PIXSIZE1 replaces an XPIXSZ that is empty or no number, but "Infinity" does parse,
// so that row yields no scale instead of falling back.
TEST(FrameDescribe, PixelScaleWithBinningAndBayer) {
    const ScaleCase cases[] = {
        {"plain", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}}, 1.9389, 1},
        {"bayer-2d-binned-by-reader", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}, {"NAXIS", "2"}, {"BAYERPAT", "RGGB"}}, 3.8778, 2},
        {"colortyp-empty-value", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}, {"NAXIS", "2"}, {"COLORTYP", ""}}, 3.8778, 2},
        {"bayer-cube-not-binned", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}, {"NAXIS", "3"}, {"BAYERPAT", "RGGB"}}, 1.9389, 1},
        {"naxis-must-read-exactly-2", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}, {"NAXIS", "2.0"}, {"BAYERPAT", "RGGB"}}, 1.9389, 1},
        {"camera-binning", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}, {"XBINNING", "2"}}, 3.8778, 1},
        {"camera-and-bayer-binning", {{"FOCALLEN", "1000"}, {"XPIXSZ", "4.63"}, {"XBINNING", "2"}, {"NAXIS", "2"}, {"BAYERPAT", "GRBG"}}, 3.82, 2},
        {"zero-binning-counts-as-1", {{"FOCALLEN", "400"}, {"XPIXSZ", "3.76"}, {"XBINNING", "0"}}, 1.9389, 1},
        {"pixsize1-fallback", {{"FOCALLEN", "400"}, {"PIXSIZE1", "3.76"}}, 1.9389, 1},
        {"empty-xpixsz-falls-back", {{"FOCALLEN", "400"}, {"XPIXSZ", ""}, {"PIXSIZE1", "3.76"}}, 1.9389, 1},
        {"unparseable-xpixsz-falls-back", {{"FOCALLEN", "400"}, {"XPIXSZ", "n/a"}, {"PIXSIZE1", "3.76"}}, 1.9389, 1},
        {"no-focal-length", {{"XPIXSZ", "3.76"}}, std::nullopt, 1},
        {"zero-focal-length", {{"FOCALLEN", "0"}, {"XPIXSZ", "3.76"}}, std::nullopt, 1},
        {"negative-pixel", {{"FOCALLEN", "400"}, {"XPIXSZ", "-3.76"}}, std::nullopt, 1},
        {"infinite-pixel", {{"FOCALLEN", "400"}, {"XPIXSZ", "Infinity"}, {"PIXSIZE1", "3.76"}}, std::nullopt, 1},
        {"nan-focal-length", {{"FOCALLEN", "NaN"}, {"XPIXSZ", "3.76"}}, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameAnalyzer::PixelScale(Image(c.cards)), c.scale) << c.name;
        // The bin is filled in even where no scale can be computed, so the two are checked
        // separately.
        const auto r = Read(c.cards);
        EXPECT_EQ(r.PixelScale, c.scale) << c.name;
        EXPECT_EQ(r.AnalysisBin, c.analysisBin) << c.name;
    }
}

// Altitude is in degrees, rounded to one decimal. Airmass is rounded to three decimals when
// computed but kept as read when it comes from the header.
struct AltitudeCase {
    const char* name;
    Cards cards;
    std::optional<double> altitude;
    std::optional<double> airmass;
};

// M31 over Munich late on 2023-10-14: astropy puts it at 80.57 degrees (coordinates of date).
const Cards kPointing = {{"RA", "10.6847"}, {"DEC", "41.269"}, {"SITELAT", "48.137"}, {"SITELONG", "11.575"}};

// Takes the base cards by value, so kPointing stays unchanged for the next row.
Cards With(Cards cards, const Cards& more) {
    cards.insert(cards.end(), more.begin(), more.end());
    return cards;
}

// Computed airmass is 1 / sin(altitude), taken before the altitude is rounded: 3.04 degrees gives
// 18.856, whereas the rounded 3.0 would give 19.107. It needs an altitude above 3 degrees. The
// first altitude card that is not empty decides, even if it cannot be parsed. Pointing, site and
// time serve when no such card exists, and a time with an offset is moved to UTC first:
// 01:00+02:00 on the 15th is 23:00 on the 14th.
TEST(FrameDescribe, AltitudeAndAirmassFromHeaderOrSky) {
    const AltitudeCase cases[] = {
        {"objctalt-rounded-airmass-from-unrounded", {{"OBJCTALT", "45.06"}}, 45.1, 1.413},
        {"header-airmass-used-as-read", {{"OBJCTALT", "45.06"}, {"AIRMASS", "1.5"}}, 45.1, 1.5},
        {"header-airmass-unrounded", {{"OBJCTALT", "45.06"}, {"AIRMASS", "1.23456"}}, 45.1, 1.23456},
        {"unparseable-airmass-is-computed", {{"OBJCTALT", "45.06"}, {"AIRMASS", "high"}}, 45.1, 1.413},
        {"centalt-preferred", {{"CENTALT", "60"}, {"OBJCTALT", "45.06"}, {"ALTITUDE", "30"}}, 60.0, 1.155},
        {"altitude-card", {{"ALTITUDE", "30"}}, 30.0, 2.0},
        {"alt-obj-card", {{"ALT-OBJ", "90"}}, 90.0, 1.0},
        {"empty-centalt-skipped", {{"CENTALT", ""}, {"OBJCTALT", "45.06"}}, 45.1, 1.413},
        {"unparseable-first-card-stops", {{"CENTALT", "high"}, {"OBJCTALT", "45.06"}}, std::nullopt, std::nullopt},
        {"too-low-for-airmass", {{"OBJCTALT", "2.9"}}, 2.9, std::nullopt},
        {"exactly-3-no-airmass", {{"OBJCTALT", "3"}}, 3.0, std::nullopt},
        {"just-above-3-airmass-from-unrounded", {{"OBJCTALT", "3.04"}}, 3.0, 18.856},
        {"airmass-without-altitude", {{"AIRMASS", "1.5"}}, std::nullopt, 1.5},
        {"nan-altitude-is-none", {{"OBJCTALT", "NaN"}}, std::nullopt, std::nullopt},
        {"infinite-airmass-is-none", {{"OBJCTALT", "45.06"}, {"AIRMASS", "Infinity"}}, 45.1, 1.413},
        // Computed from pointing, site and DATE-OBS.
        {"computed", With(kPointing, {{"DATE-OBS", "2023-10-14T23:00:00"}}), 80.6, 1.014},
        {"computed-z", With(kPointing, {{"DATE-OBS", "2023-10-14T23:00:00Z"}}), 80.6, 1.014},
        {"computed-offset-to-utc", With(kPointing, {{"DATE-OBS", "2023-10-15T01:00:00.000+02:00"}}), 80.6, 1.014},
        {"computed-header-airmass-kept", With(kPointing, {{"DATE-OBS", "2023-10-14T23:00:00"}, {"AIRMASS", "1.02"}}), 80.6, 1.02},
        {"header-altitude-beats-pointing", With(kPointing, {{"DATE-OBS", "2023-10-14T23:00:00"}, {"CENTALT", "20"}}), 20.0, 2.924},
        {"date-loc-is-not-used", With(kPointing, {{"DATE-LOC", "2023-10-15T01:00:00"}}), std::nullopt, std::nullopt},
        {"computed-date-and-time-obs", With(kPointing, {{"DATE-OBS", "2023-10-14"}, {"TIME-OBS", "23:00:00.0"}}), 80.6, 1.014},
        {"date-without-time-is-not-midnight", With(kPointing, {{"DATE-OBS", "2023-10-14"}}), std::nullopt, std::nullopt},
        {"unparseable-date", With(kPointing, {{"DATE-OBS", "14/10/2023 23:00"}}), std::nullopt, std::nullopt},
        {"sexagesimal-ra", {{"RA", "00 42 44.3"}, {"DEC", "41.269"}, {"SITELAT", "48.137"}, {"SITELONG", "11.575"},
                            {"DATE-OBS", "2023-10-14T23:00:00"}}, std::nullopt, std::nullopt},
        {"no-site-longitude", {{"RA", "10.6847"}, {"DEC", "41.269"}, {"SITELAT", "48.137"},
                               {"DATE-OBS", "2023-10-14T23:00:00"}}, std::nullopt, std::nullopt},
        {"nan-pointing", {{"RA", "NaN"}, {"DEC", "41.269"}, {"SITELAT", "48.137"}, {"SITELONG", "11.575"},
                          {"DATE-OBS", "2023-10-14T23:00:00"}}, std::nullopt, std::nullopt},
        // A southern target twelve hours later is well below the horizon (astropy: -60.81): no airmass.
        {"computed-below-horizon", {{"RA", "10.6847"}, {"DEC", "-20"}, {"SITELAT", "48.137"}, {"SITELONG", "11.575"},
                                    {"DATE-OBS", "2023-10-15T11:00:00"}}, -60.8, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [altitude, airmass] = FrameAnalyzer::Altitude(Image(c.cards));
        // Has to be an ASSERT: the block below dereferences both optionals after testing only one
        // of them.
        ASSERT_EQ(altitude.has_value(), c.altitude.has_value()) << c.name;
        if (altitude) {
            EXPECT_NEAR(*altitude, *c.altitude, 1e-9) << c.name;
        }
        // Compared exactly, so a computed airmass must be rounded to the very double that the
        // table literal stands for.
        EXPECT_EQ(airmass, c.airmass) << c.name;
        // ReadHeaderInfo must pass on the same pair, including the absent values.
        const auto r = Read(c.cards);
        EXPECT_EQ(r.Altitude, altitude) << c.name;
        EXPECT_EQ(r.Airmass, airmass) << c.name;
    }
}

}  // namespace
}  // namespace qm
