/*
 * Checks the sky formulas against closed-form values, geometric identities and Astropy run as a
 * separate Python process. Times enter as ISO text and pass through Utc into ticks, which the Sky
 * functions take together with angles in degrees. The Astropy test sends one argument per case and
 * reads one row back per case, so cases and rows are matched by index alone. Sidereal times are
 * compared through AngleDiff, so that a wrap at 360 is not taken for an error.
 */
#include "engine/SkyGeometry.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/DateTestSupport.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

// A text that does not parse records a failure and yields tick 0, so the calling test runs on and
// still reports its own checks.
Ticks Utc(const char* iso) {
    auto parsed = ParseDateTime(iso);
    EXPECT_TRUE(parsed) << iso;
    return parsed ? parsed->Utc() : 0;
}

// Difference of two angles in degrees, folded into -180..180.
double AngleDiff(double a, double b) {
    // std::remainder rounds the quotient to the nearest integer, so 359.999 against 0.001 gives
    // -0.002 and not 359.998.
    return std::remainder(a - b, 360.0);
}

TEST(Sky, DayCountAndSiderealTimeAtTheEpoch) {
    EXPECT_DOUBLE_EQ(Sky::DaysSinceJ2000(Utc("2000-01-01T12:00:00")), 0.0);
    // The count starts at noon, so the following midnight is half a day later.
    EXPECT_DOUBLE_EQ(Sky::DaysSinceJ2000(Utc("2000-01-02T00:00:00")), 0.5);
    // Millisecond resolution: the sub-millisecond part is dropped.
    EXPECT_DOUBLE_EQ(Sky::DaysSinceJ2000(Utc("2000-01-01T12:00:00.0009")), 0.0);
    // At day count zero just the constant term is left. Longitude counts positive to the east and
    // is added: 280.46 - 100 = 180.46.
    EXPECT_NEAR(Sky::LocalSiderealDegrees(Utc("2000-01-01T12:00:00"), 0), 280.46061837, 1e-9);
    EXPECT_NEAR(Sky::LocalSiderealDegrees(Utc("2000-01-01T12:00:00"), -100), 180.46061837, 1e-9);
    // Far from the epoch and far west the result still lies in 0..360.
    for (const char* when : {"1950-06-01T03:00:00", "2031-11-30T22:45:00"})
        for (double lon : {-179.9, -0.1, 0.0, 179.9}) {
            const double lst = Sky::LocalSiderealDegrees(Utc(when), lon);
            EXPECT_GE(lst, 0.0) << when << " " << lon;
            EXPECT_LT(lst, 360.0) << when << " " << lon;
        }
}

TEST(Sky, TargetAtThePoleStandsAtTheLatitude) {
    // With declination 90 the cosine factor of the hour angle is zero, so sin(alt) = sin(lat)
    // whatever the time and right ascension are.
    for (const char* when : {"2000-01-01T12:00:00", "2024-03-10T01:30:00", "2019-08-20T17:05:00"})
        for (double lat : {-33.9, 0.0, 48.1, 89.0})
            EXPECT_NEAR(Sky::Altitude(Utc(when), 123.4, 90.0, lat, 11.6), lat, 1e-9) << when << " " << lat;
}

struct SkyCase {
    const char* name;
    const char* utc;
    double ra, dec, lat, lon;
};

