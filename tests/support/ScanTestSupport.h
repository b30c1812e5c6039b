#pragma once
// Helpers of the scan machinery's tests: a Qt event loop to deliver callbacks, and a tiny FITS
// writer for synthetic frames (float32 pixels, Gaussian stars on a noisy sky).
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "tests/support/RowTestSupport.h"

namespace qm::test {


// Runs the event loop until `done` holds; false after `timeoutMs`.
template <class Pred>
bool SpinUntil(Pred done, int timeoutMs = 30000) {
    App();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
    SpinUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

// Holds a scan's reads in flight (ScanRequest::BeforeRead) so a test knows a read is under way
// instead of guessing how long one takes. Reads of paths `held` picks wait until Release, or until
// their run is cancelled when `untilCancelled`; the others pass. Shared with the hook, so a read
// still held when the test ends never touches a destroyed gate.
class ReadGate {
public:
    explicit ReadGate(std::function<bool(const std::string&)> held = {}, bool untilCancelled = false)
        : state_(std::make_shared<State>()) {
        state_->Held = held ? std::move(held) : [](const std::string&) { return true; };
        state_->UntilCancelled = untilCancelled;
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;
    ~ReadGate() { Release(); }

    std::function<void(const std::string&, std::stop_token)> Hook() const {
        return [state = state_](const std::string& path, std::stop_token stop) {
            std::unique_lock lock(state->M);
            ++state->Entered;
            if (!state->Held(path)) return;
            state->Arrived.push_back(path);
            if (state->UntilCancelled) state->Cv.wait(lock, stop, [&] { return state->Open; });
            else state->Cv.wait(lock, [&] { return state->Open; });
        };
    }
    // Lets every held read and every later one through.
    void Release() {
        {
            std::lock_guard lock(state_->M);
            state_->Open = true;
        }
        state_->Cv.notify_all();
    }
    // Reads that reached the gate, held or not.
    int Entered() const {
        std::lock_guard lock(state_->M);
        return state_->Entered;
    }
    // Paths whose read was held (or is held now), in order of arrival.
    std::vector<std::string> Arrived() const {
        std::lock_guard lock(state_->M);
        return state_->Arrived;
    }

private:
    struct State {
        std::mutex M;
        std::condition_variable_any Cv;
        std::function<bool(const std::string&)> Held;
        bool UntilCancelled = false;
        bool Open = false;
        int Entered = 0;
        std::vector<std::string> Arrived;
    };
    std::shared_ptr<State> state_;
};

struct FrameSpec {
    std::string ImageType = "Light Frame";
    std::string Object = "M31";
    int Width = 160;
    int Height = 120;
    int Stars = 12;
    std::uint32_t Seed = 1;
};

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
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');

    std::vector<float> pixels(static_cast<std::size_t>(frame.Width) * frame.Height);
    std::uint32_t state = frame.Seed * 2654435761u + 12345u;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    for (float& p : pixels) p = static_cast<float>(1000.0 + 20.0 * (uniform() + uniform() + uniform() - 1.5));
    for (int s = 0; s < frame.Stars; ++s) {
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
        frame.Stars = 8 + 3 * (i % 5);
        frame.Width = width;
        frame.Height = height;
        WriteFrame(folder / ("light_" + std::to_string(100 + i) + ".fits"), frame);
    }
}

}  // namespace qm::test
