#pragma once
// What the window benchmarks share: the process's resident memory and synthetic frame rows.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/FrameResult.h"

namespace qm::bench {

// VmRSS of this process, in MB.
inline double ResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// A measured light frame of one night whose trailing, FWHM and star count spread over the rows.
inline std::shared_ptr<FrameResult> SyntheticFrame(int i) {
    auto r = std::make_shared<FrameResult>();
    char name[64];
    std::snprintf(name, sizeof name, "/bench/night/light_%06d.fits", i);
    r->Path = name;
    r->ImageType = "Light";
    r->Object = "M31";
    r->Filter = "L";
    r->ExpTime = "120";
    r->Instrument = "Cam";
    r->DateObs = "2024-01-10T22:00:00";
    r->Measured = true;
    r->NStars = 50 + (i * 37) % 200;
    r->MedianFwhm = 2 + (i * 13 % 100) / 50.0;
    r->CoherentEllip = (i * 7919 % 1000) / 2000.0;
    r->PixelScale = 1.0;
    r->Altitude = 60;
    return r;
}

}  // namespace qm::bench
