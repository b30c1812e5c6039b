/*
 * Lets a test wait on its own thread for asynchronous work, and gives that work frames to read.
 * SpinUntil alternates between testing a condition and pumping Qt events, so callbacks posted to
 * this thread run inside the wait; SpinFor is built on it. WriteFrame joins 80-character header
 * cards and generated pixels, each part padded to whole 2880-byte blocks. The pixels follow from
 * the FrameSpec alone, so equal specs give equal frames.
 */
#pragma once
// Helpers of the scan machinery's tests: a Qt event loop to deliver callbacks, and a tiny FITS
// writer for synthetic frames (float32 pixels, Gaussian stars on a noisy sky).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "tests/workflow/WorkflowTestSupport.h"

namespace qm::test {


// Runs the event loop until `done` holds; false after `timeoutMs`.
template <class Pred>
bool SpinUntil(Pred done, int timeoutMs = 30000) {
    App();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0. The clock is read only between event passes, so a slow handler can make the
    // wait overrun.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void SpinFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps SpinUntil's own deadline behind `until`, so that the condition ends
    // the wait.
    SpinUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

struct FrameSpec {
    std::string ImageType = "Light Frame";
    std::string Object = "M31";
    int Width = 160;
    int Height = 120;
    int Stars = 12;
    std::uint32_t Seed = 1;
};

// Pads the key to 8 characters and the card to 80. resize also cuts, so a value keeps at most 70
// characters.
inline std::string Card(const std::string& key, const std::string& value) {
    std::string card = key;
    card.resize(8, ' ');
    card += "= " + value;
    card.resize(80, ' ');
    return card;
}
inline std::string Text(const std::string& s) { return "'" + s + "'"; }

// A float32 FITS frame; `truncate` leaves out the data unit (a damaged file).
inline void WriteFrame(const std::filesystem::path& path, const FrameSpec& frame, bool truncate = false) {
    std::string header;
    header += Card("SIMPLE", "T");
    header += Card("BITPIX", "-32");
    header += Card("NAXIS", "2");
    header += Card("NAXIS1", std::to_string(frame.Width));
    header += Card("NAXIS2", std::to_string(frame.Height));
    header += Card("IMAGETYP", Text(frame.ImageType));
    header += Card("OBJECT", Text(frame.Object));
    header += Card("FILTER", Text("L"));
    header += Card("EXPTIME", "120.");
    header += Card("INSTRUME", Text("TestCam"));
    header += Card("DATE-OBS", Text("2024-01-10T22:00:00"));
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    // Rounds up to a whole block: 11 cards and END make 960 bytes, which become 2880.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');

    std::vector<float> pixels(static_cast<std::size_t>(frame.Width) * frame.Height);
    std::uint32_t state = frame.Seed * 2654435761u + 12345u;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 up to, but not including, 1.
        return (state >> 8) / 16777216.0;
    };
    // Three draws less 1.5 lie between -1.5 and 1.5, so the sky stays within 970 to 1030.
    for (float& p : pixels) p = static_cast<float>(1000.0 + 20.0 * (uniform() + uniform() + uniform() - 1.5));
    for (int s = 0; s < frame.Stars; ++s) {
        // Centres stay 12 pixels from the edges, so the 8-pixel window around them fits: at width
        // 160 they run from 12 to 148.
        const double cx = 12 + uniform() * (frame.Width - 24), cy = 12 + uniform() * (frame.Height - 24);
        const double amp = 3000 + 8000 * uniform(), sigma = 1.6;
        for (int y = static_cast<int>(cy) - 8; y <= static_cast<int>(cy) + 8; ++y)
            for (int x = static_cast<int>(cx) - 8; x <= static_cast<int>(cx) + 8; ++x) {
                if (x < 0 || y < 0 || x >= frame.Width || y >= frame.Height) continue;  // tiny frames
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                pixels[static_cast<std::size_t>(y) * frame.Width + x] +=
                    static_cast<float>(amp * std::exp(-r2 / (2 * sigma * sigma)));
            }
    }
    std::string data(pixels.size() * 4, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &pixels[i], 4);
        // FITS wants the most significant byte first: 1000.0f is 0x447A0000 and is written as 44
        // 7A 00 00.
        for (int b = 0; b < 4; ++b) data[i * 4 + b] = static_cast<char>((bits >> (24 - 8 * b)) & 0xFF);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    std::ofstream out(path, std::ios::binary);
    out << header;
    if (!truncate) out << data;
}

// `count` light frames "light_100.fits", "light_101.fits"… of one size, each with its own sky and
// star count.
inline void WriteLightFrames(const std::filesystem::path& folder, int count, int width = 160, int height = 120) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        FrameSpec frame;
        frame.Seed = static_cast<std::uint32_t>(i + 1);
        // Gives 8, 11, 14, 17 and 20 stars, then starts again at 8 with the sixth frame.
        frame.Stars = 8 + 3 * (i % 5);
        frame.Width = width;
        frame.Height = height;
        WriteFrame(folder / ("light_" + std::to_string(100 + i) + ".fits"), frame);
    }
}

}  // namespace qm::test
