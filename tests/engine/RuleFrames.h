#pragma once
// Frames and cultures shared by the judging tests.
#include <cstdio>
#include <memory>
#include <string>

#include "engine/Format.h"
#include "engine/FrameResult.h"
#include "engine/SessionRules.h"

namespace qm::test {

// Comma decimals, dot groups and a no-break space before the percent sign.
inline NumberCulture CommaCulture() {
    NumberCulture c;
    c.DecimalSeparator = ",";
    c.GroupSeparator = ".";
    c.PercentSpace = "\u00A0";
    return c;
}

// Comma decimals, no-break-space groups and the true minus sign.
inline NumberCulture MinusSignCulture() {
    NumberCulture c = CommaCulture();
    c.GroupSeparator = "\u00A0";
    c.NegativeSign = "\u2212";
    return c;
}

// A measured light frame of one session: camera "Cam", target "M31", filter "L", 300 s, the
// night of 2024-03-01 (evening times, so every way of finding the night agrees).
inline std::shared_ptr<FrameResult> Light(int minute = 0) {
    auto f = std::make_shared<FrameResult>();
    f->Measured = true;
    f->NStars = 100;
    f->UnsaturatedStars = 100;
    f->MedianFwhm = 3.0;
    f->PixelScale = 1.0;
    f->SkyLevel = 100.0;
    f->Instrument = "Cam";
    f->Object = "M31";
    f->Filter = "L";
    f->ExpTime = "300";
    char date[32];
    std::snprintf(date, sizeof date, "2024-03-01T%02d:%02d:00", 20 + minute / 60, minute % 60);
    f->DateObs = date;
    f->Altitude = 60.0;
    return f;
}

inline FrameList Session(int count) {
    FrameList frames;
    for (int i = 0; i < count; ++i) frames.push_back(Light(i));
    return frames;
}

}  // namespace qm::test
