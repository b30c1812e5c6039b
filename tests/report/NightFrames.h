#pragma once
// A generated night of light frames on disk: small float FITS frames with stars and the header
// cards the night report reads (times, filters, pier sides, site, target, rig).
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

}  // namespace qm::test
