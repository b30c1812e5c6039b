#pragma once
// Fixtures shared by the scan cache tests: a result with every member set, and frame files
// with an exact size and last-write time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/FrameResult.h"
#include "tests/support/TestSupport.h"

namespace qm::test {

// Every JSON member away from its default; awkward values where the encoding could slip.
inline FrameResult FullResult(const std::string& path) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FrameResult r;
    r.Path = path;
    r.NStars = std::numeric_limits<std::int32_t>::max();
    r.UnsaturatedStars = std::numeric_limits<std::int32_t>::min();
    r.MedianFwhm = 15.0;  // integral double: must come back as a double
    r.PsfFwhm = 2.37;
    r.AnalysisBin = 2;
    r.Measured = true;
    r.MedianHfr = 0.1;
    r.HfrStDev = 5e-324;  // smallest denormal
    r.HfrStars = 41;
    r.CoherentEllip = 0.123;
    r.PixelScale = 1.2345;
    r.TrailAngle = 179.9;
    r.WEllipMedian = -0.0;  // sign of zero must survive
    r.NShapeStars = 300;
    r.SkyLevel = 1e300;
    r.Error = std::nullopt;
    r.Instrument = "ZWO \"ASI\" 2600MM\\Pro";
    r.Object = "M 31 \xC3\xA9toile \xE2\x98\x85";  // é and a star sign
    r.Filter = std::string("L\n\t\x01", 4);         // control characters
    r.ExpTime = "300.0";
    r.DateObs = "2024-01-02T03:04:05.678";
    r.PierSide = "";
    r.Altitude = nan;
    r.Airmass = inf;
    r.ImageType = "Light Frame";
    r.Width = 6248;
    r.Height = 4176;
    r.BitDepth = -32;
    r.Verdict = "bad";
    r.Reasons = {"Trailed stars.", "Soft: 4.1 px"};
    r.Warnings = {"Cloud glow - not checked"};
    r.FwhmRatio = 1.05;
    r.HaloSpread = -inf;
    r.HaloRatio = 0.98;
    r.RigFwhmRatio = 1.11;
    r.StarRatio = 0.5;
    r.CloudGlow = 0.004;
    r.Transparency = 0.912;
    r.TransparencyLoss = 0.088;
    r.SkyRatio = 1.2;
    r.SessionSize = 57;
    r.SessionUnchecked = true;
    r.CloudUnchecked = true;
    r.BackgroundNoise = 12.345678901234567;
    r.CnnBadFraction = 0.25;
    r.CnnMeanBadProb = 0.333;
    r.CnnPatches = 200;
    r.CnnVerdict = "good";
    r.CnnModel = "v7";
    r.CnnStretch = 2;
    return r;
}

inline void SetMtime(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanoseconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                               {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes `size` bytes at `path` and sets its last-write time to the given Unix time.
inline void WriteFrame(const std::filesystem::path& path, std::size_t size, std::int64_t seconds,
                       std::int64_t nanoseconds = 0) {
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, std::string(size, 'F'));
    SetMtime(path, seconds, nanoseconds);
}

// Both NaN, or the same bits (so -0.0 differs from 0.0).
inline bool SameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

inline bool SameDouble(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || SameDouble(*a, *b);
}

}  // namespace qm::test
