/*
 * Checks how one frame's header cards, measured values and labels become an upload record, and how
 * that record is written as JSON. Most tests go through BuildOf, which wraps cards in a Frame and
 * calls Build with empty facts and labels; the rest call the parsing and formatting functions
 * directly. Build throws when the date or the coordinates are missing, so tests about other fields
 * start from Minimal, which supplies both. Coordinate rounding and file checksums are compared
 * with Python and sha256sum, so those tests need both programs on the machine.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <memory>
#include <sstream>

#include "batching/upload/UploadPayloadBuilder.h"
#include "sync/SyncJson.h"
#include "tests/batching/UploadTestSupport.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using test::Cards;
using test::S;
using B = UploadPayloadBuilder;

// Size and bit depth come from these fields, not from cards, and show up in the written record as
// 6248, 4176 and 16. Measured is left at its default, so a test that wants a star count must set
// it.
FrameResult Frame(HeaderCards cards) {
    FrameResult r;
    r.Path = "/data/M42/light_0001.fits";
    r.Width = 6248;
    r.Height = 4176;
    r.BitDepth = 16;
    r.Header = Frozen<HeaderCards>(std::move(cards));
    return r;
}

// The frame lives only as long as this call while the request is read afterwards, so the request
// must own its values and not point into the frame.
NinaUploadRequest BuildOf(HeaderCards cards, const TimeZone& zone = TimeZone::Utc()) {
    const FrameResult r = Frame(std::move(cards));
    return B::Build(&r, {}, {}, zone);
}

// The smallest set of cards that Build accepts. An extra card replaces one of the same name, so
// {"DEC", "91"} changes the declination instead of adding a second one.
HeaderCards Minimal(std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    HeaderCards h = Cards({{"DATE-OBS", "2024-03-05T21:14:07.123"}, {"RA", "83.6331"}, {"DEC", "-5.391"}});
    for (const auto& [k, v] : extra) h[k] = v;
    return h;
}

// The card decides how a time without an offset is read: DATE-OBS as UTC whatever the zone,
// DATE-LOC in the given zone. So 21:14 in DATE-LOC at 120 minutes ahead is 19:14 UTC. An offset in
// the text beats both: 00:30-03:00 is 03:30 UTC in any zone. One field stops at the minute, the
// other at the second, and fractions are dropped.
TEST(UploadPayloadBuilder, ExposureStartIsUtc) {
    struct Case { const char* name; const char* card; const char* value; std::int32_t zoneMinutes; const char* start; const char* utc; };
    const Case cases[] = {
        {"no-zone-is-utc", "DATE-OBS", "2024-03-05T21:14:07.123", 60, "2024-03-05 21:14", "2024-03-05T21:14:07Z"},
        {"offset-converted", "DATE-OBS", "2024-03-05T21:14:07.123+02:00", 60, "2024-03-05 19:14", "2024-03-05T19:14:07Z"},
        // DATE-LOC is the observer's clock: read in the local zone, not as UTC.
        {"date-loc-local", "DATE-LOC", "2024-03-05T21:14:07", 120, "2024-03-05 19:14", "2024-03-05T19:14:07Z"},
        {"date-loc-utc-zone", "DATE-LOC", "2024-03-05T21:14:07", 0, "2024-03-05 21:14", "2024-03-05T21:14:07Z"},
        {"date-loc-with-offset", "DATE-LOC", "2024-03-05T00:30:00-03:00", 120, "2024-03-05 03:30", "2024-03-05T03:30:00Z"},
    };
    for (const auto& c : cases) {
        // RA and DEC play no part in the times, but without them Build would throw before there
        // was a record to read.
        HeaderCards h = Cards({{c.card, c.value}, {"RA", "10"}, {"DEC", "10"}});
        const auto req = BuildOf(h, TimeZone::Fixed(c.zoneMinutes));
        EXPECT_EQ(*req.ImageMetaDataRecord->ExposureStart, c.start) << c.name;
        EXPECT_EQ(*req.ImageMetaDataRecord->ExposureStartUTC, c.utc) << c.name;
    }
    // A wall-clock time in a zone with summer time: the offset of that date applies.
    const TimeZone cet([](Ticks utc) {
        // The zone asks for the offset at a UTC instant and expects seconds: two hours from April
        // to September, one hour otherwise. That is only roughly the European rule, so test dates
        // should keep away from the end of March and from October.
        const CivilTime c = CivilFromTicks(utc);
        return std::int32_t((c.Month > 3 && c.Month < 10) ? 7200 : 3600);
    });
    // July falls under the two-hour offset, so 22:00 local is 20:00 UTC; using the winter offset
    // would give 21:00.
    EXPECT_EQ(*BuildOf(Cards({{"DATE-LOC", "2024-07-01T22:00:00"}, {"RA", "1"}, {"DEC", "1"}}), cet)
                   .ImageMetaDataRecord->ExposureStartUTC,
              "2024-07-01T20:00:00Z");
    // DATE-OBS wins over DATE-LOC, even when it does not parse.
    EXPECT_FALSE(B::ParseExposureStart(Cards({{"DATE-OBS", "yesterday"}, {"DATE-LOC", "2024-03-05T21:14:07"}}),
                                       TimeZone::Utc()));
    // The first moment of year 1 is a well-formed date, but it counts as no date at all.
    EXPECT_FALSE(B::ParseExposureStart(Cards({{"DATE-OBS", "0001-01-01T00:00:00"}}), TimeZone::Utc()));
}

// Each failure has its own message for the user, and the order of the checks decides which one is
// seen. The second case lacks both a valid date and coordinates and must report the date, so the
// date is checked first. The third has a good date and an RA but no DEC.
TEST(UploadPayloadBuilder, FailuresInOrder) {
    EXPECT_THROW(
        {
            try {
                B::Build(nullptr, {}, {}, TimeZone::Utc());
            } catch (const UploadBuildError& e) {
                EXPECT_STREQ(e.what(), "Frame was not analysed - nothing to upload.");
                // Thrown again so that EXPECT_THROW sees it; the inner catch is there only to
                // compare the message.
                throw;
            }
        },
        UploadBuildError);
    struct Case { HeaderCards cards; const char* message; };
    const Case cases[] = {
        {Cards({{"RA", "1"}, {"DEC", "1"}, {"DATE-OBS", " "}}), "FITS file has no usable DATE-OBS, so it cannot be uploaded."},
        {Cards({{"DATE-OBS", "2024-13-01"}}), "FITS file has no usable DATE-OBS, so it cannot be uploaded."},
        {Cards({{"DATE-OBS", "2024-03-01"}, {"OBJCTRA", "05 34 31.94"}}), "FITS file has no RA/DEC, so it cannot be uploaded."},
    };
    for (const auto& c : cases) {
        try {
            BuildOf(c.cards);
            // Reached only when nothing was thrown; without this line such a case would pass
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const UploadBuildError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A declination outside the sky gives no position, but the record is still built.
    EXPECT_FALSE(B::Position(Minimal({{"DEC", "91"}})));
    // Build asks only that a declination text is present, while Position also checks its range.
    // The value 91 therefore still appears in the record, formatted like any other.
    EXPECT_EQ(*BuildOf(Minimal({{"DEC", "91"}})).AcquisitionMetaDataRecord->DECCoordinates, "+91 00 00.0");
}

// Decimal degrees are converted, with RA divided by 15 into hours: 83.6331 is 5.57554 h, so 5 h 34
// min 31.9 s. Text with three parts split by colons only has the colons replaced, and for RA the
// seconds get a decimal. Everything else comes back as it was.
TEST(UploadPayloadBuilder, SkyCoordinateTexts) {
    struct Case { const char* text; const char* ra; const char* dec; };
    const Case cases[] = {
        {"83.6331", "05 34 31.9", "+83 37 59.2"},
        {"359.99999", "00 00 00.0", "+360 00 00.0"},  // RA rounds up to 24 h and wraps
        {"-0.5", "23 58 00.0", "-00 30 00.0"},        // the sign comes from the value
        {"-5.391", "23 38 26.2", "-05 23 27.6"},
        {"05 34 31.94", "05 34 31.94", "05 34 31.94"},  // blanks, no colon: unchanged
        {"5:34:32", "5 34 32.0", "5 34 32"},
        {"-05: 23 :28.5", "-05  23  28.5", "-05 23 28.5"},  // RA parts are not trimmed
        {"5:34", "5:34", "5:34"},
        {"1e300", "00 00 00.0", "1e300"},               // 1e300 is a whole multiple of 360; no such declination
    };
    // Each text goes through both functions, even where it makes sense for only one, because they
    // differ in wrapping, sign and trimming.
    for (const auto& c : cases) {
        EXPECT_EQ(S(B::ReformatRa(QString::fromUtf8(c.text))), c.ra) << c.text;
        EXPECT_EQ(S(B::ReformatDec(QString::fromUtf8(c.text))), c.dec) << c.text;
    }
}

// Independent reference: exact rational arithmetic on the decimal texts, ties to even.
TEST(UploadPayloadBuilder, SexagesimalMatchesExactArithmetic) {
    // The script rounds once, to whole tenths of a second (36000 per hour or degree), and only
    // then splits into parts, so seconds never show as 60.0. For example 359.9999979 gives 864000
    // tenths, which is 24 h and wraps to 00 00 00.0. The fixed seed makes a failing line
    // repeatable.
    const auto out = test::RunPython(R"(
import random
from fractions import Fraction
def split(value):
    n = round(value * 36000)
    return n // 36000, n % 36000 // 600, n % 600 / 10
random.seed(7)
for i in range(300):
    ra = '%.6f' % random.uniform(-400, 400)
    dec = '%.5f' % random.uniform(-90, 90)
    h, m, s = split(Fraction(ra) % 360 / 15)
    r = '%02d %02d %04.1f' % (h % 24, m, s)
    d, dm, ds = split(abs(Fraction(dec)))
    d = '%s%02d %02d %04.1f' % ('+' if Fraction(dec) >= 0 else '-', d, dm, ds)
    print(ra, r, '|', dec, d)
for ra in ['0.0020833', '0.00625', '15.0000013888', '359.9999979']:  # ties and carries in tenths
    h, m, s = split(Fraction(ra) % 360 / 15)
    print(ra, '%02d %02d %04.1f' % (h % 24, m, s), '|', '0', '+00 00 00.0')
)");
    // The output is printed on failure, so a missing Python or an error in the script can be told
    // from a wrong result.
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    std::istringstream lines(out.Output);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        // A line reads "ra text | dec text". The formatted texts contain blanks themselves, so
        // each half is split at its first blank only.
        const auto bar = line.find(" | ");
        ASSERT_NE(bar, std::string::npos) << line;
        const std::string left = line.substr(0, bar), right = line.substr(bar + 3);
        const auto lb = left.find(' '), rb = right.find(' ');
        EXPECT_EQ(S(B::ReformatRa(QString::fromStdString(left.substr(0, lb)))), left.substr(lb + 1)) << line;
        EXPECT_EQ(S(B::ReformatDec(QString::fromStdString(right.substr(0, rb)))), right.substr(rb + 1)) << line;
        ++checked;
    }
    // 300 random lines plus the 4 listed ones. Without this check, a script that printed nothing
    // would pass.
    EXPECT_EQ(checked, 304);
}

// OBJCTRA and OBJCTDEC win over RA and DEC when all four are there. OBJCTRA is in hours, so it is
// multiplied by 15 to give degrees, about 83.633 here.
TEST(UploadPayloadBuilder, Position) {
    const auto p = B::Position(Cards({{"OBJCTRA", "05 34 31.94"}, {"OBJCTDEC", "-00 30 00"}, {"RA", "1"}, {"DEC", "1"}}));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->Ra, (5 + 34 / 60.0 + 31.94 / 3600) * 15, 1e-9);
    EXPECT_NEAR(p->Ra, 83.633, 1e-3);
    EXPECT_DOUBLE_EQ(p->Dec, -0.5);  // "-00" carries the sign
    // A plain RA is taken as degrees and brought into the range from 0 to 360, so -10 becomes 350.
    EXPECT_DOUBLE_EQ(B::Position(Cards({{"RA", "-10"}, {"DEC", "90"}}))->Ra, 350);
    // There is a position only when both halves can be read: a missing DEC, a word, or four parts
    // instead of three each give none.
    EXPECT_FALSE(B::Position(Cards({{"RA", "10"}})));
    EXPECT_FALSE(B::Position(Cards({{"RA", "ten"}, {"DEC", "1"}})));
    EXPECT_FALSE(B::Position(Cards({{"RA", "1 2 3 4"}, {"DEC", "1"}})));
}

// One header with good, odd and unreadable cards, to show that a bad optional card leaves its
// field empty or gives way to another card instead of failing the build.
TEST(UploadPayloadBuilder, CardValues) {
    const auto req = BuildOf(Minimal({{"GAIN", "120.0"}, {"OFFSET", " 30 "}, {"XBINNING", "2"}, {"WINDSPD", "36"},
                                      {"WINDGUST", "Infinity"}, {"EXPOSURE", "300"}, {"ROTATOR", "12.50"},
                                      {"FOCUSPOS", "12000"}, {"FOCPOS", "x"}, {"FOCTEMP", "warm"}, {"FOCUSTEMP", "4.5"}}));
    const auto& img = *req.ImageMetaDataRecord;
    // Gain must be written as a whole number: "120.0" gives no value, while "120" further down
    // does. Blanks around a number, as in OFFSET, do no harm.
    EXPECT_FALSE(img.Gain);
    EXPECT_EQ(img.Offset, 30);
    // Only XBINNING is given, so the other axis counts as 1. With neither card there is no binning
    // at all, not "1x1".
    EXPECT_EQ(img.Binning, "2x1");
    // 36 comes out as 10, as a change from km/h to m/s gives. The infinite gust on the next line
    // is dropped.
    EXPECT_EQ(req.WeatherRecord->WindSpeed, 10);
    EXPECT_FALSE(req.WeatherRecord->WindGust);
    EXPECT_EQ(img.Duration, 300);
    EXPECT_EQ(img.Rotation, "12.5");
    EXPECT_EQ(img.FocuserPosition, 12000);
    // FOCTEMP holds a word, so the reading falls through to FOCUSTEMP.
    EXPECT_EQ(img.FocuserTemp, 4.5);
    // The mount fields carry the card's text as it is, while the acquisition record holds the same
    // coordinate in sexagesimal form.
    EXPECT_EQ(img.MountRA, "83.6331");  // not reformatted
    EXPECT_EQ(req.AcquisitionMetaDataRecord->RACoordinates, "05 34 31.9");
    EXPECT_EQ(BuildOf(Minimal({{"GAIN", "120"}})).ImageMetaDataRecord->Gain, 120);
    EXPECT_EQ(BuildOf(Minimal({{"YBINNING", "3"}})).ImageMetaDataRecord->Binning, "1x3");
    EXPECT_FALSE(BuildOf(Minimal()).ImageMetaDataRecord->Binning);
    // EXPTIME that parses wins; one that does not leaves EXPOSURE.
    EXPECT_EQ(BuildOf(Minimal({{"EXPTIME", "120"}, {"EXPOSURE", "300"}})).ImageMetaDataRecord->Duration, 120);
    EXPECT_EQ(BuildOf(Minimal({{"EXPTIME", "n/a"}, {"EXPOSURE", "300"}})).ImageMetaDataRecord->Duration, 300);
}

// Values measured by the program come in through the facts, not the header. FWHM and eccentricity
// are written as texts with two and three decimals, HFR stays a number, and a fact that isn't set
// gives an empty field.
TEST(UploadPayloadBuilder, RowValuesAndTargetName) {
    FrameResult r = Frame(Minimal({{"OBJECT", "M 42"}}));
    r.Measured = true;
    r.NStars = 812;
    UploadRowFacts facts;
    facts.MeasuredHfr = 2.5;
    facts.MeasuredFwhm = 3.1;
    facts.EffectiveEccentricity = 0.4;
    auto req = B::Build(&r, facts, {}, TimeZone::Utc());
    EXPECT_EQ(req.ImageMetaDataRecord->DetectedStars, 812);
    EXPECT_EQ(req.ImageMetaDataRecord->FWHM, "3.10");
    EXPECT_EQ(req.ImageMetaDataRecord->Eccentricity, "0.400");
    EXPECT_EQ(req.ImageMetaDataRecord->HFR, 2.5);
    EXPECT_FALSE(req.ImageMetaDataRecord->HFRStDev);
    EXPECT_EQ(req.AcquisitionMetaDataRecord->TargetName, "M 42");
    // A target name in the facts wins over the OBJECT card, which was used above while the facts
    // had none.
    facts.TargetName = QStringLiteral("M42");
    EXPECT_EQ(B::Build(&r, facts, {}, TimeZone::Utc()).AcquisitionMetaDataRecord->TargetName, "M42");
    // NStars is still 812, but a frame that wasn't measured must not report a star count.
    r.Measured = false;
    EXPECT_FALSE(B::Build(&r, facts, {}, TimeZone::Utc()).ImageMetaDataRecord->DetectedStars);
}

// Compares the whole text, so a changed key order, a renamed key or a null left out makes it fail.
// Fields without a value are written as null.
TEST(UploadPayloadBuilder, WrittenRecordKeepsKeyOrderAndNulls) {
    FrameResult r = Frame(Minimal({{"FILTER", "Ha"}, {"EXPTIME", "300.0"}, {"GAIN", "100"}, {"XPIXSZ", "3.76"},
                                   {"FOCALLEN", "550"}, {"SITELAT", "48.2"}, {"HUMIDITY", "81.5"}}));
    r.Path = "/data/M42/a\"b\nc.fits";
    UploadRowFacts facts;
    facts.TargetName = QStringLiteral("M42");
    facts.MeasuredHfr = 2.25;
    const auto req = B::Build(&r, facts, {QStringLiteral("Éte"), QStringLiteral("b")}, TimeZone::Utc());
    const std::string expected =
        R"({"imageMetaDataRecord":{"FilePath":"/data/M42/a\u0022b\nc.fits","FilterName":"Ha",)"
        R"("ExposureStart":"2024-03-05 21:14","ExposureStartUTC":"2024-03-05T21:14:07Z","Duration":300,"Binning":null,)"
        R"("CameraTemp":null,"CameraTargetTemp":null,"Gain":100,"Offset":null,"DetectedStars":null,"HFR":2.25,)"
        R"("HFRStDev":null,"FWHM":null,"Eccentricity":null,"Airmass":null,"FocuserPosition":null,"FocuserTemp":null,)"
        R"("Rotation":null,"MountRA":"83.6331","MountDec":"-5.391","NAXIS1":6248,"NAXIS2":4176,"XPIXSZ":3.76,"YPIXSZ":null},)"
        R"("acquisitionMetaDataRecord":{"TargetName":"M42","RACoordinates":"05 34 31.9","DECCoordinates":"-05 23 27.6",)"
        R"("TelescopeName":null,"FocalLength":550,"FocalRatio":null,"CameraName":null,"PixelSize":3.76,"BitDepth":16,)"
        R"("ObserverLatitude":48.2,"ObserverLongitude":null,"ObserverElevation":null,"ImageWidth":6248,"ImageHeight":4176},)"
        R"("weatherRecord":{"CloudCover":null,"DewPoint":null,"Humidity":81.5,"Pressure":null,"SkyBrightness":null,)"
        R"("SkyQuality":null,"SkyTemperature":null,"StarFWHM":null,"Temperature":null,"WindDirection":null,)"
        R"("WindGust":null,"WindSpeed":null},"Checksum":null,"labels":["\u00C9te","b"]})";
    EXPECT_EQ(sync_json::Write(req), expected);
}

// Only the first 51200 bytes of a file count. The 60000-byte file must match the hash of its own
// prefix, and a file shorter than that is hashed whole.
TEST(UploadPayloadBuilder, ChecksumOfTheFileStart) {
    test::TempDir dir;
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i * 7);
    std::string big;
    // Mixing in i >> 8 keeps the pattern from repeating every 256 bytes, so hashing the wrong
    // stretch of the file would show.
    for (int i = 0; i < 60000; ++i) big += static_cast<char>((i * 31) ^ (i >> 8));
    test::WriteFile(dir / "small.fits", hundred);
    test::WriteFile(dir / "big.fits", big);
    test::WriteFile(dir / "prefix.bin", big.substr(0, 51200));
    test::WriteFile(dir / "empty.fits", "");
    auto sha = [](const std::filesystem::path& p) {
        const auto out = test::RunProcess({"sha256sum", p.string()});
        EXPECT_EQ(out.ExitCode, 0) << out.Output;
        // sha256sum prints the hash first and the path after it; the hash is the first 64
        // characters.
        return out.Output.substr(0, 64);
    };
    auto checksum = [](const std::filesystem::path& p) { return B::CalculateFileChecksum(QString::fromStdString(p.string())); };
    EXPECT_EQ(S(checksum(dir / "small.fits").value_or(QString())), sha(dir / "small.fits"));
    EXPECT_EQ(S(checksum(dir / "big.fits").value_or(QString())), sha(dir / "prefix.bin"));
    // An empty file, a missing one, a folder and an empty path each give no checksum instead of an
    // error or the hash of nothing.
    EXPECT_FALSE(checksum(dir / "empty.fits"));
    EXPECT_FALSE(checksum(dir / "vanished.fits"));
    EXPECT_FALSE(checksum(dir.Path()));
    EXPECT_FALSE(B::CalculateFileChecksum(QString()));

    QByteArray bytes = QByteArray::fromStdString(hundred);
    QBuffer buffer(&bytes);
    // The device version reads from a device that is already open, so the caller has to open it
    // first.
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(S(B::ComputeChecksumPrefix(buffer).value_or(QString())), sha(dir / "small.fits"));
}

// Labels are split at commas and trimmed, and empty ones are dropped. Repeats are found without
// regard to case and the first spelling stays, so "A" after "a" disappears.
TEST(UploadPayloadBuilder, Labels) {
    auto labels = [](const QString& text) {
        std::vector<std::string> out;
        for (const auto& l : B::ParseLabels(text)) out.push_back(S(l));
        return out;
    };
    EXPECT_EQ(labels(QStringLiteral(" a, b ,A,, c ")), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(labels(QStringLiteral("  ")).empty());
    QStringList sixty;
    for (int i = 0; i < 60; ++i) sixty << QStringLiteral("l%1").arg(i);
    const auto fifty = labels(sixty.join(QLatin1Char(',')));
    // At most 50 labels are kept, and they are the first ones, l0 to l49.
    ASSERT_EQ(fifty.size(), 50u);
    EXPECT_EQ(fifty.back(), "l49");
    EXPECT_EQ(labels(QString(150, QLatin1Char('x')))[0], std::string(100, 'x'));
    // A cut never splits a character outside the basic plane.
    const QString emoji = QString(99, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x94\xAD") + QStringLiteral("yy");
    // The telescope sign takes two UTF-16 units, the 100th and 101st. A plain cut at 100 would
    // keep half of it, so the label ends at 99.
    EXPECT_EQ(B::ParseLabels(emoji)[0], QString(99, QLatin1Char('x')));
}

}  // namespace
}  // namespace qm
