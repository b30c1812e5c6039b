#pragma once
// A generated night of light frames on disk: small float FITS frames with stars and the header
// cards the night report reads (times, filters, pier sides, site, target, rig).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

using NightCards = std::vector<std::pair<std::string, std::string>>;

inline std::string NightCard(const std::string& key, const std::string& value) {
    std::string card = key;
    card.resize(8, ' ');
    card += "= " + value;
    card.resize(80, ' ');
    return card;
}

// A 160 x 120 frame; `softness` widens the stars.
inline void WriteNightFrame(const std::filesystem::path& path, const NightCards& cards, std::uint32_t seed, double softness = 1.6) {
    const int width = 160, height = 120;
    std::string header;
    header += NightCard("SIMPLE", "T");
    header += NightCard("BITPIX", "-32");
    header += NightCard("NAXIS", "2");
    header += NightCard("NAXIS1", std::to_string(width));
    header += NightCard("NAXIS2", std::to_string(height));
    for (const auto& [key, value] : cards) header += NightCard(key, value);
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');

    std::vector<float> pixels(static_cast<std::size_t>(width) * height);
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    for (float& p : pixels) p = static_cast<float>(1000.0 + 20.0 * (uniform() + uniform() + uniform() - 1.5));
    for (int s = 0; s < 30; ++s) {
        const double cx = 12 + uniform() * (width - 24), cy = 12 + uniform() * (height - 24);
        const double amp = 3000 + 8000 * uniform();
        for (int y = static_cast<int>(cy) - 9; y <= static_cast<int>(cy) + 9; ++y)
            for (int x = static_cast<int>(cx) - 9; x <= static_cast<int>(cx) + 9; ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                pixels[static_cast<std::size_t>(y) * width + x] += static_cast<float>(amp * std::exp(-r2 / (2 * softness * softness)));
            }
    }
    std::string data(pixels.size() * 4, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &pixels[i], 4);
        for (int b = 0; b < 4; ++b) data[i * 4 + b] = static_cast<char>((bits >> (24 - 8 * b)) & 0xFF);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    std::ofstream out(path, std::ios::binary);
    out << header << data;
}

// M42 on 2024-03-09/10 from 20:00 UTC, one 240 s frame every 5 minutes: `count` frames, the first
// half through L and on the east side, the rest through R on the west side (one meridian flip),
// local time two hours ahead of UTC; a site, a position and a rig with a pixel scale.
inline void WriteNight(const std::filesystem::path& folder, int count = 12) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const int minutes = 20 * 60 + 5 * i;
        auto clock = [&](int m) {
            char text[40];
            const int day = 9 + m / (24 * 60);
            m %= 24 * 60;
            std::snprintf(text, sizeof text, "'2024-03-%02dT%02d:%02d:00'", day, m / 60, m % 60);
            return std::string(text);
        };
        const bool east = i < count / 2;
        const NightCards cards = {
            {"IMAGETYP", "'Light Frame'"}, {"OBJECT", "'M42'"},          {"FILTER", east ? "'L'" : "'R'"},
            {"EXPTIME", "240."},           {"DATE-OBS", clock(minutes)}, {"DATE-LOC", clock(minutes + 120)},
            {"PIERSIDE", east ? "'East'" : "'West'"},
            {"RA", "83.82"},               {"DEC", "-5.39"},             {"SITELAT", "47.5"},
            {"SITELONG", "8.5"},           {"TELESCOP", "'Refractor 80'"}, {"INSTRUME", "'TestCam'"},
            {"FOCALLEN", "480."},          {"XPIXSZ", "3.76"},
        };
        // Frames 3 and 9 come out soft.
        WriteNightFrame(folder / ("M42_" + std::string(east ? "L" : "R") + "_" + std::to_string(1000 + i).substr(1) + ".fits"), cards,
                        static_cast<std::uint32_t>(i + 1), i == 3 || i == 9 ? 4.0 : 1.6);
    }
}

// A night at a site, dated as a camera there writes it: `count` 300 s frames of `target` from
// 19:00 on the site's wall clock, one every 40 minutes, with DATE-OBS (UTC), DATE-LOC (the wall
// clock) and SITELONG as asked; SITELAT, a position and a rig always.
struct NightSite {
    const char* Target;
    double Latitude, Longitude;  // degrees, east positive
    int Year, Month, Day;        // the evening
    int CivilMinutes;            // the wall clock against UTC
    bool DateObs = true, DateLoc = true, SiteLong = true;
};

inline void WriteSiteNight(const std::filesystem::path& folder, const NightSite& site, int count = 16) {
    std::filesystem::create_directories(folder);
    auto stamp = [&](int minutesAfterMidnight) {
        // Days from the evening's date; the month has room for the night in every use.
        const int day = site.Day + (minutesAfterMidnight < 0 ? -1 : minutesAfterMidnight / (24 * 60));
        const int m = ((minutesAfterMidnight % (24 * 60)) + 24 * 60) % (24 * 60);
        char text[40];
        std::snprintf(text, sizeof text, "'%04d-%02d-%02dT%02d:%02d:00'", site.Year, site.Month, day, m / 60, m % 60);
        return std::string(text);
    };
    auto number = [](double v) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2).ptr;
        return std::string(text, end);
    };
    for (int i = 0; i < count; ++i) {
        const int local = 19 * 60 + 40 * i;
        NightCards cards = {{"IMAGETYP", "'Light Frame'"}, {"OBJECT", std::string("'") + site.Target + "'"},
                            {"FILTER", i < count / 2 ? "'L'" : "'R'"}, {"EXPTIME", "300."}};
        if (site.DateObs) cards.emplace_back("DATE-OBS", stamp(local - site.CivilMinutes));
        if (site.DateLoc) cards.emplace_back("DATE-LOC", stamp(local));
        cards.emplace_back("SITELAT", number(site.Latitude));
        if (site.SiteLong) cards.emplace_back("SITELONG", number(site.Longitude));
        for (const auto& card : NightCards{{"RA", "85.42"}, {"DEC", "-1.90"}, {"TELESCOP", "'Refractor 80'"},
                                           {"INSTRUME", "'TestCam'"}, {"FOCALLEN", "480."}, {"XPIXSZ", "3.76"}})
            cards.push_back(card);
        WriteNightFrame(folder / (std::string(site.Target) + "_" + std::to_string(1000 + i).substr(1) + ".fits"), cards,
                        static_cast<std::uint32_t>(i + 7), i == 5 ? 4.0 : 1.6);
    }
}

}  // namespace qm::test
