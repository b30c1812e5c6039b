/*
 * Computes how high a sky target or the Sun stands above the horizon at a given moment, and reads
 * angles from text. A moment becomes days since J2000, then local sidereal time, which Altitude
 * combines with the target's coordinates and the site. SunAltitude derives the Sun's right
 * ascension and declination and hands them to Altitude. Angle parsing is independent of that
 * chain, and nothing here keeps state between calls.
 */
#include "engine/SkyGeometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/Numbers.h"

namespace qm {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Julian date of 1899-12-30 00:00 and of J2000.0.
constexpr double kJulianOfOleEpoch = 2415018.5;
constexpr double kJulianOfJ2000 = 2451545.0;

// The pieces are views into `text` and live only as long as its characters. Empty pieces are
// dropped: "12h 30m" gives "12" and "30", although two separators meet after the 12.
std::vector<std::string_view> SplitAngle(std::string_view text) {
    static constexpr std::string_view kDegreeSign = "\xC2\xB0";
    std::vector<std::string_view> pieces;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end, std::size_t width) {
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + width;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == ':' || c == 'h' || c == 'm' || c == 's' || c == 'd' || c == '\'' || c == '"') {
            cut(i, 1);
            ++i;
        } else if (text.substr(i, kDegreeSign.size()) == kDegreeSign) {
            cut(i, kDegreeSign.size());
            i += kDegreeSign.size();
        } else {
            ++i;
        }
    }
    cut(text.size(), 0);
    return pieces;
}

std::optional<double> FiniteNumber(std::string_view text) {
    auto v = ParseDouble(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

double Sky::DaysSinceJ2000(Ticks utc) {
    // J2000.0 is OLE date 36526.5, and 36526.5 + 2415018.5 - 2451545.0 gives 0.
    return OleAutomationDate(utc) + kJulianOfOleEpoch - kJulianOfJ2000;
}

double Sky::LocalSiderealDegrees(Ticks utc, double eastLongitudeDeg) {
    const double d = DaysSinceJ2000(utc);
    // fmod keeps the sign of its input, so moments before 2000 can give a negative angle; adding
    // 360 and folding again turns -10 into 350 and leaves 10 at 10.
    return std::fmod(std::fmod(280.46061837 + 360.98564736629 * d + eastLongitudeDeg, 360.0) + 360.0, 360.0);
}

double Sky::Altitude(Ticks utc, double raDeg, double decDeg, double latitudeDeg, double eastLongitudeDeg) {
    const double hourAngle = LocalSiderealDegrees(utc, eastLongitudeDeg) - raDeg;
    const double h = hourAngle * kDegToRad, dec = decDeg * kDegToRad, lat = latitudeDeg * kDegToRad;
    const double s = std::cos(h) * std::cos(dec) * std::cos(lat) + std::sin(dec) * std::sin(lat);
    // Rounding can push s just past 1 near the zenith, where asin would return NaN.
    return std::asin(std::clamp(s, -1.0, 1.0)) * kRadToDeg;
}

double Sky::SunAltitude(Ticks utc, double latitudeDeg, double eastLongitudeDeg) {
    const double n = DaysSinceJ2000(utc);
    const double g = std::fmod(357.528 + 0.9856003 * n, 360.0);
    const double l = std::fmod(280.46 + 0.9856474 * n, 360.0);
    const double eclipticLon = (l + 1.915 * std::sin(g * kDegToRad) + 0.02 * std::sin(2 * g * kDegToRad)) * kDegToRad;
    constexpr double kObliquity = 0.4090877233749509;  // 23.439 degrees
    const double ra = std::fmod(
        std::atan2(std::cos(kObliquity) * std::sin(eclipticLon), std::cos(eclipticLon)) * kRadToDeg + 360.0, 360.0);
    const double dec = std::asin(std::sin(kObliquity) * std::sin(eclipticLon)) * kRadToDeg;
    return Altitude(utc, ra, dec, latitudeDeg, eastLongitudeDeg);
}

std::optional<double> Sky::ParseAngle(std::string_view text, bool inHours) {
    // FITS string values may arrive with their quotes.
    const std::string_view t = Unquoted(text);
    const auto pieces = SplitAngle(t);
    if (pieces.empty()) return std::nullopt;
    if (pieces.size() == 1) return FiniteNumber(pieces[0]);

    // Only the start of the text decides the sign: "5 -30" is +5.5.
    const bool negative = t.front() == '-';
    // Each piece weighs a sixtieth of the one before: "-05:30:00" sums to 5 + 30/60 = 5.5 and is
    // negated at the end, so "-00 30" keeps its sign too. Pieces past the third are ignored.
    double sum = 0, divisor = 1;
    for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) {
        std::string_view p = pieces[i];
        while (!p.empty() && (p.front() == '+' || p.front() == '-')) p.remove_prefix(1);
        const auto v = FiniteNumber(p);
        if (!v) return std::nullopt;
        sum += *v / divisor;
        divisor *= 60;
    }
    if (inHours) sum *= 15;
    // Finite pieces can still overflow in the sum or the multiplication.
    if (!std::isfinite(sum)) return std::nullopt;
    return negative ? -sum : sum;
}

}  // namespace qm
