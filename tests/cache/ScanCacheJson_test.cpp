/*
 * Pins down the JSON text in which ScanCacheJsonContext stores frame results and header cards:
 * what it writes, what it accepts back and what it refuses. Fixed cases write a result, search the
 * text for exact fragments, and read it back for a member-by-member comparison. Another case hands
 * the text to Python, so that the writer is not judged by its own reader alone. At the end
 * RandomValues feeds RandomResult, and the text written directly is compared with the one dumped
 * from a JSON tree over thousands of random results and headers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cache/ScanCacheJson.h"
#include "tests/cache/CacheTestSupport.h"

namespace qm {
namespace {

using test::SameDouble;

// The result text's keys, in the order they must be written.
const std::vector<std::string> kKeyOrder = {
    "Path", "NStars", "UnsaturatedStars", "MedianFwhm", "PsfFwhm", "AnalysisBin", "Measured", "MedianHfr",
    "HfrStDev", "HfrStars", "CoherentEllip", "PixelScale", "FwhmArcsec", "TrailAngle", "WEllipMedian",
    "NShapeStars", "SkyLevel", "Error", "Instrument", "Object", "Filter", "ExpTime", "DateObs", "PierSide",
    "Altitude", "Airmass", "ImageType", "Width", "Height", "BitDepth", "Verdict", "Reasons", "Warnings",
    "FwhmRatio", "HaloSpread", "HaloRatio", "RigFwhmRatio", "StarRatio", "CloudGlow", "Transparency",
    "TransparencyLoss", "SkyRatio", "SessionSize", "SessionUnchecked", "CloudUnchecked", "BackgroundNoise",
    "CnnBadFraction", "CnnMeanBadProb", "CnnPatches", "CnnVerdict", "CnnModel", "CnnStretch", "IsLightFrame"};

// Doubles go through SameDouble because EXPECT_EQ would call two NaNs different. Stars, map,
// header and file size are not compared, nor are the computed FwhmArcsec and IsLightFrame. A new
// stored member has to be added here as well as in kKeyOrder and RandomResult, or its loss in a
// round trip goes unnoticed. The checks are EXPECT, so one run reports each member that differs.
void ExpectSameStoredMembers(const FrameResult& a, const FrameResult& b) {
    EXPECT_EQ(a.Path, b.Path);
    EXPECT_EQ(a.NStars, b.NStars);
    EXPECT_EQ(a.UnsaturatedStars, b.UnsaturatedStars);
    EXPECT_TRUE(SameDouble(a.MedianFwhm, b.MedianFwhm));
    EXPECT_TRUE(SameDouble(a.PsfFwhm, b.PsfFwhm));
    EXPECT_EQ(a.AnalysisBin, b.AnalysisBin);
    EXPECT_EQ(a.Measured, b.Measured);
    EXPECT_TRUE(SameDouble(a.MedianHfr, b.MedianHfr));
    EXPECT_TRUE(SameDouble(a.HfrStDev, b.HfrStDev));
    EXPECT_EQ(a.HfrStars, b.HfrStars);
    EXPECT_TRUE(SameDouble(a.CoherentEllip, b.CoherentEllip));
    EXPECT_TRUE(SameDouble(a.PixelScale, b.PixelScale));
    EXPECT_TRUE(SameDouble(a.TrailAngle, b.TrailAngle));
    EXPECT_TRUE(SameDouble(a.WEllipMedian, b.WEllipMedian));
    EXPECT_EQ(a.NShapeStars, b.NShapeStars);
    EXPECT_TRUE(SameDouble(a.SkyLevel, b.SkyLevel));
    EXPECT_EQ(a.Error, b.Error);
    EXPECT_EQ(a.Instrument, b.Instrument);
    EXPECT_EQ(a.Object, b.Object);
    EXPECT_EQ(a.Filter, b.Filter);
    EXPECT_EQ(a.ExpTime, b.ExpTime);
    EXPECT_EQ(a.DateObs, b.DateObs);
    EXPECT_EQ(a.PierSide, b.PierSide);
    EXPECT_TRUE(SameDouble(a.Altitude, b.Altitude));
    EXPECT_TRUE(SameDouble(a.Airmass, b.Airmass));
    EXPECT_EQ(a.ImageType, b.ImageType);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.BitDepth, b.BitDepth);
    EXPECT_EQ(a.Verdict, b.Verdict);
    EXPECT_EQ(a.Reasons, b.Reasons);
    EXPECT_EQ(a.Warnings, b.Warnings);
    EXPECT_TRUE(SameDouble(a.FwhmRatio, b.FwhmRatio));
    EXPECT_TRUE(SameDouble(a.HaloSpread, b.HaloSpread));
    EXPECT_TRUE(SameDouble(a.HaloRatio, b.HaloRatio));
    EXPECT_TRUE(SameDouble(a.RigFwhmRatio, b.RigFwhmRatio));
    EXPECT_TRUE(SameDouble(a.StarRatio, b.StarRatio));
    EXPECT_TRUE(SameDouble(a.CloudGlow, b.CloudGlow));
    EXPECT_TRUE(SameDouble(a.Transparency, b.Transparency));
    EXPECT_TRUE(SameDouble(a.TransparencyLoss, b.TransparencyLoss));
    EXPECT_TRUE(SameDouble(a.SkyRatio, b.SkyRatio));
    EXPECT_EQ(a.SessionSize, b.SessionSize);
    EXPECT_EQ(a.SessionUnchecked, b.SessionUnchecked);
    EXPECT_EQ(a.CloudUnchecked, b.CloudUnchecked);
    EXPECT_TRUE(SameDouble(a.BackgroundNoise, b.BackgroundNoise));
    EXPECT_TRUE(SameDouble(a.CnnBadFraction, b.CnnBadFraction));
    EXPECT_TRUE(SameDouble(a.CnnMeanBadProb, b.CnnMeanBadProb));
    EXPECT_EQ(a.CnnPatches, b.CnnPatches);
    EXPECT_EQ(a.CnnVerdict, b.CnnVerdict);
    EXPECT_EQ(a.CnnModel, b.CnnModel);
    EXPECT_EQ(a.CnnStretch, b.CnnStretch);
}

TEST(ScanCacheJson, EveryMemberRoundTrips) {
    const FrameResult original = test::FullResult("/data/night 1/M31_0001.fits");
    const std::string text = ScanCacheJsonContext::WriteResult(original);
    const auto back = ScanCacheJsonContext::ReadResult(text);
    // ASSERT, as the next line dereferences the optional; the text in the message shows what could
    // not be read.
    ASSERT_TRUE(back) << text;
    ExpectSameStoredMembers(*back, original);

    // The second generation writes the same text: nothing drifts on a re-store.
    EXPECT_EQ(ScanCacheJsonContext::WriteResult(*back), text);
    // Compact, and ASCII only: non-ASCII goes out as \u escapes.
    EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos);
    // The loop variable must be unsigned: as a signed char, a byte such as 0xC3 would be -61 and
    // pass the test for being below 0x80.
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    // The doubled backslash searches for the six characters of the escape itself, with lower-case
    // hex digits, and not for the accented letter.
    EXPECT_NE(text.find("\\u00e9toile"), std::string::npos) << text;
}

TEST(ScanCacheJson, NullsAndDefaultsRoundTrip) {
    FrameResult original;  // every nullable member empty, every string null
    const std::string text = ScanCacheJsonContext::WriteResult(original);
    // Each fragment has no space after the colon, so this also pins the compact form. FwhmArcsec
    // is null here because a new result has no pixel scale to compute it from, and a result
    // without an image type counts as a light frame.
    for (const char* member : {"\"PsfFwhm\":null", "\"Error\":null", "\"Instrument\":null", "\"BitDepth\":null",
                               "\"CnnModel\":null", "\"FwhmArcsec\":null", "\"Verdict\":\"unknown\"",
                               "\"AnalysisBin\":1", "\"Path\":\"\"", "\"IsLightFrame\":true", "\"Reasons\":[]"})
        EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
    const auto back = ScanCacheJsonContext::ReadResult(text);
    ASSERT_TRUE(back);
    ExpectSameStoredMembers(*back, original);
}

TEST(ScanCacheJson, NonFiniteAndIntegralDoublesKeepTheirForm) {
    // JSON has no literal for NaN or the infinities, so they are expected as quoted names. The
    // trailing commas in the fragments matter: "NStars":15, cannot match 15.0, and
    // "SkyLevel":15.0, cannot match a longer fraction, so the integer and the double of equal
    // value must keep different forms.
    FrameResult r;
    r.MedianFwhm = std::numeric_limits<double>::quiet_NaN();
    r.PsfFwhm = std::numeric_limits<double>::infinity();
    r.HaloSpread = -std::numeric_limits<double>::infinity();
    r.SkyLevel = 15.0;
    r.NStars = 15;
    // Negative zero compares equal to 0.0, so only the written sign can show that it was kept.
    r.WEllipMedian = -0.0;
    const std::string text = ScanCacheJsonContext::WriteResult(r);
    for (const char* member : {"\"MedianFwhm\":\"NaN\"", "\"PsfFwhm\":\"Infinity\"", "\"HaloSpread\":\"-Infinity\"",
                               "\"SkyLevel\":15.0,", "\"NStars\":15,", "\"WEllipMedian\":-0.0,"})
        EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
}

// Independent check with Python's strict JSON reader: valid JSON, keys in the fixed order.
TEST(ScanCacheJson, KeysInDeclarationOrderForAnIndependentReader) {
    const std::string text = ScanCacheJsonContext::WriteResult(test::FullResult("/a/b.fit"));
    test::TempDir dir;
    test::WriteFile(dir / "result.json", text);
    // The pairs hook keeps the members as a list in file order, where a dict would merge a
    // repeated key. Python accepts bare NaN and Infinity by default, so parse_constant is set to
    // raise on them, and opening as ASCII fails on any byte above 0x7F. The doubled backslashes
    // leave Python its own escapes to resolve, so it compares real characters.
    const auto out = test::RunPython(
        "import json, sys\n"
        "def strict(c): raise ValueError('bare constant ' + c)\n"
        "pairs = json.loads(open(sys.argv[1], encoding='ascii').read(), object_pairs_hook=lambda p: p,"
        " parse_constant=strict)\n"
        "print(' '.join(k for k, _ in pairs))\n"
        "d = dict(pairs)\n"
        "assert d['MedianFwhm'] == 15.0 and isinstance(d['MedianFwhm'], float)\n"
        "assert d['NStars'] == 2147483647 and isinstance(d['NStars'], int)\n"
        "assert d['HfrStDev'] == 5e-324 and d['SkyLevel'] == 1e300 and d['BackgroundNoise'] == 12.345678901234567\n"
        "assert d['Altitude'] == 'NaN' and d['Airmass'] == 'Infinity' and d['HaloSpread'] == '-Infinity'\n"
        "assert d['Object'] == 'M 31 \\u00e9toile \\u2605' and d['Filter'] == 'L\\n\\t\\x01'\n"
        "assert d['FwhmArcsec'] == 2.93 and d['IsLightFrame'] is True\n",
        {(dir / "result.json").string()});
    // A failed assert in the script ends it with a non-zero code, and its output is then the only
    // clue to which one it was.
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    std::string expected;
    // The separator goes in front of each key except the first, which matches Python's join; the
    // newline added in the comparison is the one print writes.
    for (const auto& key : kKeyOrder) expected += (expected.empty() ? "" : " ") + key;
    EXPECT_EQ(out.Output, expected + "\n");
}

TEST(ScanCacheJson, ValueFormsAcceptedAndRefused) {
    struct Case {
        const char* name;
        const char* text;
        // Says only whether ReadResult gives a result; the values it reads are checked in
        // ReadValuesAndComputedMembers.
        bool readable;
    };
    // The table fixes how strict the reader is. A double takes any JSON number or one of the exact
    // names NaN, Infinity and -Infinity, while an int takes only an integer literal within 32
    // bits: -2147483648 passes, 2147483648 is one too many, and 15.0 is refused although its value
    // is whole. Null suits nullable members, strings and lists, but not plain numbers or bools.
    // Unknown and computed keys are skipped whatever they hold, and the text as a whole must be
    // one complete object.
    const Case cases[] = {
        {"double-from-integer", R"({"MedianFwhm":15})", true},
        {"double-with-exponent", R"({"MedianFwhm":1.5e1})", true},
        {"double-named-nan", R"({"MedianFwhm":"NaN"})", true},
        {"double-named-infinity", R"({"MedianFwhm":"-Infinity"})", true},
        {"double-lowercase-nan", R"({"MedianFwhm":"nan"})", false},
        {"double-from-string", R"({"MedianFwhm":"15"})", false},
        {"double-null", R"({"MedianFwhm":null})", false},
        {"nullable-double-null", R"({"PsfFwhm":null})", true},
        {"int-plain", R"({"NStars":15})", true},
        {"int-lowest", R"({"NStars":-2147483648})", true},
        {"int-written-as-double", R"({"NStars":15.0})", false},
        {"int-exponent", R"({"NStars":1e1})", false},
        {"int-from-string", R"({"NStars":"15"})", false},
        {"int-above-32-bits", R"({"NStars":2147483648})", false},
        {"int-below-32-bits", R"({"NStars":-2147483649})", false},
        {"int-null", R"({"NStars":null})", false},
        {"nullable-int-null", R"({"BitDepth":null})", true},
        {"nullable-int-double", R"({"BitDepth":16.0})", false},
        {"bool-from-number", R"({"Measured":1})", false},
        {"bool-null", R"({"Measured":null})", false},
        {"string-from-number", R"({"Object":5})", false},
        {"string-null", R"({"Object":null})", true},
        {"list-null", R"({"Reasons":null})", true},
        {"list-not-array", R"({"Reasons":"Trailed"})", false},
        {"list-item-number", R"({"Reasons":[1]})", false},
        {"unknown-key", R"({"Mystery":{"deep":[1,2,3]},"NStars":3})", true},
        {"header-key-is-not-a-member", R"({"Header":7})", true},
        {"computed-keys-any-type", R"({"FwhmArcsec":"x","IsLightFrame":5})", true},
        {"text-null", "null", false},
        {"text-array", "[]", false},
        {"text-number", "42", false},
        {"text-empty", "", false},
        {"text-truncated", R"({"NStars":3)", false},
        {"text-garbage", "\x01\x02not json", false},
    };
    for (const auto& c : cases) {
        // EXPECT with the case name lets the remaining cases run after a failure.
        EXPECT_EQ(ScanCacheJsonContext::ReadResult(c.text).has_value(), c.readable) << c.name;
    }
}

TEST(ScanCacheJson, ReadValuesAndComputedMembers) {
    // The text contradicts itself on purpose. It claims a light frame beside the image type DARK,
    // and an FwhmArcsec of 99 where MedianFwhm times PixelScale gives 15 * 2.0 = 30, so a reader
    // that took over the stored values would be caught.
    auto r = ScanCacheJsonContext::ReadResult(
        R"({"MedianFwhm":15,"NStars":3,"ImageType":"DARK","IsLightFrame":true,"PixelScale":2.0,)"
        R"("FwhmArcsec":99.0,"Reasons":["a",null],"Mystery":1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->MedianFwhm, 15.0);
    EXPECT_EQ(r->NStars, 3);
    EXPECT_FALSE(r->IsLightFrame()) << "computed from ImageType, not read";
    EXPECT_EQ(r->FwhmArcsec(), 30.0) << "computed from MedianFwhm and PixelScale, not read";
    // A null list item is read as an empty string, whereas a number in the list makes the whole
    // result unreadable.
    EXPECT_EQ(r->Reasons, (std::vector<std::string>{"a", ""}));
    // Members missing from the text keep the defaults of a new result.
    EXPECT_EQ(r->Verdict, "unknown");
    EXPECT_EQ(r->AnalysisBin, 1);
    EXPECT_FALSE(r->Error.has_value());

    // The two ways of having no value stay apart: a plain double holds NaN, a nullable one is
    // empty.
    auto nan = ScanCacheJsonContext::ReadResult(R"({"MedianFwhm":"NaN","PsfFwhm":null})");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->MedianFwhm));
    EXPECT_FALSE(nan->PsfFwhm.has_value());
}

TEST(ScanCacheJson, HeaderRoundTripsAndComparesIgnoringCase) {
    // The cards cover what the writer has to escape: a character outside ASCII, a quote and a
    // backslash.
    HeaderCards header;
    header["EXPTIME"] = "300";
    header["OBJECT"] = "M 31 \xC3\xA9";
    header["DATE-OBS"] = "2024-01-02T03:04:05";
    header["COMMENTX"] = "quote \" and backslash \\";
    const std::string text = ScanCacheJsonContext::WriteHeader(header);
    const auto back = ScanCacheJsonContext::ReadHeader(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, header);
    // The lookup uses another letter case than the stored key; at() throws if the key is not
    // found, which fails the test.
    EXPECT_EQ(back->at("exptime"), "300");
    EXPECT_EQ(back->at("Date-Obs"), "2024-01-02T03:04:05");

    EXPECT_EQ(ScanCacheJsonContext::WriteHeader({}), "{}");
    const auto empty = ScanCacheJsonContext::ReadHeader("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    EXPECT_FALSE(ScanCacheJsonContext::ReadHeader("null"));
    // A single card that is not a string makes the whole header unreadable; it is neither
    // converted nor skipped.
    EXPECT_FALSE(ScanCacheJsonContext::ReadHeader(R"({"BITPIX":16})"));
    EXPECT_FALSE(ScanCacheJsonContext::ReadHeader("not json"));
    // A null card, unlike a number, is accepted and reads as an empty string.
    const auto nullValue = ScanCacheJsonContext::ReadHeader(R"({"FILTER":null})");
    ASSERT_TRUE(nullValue);
    EXPECT_EQ(nullValue->at("filter"), "");
}

// Bytes that are not UTF-8 (a Latin-1 file name, a damaged header card) must not make the
// result unwritable, or the whole batch it travels in would be dropped.
TEST(ScanCacheJson, InvalidUtf8IsWrittenNotThrown) {
    FrameResult r;
    // 0xE9 opens a three-byte UTF-8 sequence, but a slash follows it, so the sequence is broken in
    // the middle of the text.
    r.Path = "/data/caf\xE9/frame.fit";
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // 3 and 1 would become part of the escape.
    r.Object = "M\xFF" "31";
    std::string text;
    // The JSON library's own dump throws on invalid UTF-8 unless told to replace it, hence the
    // explicit check that nothing is thrown.
    ASSERT_NO_THROW(text = ScanCacheJsonContext::WriteResult(r));
    const auto back = ScanCacheJsonContext::ReadResult(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->Object, "M\xEF\xBF\xBD" "31");  // U+FFFD in place of the stray byte

    HeaderCards header;
    header["OBSERVER"] = "J\xF6rg";
    EXPECT_NO_THROW(ScanCacheJsonContext::WriteHeader(header));
}

// Random values aimed at where a hand-written writer could part from the JSON library: every
// byte class in strings (quotes, backslashes, control bytes, DEL, UTF-8 of 2 to 4 bytes, stray
// and cut-off sequences), doubles of any bit pattern, integral, signed zero and the extremes.
class RandomValues {
public:
    // A fixed seed repeats the same values on the same standard library, so the index in a failure
    // message leads back to the same input. The distributions may give other values with another
    // library.
    explicit RandomValues(unsigned seed) : rng_(seed) {}

    // Below(100) gives 0 to 99, so 20 percent means the twenty values 0 to 19; 0 is never true and
    // 100 always is.
    bool Coin(std::uint32_t percent = 50) { return Below(100) < percent; }
    // The range is 0 to n - 1, so n must be at least 1: for 0 the unsigned upper bound would wrap
    // round to the largest value.
    std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

    // Picks one of four sources with equal chance, because evenly spread values alone would hardly
    // ever hit the special forms.
    double Double() {
        static const double fixed[] = {0.0, -0.0, 15.0, -3.0, 1e16, 1e300, 5e-324, 0.1, 2.5e-8,
                                       std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
        switch (Below(4)) {
        case 0: return fixed[Below(std::size(fixed))];
        // Any 64-bit pattern is allowed, which brings in subnormals, huge exponents and NaNs with
        // unusual payloads.
        case 1: return std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(rng_));
        // Whole numbers from -1000000 to 1000000, to exercise the ".0" ending. The cast to signed
        // comes before the subtraction, as unsigned arithmetic would wrap for draws below 1000000.
        case 2: return static_cast<double>(static_cast<std::int32_t>(Below(2000001)) - 1000000);
        default: return std::uniform_real_distribution<double>(-5000, 5000)(rng_);
        }
    }
    std::optional<double> OptionalDouble() { return Coin(20) ? std::nullopt : std::optional<double>(Double()); }
    std::int32_t Int() {
        // One draw in five is an extreme, split evenly between lowest and highest; the others are
        // any 32-bit pattern taken as signed.
        return Coin(20) ? (Coin() ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max())
                        : static_cast<std::int32_t>(std::uniform_int_distribution<std::uint32_t>()(rng_));
    }
    std::optional<std::int32_t> OptionalInt() { return Coin(20) ? std::nullopt : std::optional<std::int32_t>(Int()); }

    // Strings together up to nine pieces, each a random byte in 30 percent of cases and otherwise
    // a fragment. Neighbours can join up: the cut-off "\xC3" followed by "\x80" becomes a valid
    // two-byte character, so validity depends on the whole string and not on the single pieces.
    std::string Text() {
        static const char* const fragments[] = {"\"", "\\", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f", "\x7f", "/",
                                             "\xC3\xA9", "\xE2\x98\x85", "\xF0\x9F\x8C\x8C", "\xFF", "\xC3", "\xE2\x98",
                                             "\xED\xA0\x80", "\x80", "\xC0\xAF", "M 31 ", "Light", "-", "ASI 2600"};
        std::string text;
        const auto n = Below(10);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (Coin(30)) {
                text += static_cast<char>(Below(256));
            } else {
                text += fragments[Below(std::size(fragments))];
            }
        }
        // push_back is needed here, since appending the literal "\0" would add nothing: a C string
        // ends at its first NUL.
        if (Coin(10)) text.push_back('\0');  // an embedded NUL
        return text;
    }
    std::optional<std::string> OptionalText() { return Coin(20) ? std::nullopt : std::optional<std::string>(Text()); }
    std::vector<std::string> TextList() {
        std::vector<std::string> list(Below(4));
        for (auto& item : list) item = Text();
        return list;
    }

private:
    // Each draw advances this shared state, so adding, removing or reordering draws changes all
    // later values for the same seed.
    std::mt19937 rng_;
};

// Fills the members that go into the text and leaves stars, map, header and file size at their
// defaults. A member forgotten here is compared at its default value only.
FrameResult RandomResult(RandomValues& v) {
    FrameResult r;
    r.Path = v.Text();
    r.NStars = v.Int();
    r.UnsaturatedStars = v.Int();
    r.MedianFwhm = v.Double();
    r.PsfFwhm = v.OptionalDouble();
    r.AnalysisBin = v.Int();
    r.Measured = v.Coin();
    r.MedianHfr = v.Double();
    r.HfrStDev = v.Double();
    r.HfrStars = v.Int();
    r.CoherentEllip = v.Double();
    r.PixelScale = v.OptionalDouble();
    r.TrailAngle = v.Double();
    r.WEllipMedian = v.Double();
    r.NShapeStars = v.Int();
    r.SkyLevel = v.Double();
    r.Error = v.OptionalText();
    r.Instrument = v.OptionalText();
    r.Object = v.OptionalText();
    r.Filter = v.OptionalText();
    r.ExpTime = v.OptionalText();
    r.DateObs = v.OptionalText();
    r.PierSide = v.OptionalText();
    r.Altitude = v.OptionalDouble();
    r.Airmass = v.OptionalDouble();
    // Half of the results get one of two real image types, because random text would hardly ever
    // form one and the written IsLightFrame is computed from this member.
    r.ImageType = v.Coin() ? std::optional<std::string>(v.Coin() ? "Light Frame" : "Dark Frame") : v.OptionalText();
    r.Width = v.Int();
    r.Height = v.Int();
    r.BitDepth = v.OptionalInt();
    r.Verdict = v.Text();
    r.Reasons = v.TextList();
    r.Warnings = v.TextList();
    r.FwhmRatio = v.OptionalDouble();
    r.HaloSpread = v.OptionalDouble();
    r.HaloRatio = v.OptionalDouble();
    r.RigFwhmRatio = v.OptionalDouble();
    r.StarRatio = v.OptionalDouble();
    r.CloudGlow = v.OptionalDouble();
    r.Transparency = v.OptionalDouble();
    r.TransparencyLoss = v.OptionalDouble();
    r.SkyRatio = v.OptionalDouble();
    r.SessionSize = v.Int();
    r.SessionUnchecked = v.Coin();
    r.CloudUnchecked = v.Coin();
    r.BackgroundNoise = v.Double();
    r.CnnBadFraction = v.OptionalDouble();
    r.CnnMeanBadProb = v.OptionalDouble();
    r.CnnPatches = v.Int();
    r.CnnVerdict = v.OptionalText();
    r.CnnModel = v.OptionalText();
    r.CnnStretch = v.Int();
    return r;
}

// The texts are written directly for speed; they must stay byte for byte what the JSON tree
// of ResultToJson gives through Dump, and what a header object built by the library gives.
TEST(ScanCacheJson, DirectWriterMatchesTheTreeWriter) {
    RandomValues v(20240301);
    for (int i = 0; i < 3000; ++i) {
        const FrameResult r = RandomResult(v);
        const std::string direct = ScanCacheJsonContext::WriteResult(r);
        // ASSERT stops at the first difference, so a systematic one does not print thousands of
        // long texts.
        ASSERT_EQ(direct, ScanCacheJsonContext::Dump(ScanCacheJsonContext::ResultToJson(r))) << "result " << i;

        HeaderCards header;
        const auto cards = v.Below(12);
        // Two random keys may be equal under the header's own comparison, in which case the later
        // value replaces the earlier one. There can therefore be fewer cards than draws.
        for (std::uint32_t c = 0; c < cards; ++c) header.insert_or_assign(v.Text(), v.Text());
        // The ordered type keeps insertion order, so the tree lists the cards as the header
        // iterates them; the plain json type would sort them by its own key order and could differ
        // from the direct text.
        nlohmann::ordered_json tree = nlohmann::ordered_json::object();
        for (const auto& [key, value] : header) tree[key] = value;
        ASSERT_EQ(ScanCacheJsonContext::WriteHeader(header), ScanCacheJsonContext::Dump(tree)) << "header " << i;
    }
    // The fixture with every member set, and a result of defaults, as the other tests use them.
    for (const FrameResult& r : {test::FullResult("/data/night 1/M31_0001.fits"), FrameResult{}})
        EXPECT_EQ(ScanCacheJsonContext::WriteResult(r),
                  ScanCacheJsonContext::Dump(ScanCacheJsonContext::ResultToJson(r)));
    EXPECT_EQ(ScanCacheJsonContext::WriteHeader(HeaderCards{}), "{}");
}

}  // namespace
}  // namespace qm
