#pragma once
// Low-precision positional astronomy for night charts and header altitudes: the standard short
// formulas (mean sidereal time, coordinates taken as of date), good to a small fraction of a degree.
#include <optional>
#include <string_view>

#include "engine/DateTime.h"

namespace qm {

class Sky {
public:
    // Days since J2000.0 (2000-01-01 12:00 UT) of a UTC moment, at millisecond resolution.
    static double DaysSinceJ2000(Ticks utc);
    // Local mean sidereal time in degrees, 0 up to 360, at an east longitude in degrees.
    static double LocalSiderealDegrees(Ticks utc, double eastLongitudeDeg);
    // Altitude above the horizon in degrees (-90..90) of a target at right ascension and
    // declination (degrees) seen from a latitude and east longitude (degrees).
    static double Altitude(Ticks utc, double raDeg, double decDeg, double latitudeDeg, double eastLongitudeDeg);
    // The Sun's altitude in degrees.
    static double SunAltitude(Ticks utc, double latitudeDeg, double eastLongitudeDeg);
    // An angle written as a number or as sexagesimal text ("12 30 00", "-05:30:00", "+05d30m",
    // quoted or not); `inHours` multiplies a sexagesimal value by 15 (a single number is taken as
    // degrees as written). None when the text is not an angle.
    static std::optional<double> ParseAngle(std::string_view text, bool inHours);
};

}  // namespace qm