// Astropy is the oracle. Its coordinates are given as of date (TETE), since our formulas take
// header coordinates as they come and do not precess them; what remains between the two is
// nutation, aberration and UT1-UTC, all far below the hundredths of a degree asked here.
TEST(Sky, AltitudeSiderealTimeAndSunAgreeWithAstropy) {
    // A target whose right ascension equals the local sidereal time is on the meridian. The two
    // cases built from this value share its instant and longitude: 0.3 degrees off the meridian at
    // almost the site's latitude is near the zenith, and half a turn away the altitude is 10 +
    // 35.7 - 90 = -44.3.
    const double lstNear = Sky::LocalSiderealDegrees(Utc("2021-04-18T21:10:00"), 139.7);
    const std::vector<SkyCase> cases = {
        {"north-evening-low", "2024-03-10T01:30:00", 10.6847, 41.269, 48.137, 11.575},
        {"north-high", "2023-10-14T23:00:00", 10.6847, 41.269, 48.137, 11.575},
        {"south-site", "2023-07-15T14:00:00", 201.365, -43.019, -31.273, 149.061},
        {"west-longitude", "2021-12-01T05:00:00", 83.822, -5.391, 32.2, -110.9},
        {"ra-wraps-past-360", "2022-09-22T23:55:00", 359.9, 20.0, 40.0, 0.0},
        {"ra-just-past-0", "2022-09-22T00:10:00", 0.2, -10.0, 40.0, 2.0},
        {"near-zenith", "2021-04-18T21:10:00", lstNear + 0.3, 35.6, 35.7, 139.7},
        {"below-horizon", "2021-04-18T21:10:00", lstNear + 180.0 - 360.0, 10.0, 35.7, 139.7},
        {"circumpolar-south", "2020-01-05T12:00:00", 80.0, -75.0, -45.0, 170.0},
        {"equator-site", "2019-08-20T17:05:00", 250.4, -20.5, 0.0, -78.5},
    };
    std::vector<std::string> args;
    for (const auto& c : cases) {
        std::ostringstream line;
        // Seventeen significant digits carry a double through text unchanged, so Python computes
        // with the same coordinates as the C++ side.
        line.precision(17);
        line << c.utc << ' ' << c.ra << ' ' << c.dec << ' ' << c.lat << ' ' << c.lon;
        args.push_back(line.str());
    }
    const auto out = test::RunPython(R"PY(
import sys, warnings
warnings.simplefilter('ignore')
from astropy import log
log.setLevel('ERROR')
from astropy.utils import iers
iers.conf.auto_download = False
iers.conf.iers_degraded_accuracy = 'warn'
from astropy.time import Time
from astropy.coordinates import SkyCoord, EarthLocation, AltAz, TETE, get_sun
import astropy.units as u
for arg in sys.argv[1:]:
    iso, ra, dec, lat, lon = arg.split()
    t = Time(iso, scale='utc')
    loc = EarthLocation.from_geodetic(lon=float(lon) * u.deg, lat=float(lat) * u.deg, height=0 * u.m)
    frame = AltAz(obstime=t, location=loc)
    lst = t.sidereal_time('mean', longitude=float(lon) * u.deg).deg
    target = SkyCoord(ra=float(ra) * u.deg, dec=float(dec) * u.deg, frame=TETE(obstime=t))
    alt = target.transform_to(frame).alt.deg
    sun = get_sun(t).transform_to(frame).alt.deg
    print('R', repr(lst), repr(alt), repr(sun))
)PY",
                                     args);
    const auto rows = test::OracleRows(out.Output);
    // A script that failed or printed too few rows stops the test here, with its output as the
    // message, before rows are indexed.
    ASSERT_EQ(rows.size(), cases.size()) << out.Output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        double lst = 0, alt = 0, sun = 0;
        std::istringstream(rows[i]) >> lst >> alt >> sun;
        const Ticks t = Utc(c.utc);
        // UTC is kept within 0.9 s of UT1, and the sky turns 0.00375 degrees in that time, which
        // fits inside the 0.005 allowed.
        EXPECT_NEAR(AngleDiff(Sky::LocalSiderealDegrees(t, c.lon), lst), 0.0, 0.005) << c.name;
        EXPECT_NEAR(Sky::Altitude(t, c.ra, c.dec, c.lat, c.lon), alt, 0.02) << c.name;
        // The short solar theory is good to about a hundredth of a degree.
        EXPECT_NEAR(Sky::SunAltitude(t, c.lat, c.lon), sun, 0.02) << c.name;
    }
}

struct AngleCase {
    const char* name;
    const char* text;
    // Set for right ascension: a text of several pieces is then in hours and is multiplied by 15,
    // so 12 30 00 gives 12.5 * 15 = 187.5. A single number stays unscaled.
    bool hours;
    // Holds nullopt where the text must be rejected.
    std::optional<double> expected;
};

TEST(Sky, ParseAngleReadsHeaderTexts) {
    // The leading sign covers the whole angle: -05:30:00 is -(5 + 0.5) = -5.5, not -4.5.
    const AngleCase cases[] = {
        {"hours-blank-separated", "12 30 00", true, 187.5},
        {"colons-negative", "-05:30:00", false, -5.5},
        {"degree-and-minute-letters", "+05d30m", false, 5.5},
        {"degree-sign", "-12\xC2\xB0 30' 36\"", false, -12.51},
        {"single-number-not-scaled", "187.5", true, 187.5},
        {"single-number-with-exponent", " 1.5E1 ", false, 15.0},
        {"hour-letter-only", "12h", true, 12.0},
        {"quoted", "'10 20 30'", false, 10.0 + 20.0 / 60 + 30.0 / 3600},
        {"quoted-with-inner-blanks", "' 10 20 30 '", false, 10.0 + 20.0 / 60 + 30.0 / 3600},
        {"fourth-piece-ignored", "1 2 3 4", false, 1.0 + 2.0 / 60 + 3.0 / 3600},
        {"sign-of-later-piece-ignored", "5 -30", false, 5.5},
        {"hms-letters-in-hours", "05h34m31.9s", true, (5 + 34.0 / 60 + 31.9 / 3600) * 15},
        {"letters-only", "abc", false, std::nullopt},
        {"empty", "", false, std::nullopt},
        {"blank", "   ", false, std::nullopt},
        {"quotes-only", "''", false, std::nullopt},
        {"decimal-comma", "12,5", false, std::nullopt},
        {"bad-second-piece", "12 x5", false, std::nullopt},
        {"not-a-number-text", "NaN", false, std::nullopt},
        {"infinite-text", "Infinity", false, std::nullopt},
        {"overflowing-number", "1e400", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Sky::ParseAngle(c.text, c.hours);
        // Stops on a mismatch, so that below both optionals hold a value whenever got does.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9) << c.name;
        }
    }
}

TEST(Sky, OutOfRangeInputsStayFinite) {
    const Ticks t = Utc("2024-03-10T01:30:00");
    for (double lat : {-400.0, 95.0, 1e6})
        for (double dec : {-200.0, 91.0}) {
            // No particular altitude is expected for such coordinates, just a finite one between
            // -90 and 90.
            const double alt = Sky::Altitude(t, 10, dec, lat, 11);
            EXPECT_TRUE(std::isfinite(alt));
            EXPECT_LE(std::fabs(alt), 90.0);
        }
}

}  // namespace
}  // namespace qm
