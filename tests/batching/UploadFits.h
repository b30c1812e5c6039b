/*
 * Writes a synthetic FITS light frame: a header of 80-character cards, then 16-bit pixels with the
 * high byte first, both padded to 2880-byte blocks. WriteUploadLight takes its adjustable values
 * from UploadLight, formats them through Card and Quoted, and draws sky and stars from a small
 * generator seeded by the index. The same index and settings therefore give the same pixels on
 * each run.
 */
#pragma once
// Small 16-bit light frames on disk with the header cards an upload reads (target, rig, site,
// pointing, time), for the tests that scan a real folder before uploading it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm::test {

struct UploadLight {
    std::string Target = "M31";
    std::string Site = "Backyard";
    std::string Lat = "48.2";
    std::string Lon = "16.37";
    std::string Night = "2024-10-05";  // DATE-OBS day; the frames follow each other from 21:10
    int Width = 160, Height = 120;     // px
    int Stars = 12;
};

namespace upload_fits {

// The name fills 8 columns, "= " takes 2 and the value gets the remaining 70. The resize calls
// also cut, so longer names or values lose their tail.
inline std::string Card(const std::string& key, const std::string& value) {
    std::string card = key;
    card.resize(8, ' ');
    card += "= " + value;
    card.resize(80, ' ');
    return card;
}
inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace upload_fits

// A frame of Gaussian stars on a noisy sky; `index` seeds the stars and sets the minute of DATE-OBS.
inline void WriteUploadLight(const std::filesystem::path& path, int index, const UploadLight& light = {}) {
    using upload_fits::Card;
    using upload_fits::Quoted;
    const int width = light.Width, height = light.Height;
    std::string h;
    h += Card("SIMPLE", "T");
    h += Card("BITPIX", "16");
    h += Card("NAXIS", "2");
    h += Card("NAXIS1", std::to_string(width));
    h += Card("NAXIS2", std::to_string(height));
    // Stored samples are signed, and a reader adds BZERO to get the real value. The subtraction of
    // 32768 in the pixel loop must stay in step with this card.
    h += Card("BZERO", "32768");
    h += Card("BSCALE", "1");
    h += Card("IMAGETYP", Quoted("Light Frame"));
    h += Card("OBJECT", Quoted(light.Target));
    h += Card("FILTER", Quoted("L"));
    h += Card("EXPTIME", "120.");
    h += Card("INSTRUME", Quoted("ASI2600MM"));
    h += Card("TELESCOP", Quoted("Esprit 100"));
    h += Card("FOCALLEN", "550.");
    h += Card("XPIXSZ", "3.76");
    h += Card("OBSERVAT", Quoted(light.Site));
    h += Card("SITELAT", light.Lat);
    h += Card("SITELONG", light.Lon);
    h += Card("RA", "10.6847");
    h += Card("DEC", "41.269");
    // Index 0 gives 21:10 and index 49 gives 21:59; beyond that the minute is no longer valid.
    h += Card("DATE-OBS", Quoted(light.Night + "T21:" + std::to_string(10 + index) + ":00"));
    std::string end = "END";
    end.resize(80, ' ');
    h += end;
    // Rounds up to whole blocks: 22 cards are 1760 bytes, which become 2880.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    std::vector<double> pixels(static_cast<std::size_t>(width) * height);
    std::uint32_t state = static_cast<std::uint32_t>(index + 1) * 2654435761u + 12345u;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits and divides the other 24 by 2^24, giving a value from 0 up to but
        // not including 1.
        return (state >> 8) / 16777216.0;
    };
    // Three uniform draws minus 1.5 centre on zero, so the sky stays within 30 of 1000.
    for (double& p : pixels) p = 1000.0 + 20.0 * (uniform() + uniform() + uniform() - 1.5);
    for (int s = 0; s < light.Stars; ++s) {
        // Centres keep 12 px from the borders and the stamp below reaches 8 px, so the writes stay
        // inside the frame without a bounds check. This needs frames larger than the 24 px of
        // margin.
        const double cx = 12 + uniform() * (width - 24), cy = 12 + uniform() * (height - 24), amp = 3000 + 8000 * uniform();
        for (int y = int(cy) - 8; y <= int(cy) + 8; ++y)
            for (int x = int(cx) - 8; x <= int(cx) + 8; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] += amp * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * 1.6 * 1.6));
    }
    std::string data;
    for (double p : pixels) {
        const int v = std::clamp(static_cast<int>(std::lround(p)), 0, 65535) - 32768;
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        data += static_cast<char>(u >> 8);
        data += static_cast<char>(u & 0xFF);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    std::ofstream(path, std::ios::binary) << h << data;
}

}  // namespace qm::test
