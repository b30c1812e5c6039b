// FitsReader on a camera-sized frame: 6000 x 4000 16-bit with BZERO 32768, plain, Bayer and
// RICE_1 (made by fpack when it is installed). The frames are written once into a temp folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/FitsReader.h"

// POSIX leaves this declaration to the program. It must stay outside the unnamed namespace to
// refer to the C library's variable.
extern char** environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A FITS header is a run of 80-character cards without separators, so a card of another length
// would shift those after it. Longer text is cut.
std::string Card(const std::string& text) {
    std::string card = text;
    card.resize(80, ' ');
    return card;
}

// Sky of about 1000 ADU with noise, stored as signed 16-bit under BZERO 32768.
void WriteFrame(const std::filesystem::path& path, bool bayer) {
    std::string header = Card("SIMPLE  =                    T") + Card("BITPIX  =                   16") +
                         Card("NAXIS   =                    2") + Card("NAXIS1  = " + std::to_string(kWidth)) +
                         Card("NAXIS2  = " + std::to_string(kHeight)) + Card("BZERO   =                32768") +
                         Card("BSCALE  =                    1");
    // The pixel data is the same either way, so this card is the only difference between the two
    // files.
    if (bayer) header += Card("BAYERPAT= 'RGGB'");
    header += Card("END");
    // FITS headers fill whole 2880-byte blocks, padded with spaces. The eight plain cards take 640
    // bytes and grow to 2880.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');

    std::vector<char> data(static_cast<std::size_t>(kWidth) * kHeight * 2);
    // Xorshift needs a non-zero start, as zero would stay zero. The constant makes each run write
    // the same pixels.
    std::uint64_t state = 88172645463325252ull;
    for (std::size_t i = 0; i < data.size(); i += 2) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Sum of four uniform bytes: a rough bell of spread ~ 20 around 1000.
        const int noise = static_cast<int>((state & 0xFF) + ((state >> 8) & 0xFF) + ((state >> 16) & 0xFF) +
                                           ((state >> 24) & 0xFF)) / 6 - 85;
        // Noise lies in -85..85, so stored values run from -31853 to -31683 and fit 16 bits.
        const int stored = 1000 + noise - 32768;
        // FITS is big-endian, so the high byte goes first: a pixel of 1000 is stored as -31768,
        // bytes 83 E8.
        data[i] = static_cast<char>((stored >> 8) & 0xFF);
        data[i + 1] = static_cast<char>(stored & 0xFF);
    }
    // Data is padded with zeros to whole blocks too: 48,000,000 bytes become 48,000,960.
    data.resize((data.size() + 2879) / 2880 * 2880, 0);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Takes the strings by value because the spawn call wants writable char pointers. They point into
// argv, which outlives the child's start.
bool RunQuietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's output and errors to /dev/null, keeping them out of the benchmark report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Waits for the child, so its output file is finished before anyone reads it.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Owns the temp folder and its files. They are written on the first Get, which the benchmarks call
// before their timed loops, and removed at normal exit.
class Frames {
public:
    static const Frames& Get() {
        static const Frames frames;
        return frames;
    }
    std::string Plain, Bayer, Rice;  // Rice empty when fpack is missing

    ~Frames() {
        std::error_code ec;
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::filesystem::remove_all(dir_, ec);
    }

private:
    Frames() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name only
        // after this call.
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        Plain = (dir_ / "plain.fits").string();
        Bayer = (dir_ / "bayer.fits").string();
        WriteFrame(Plain, false);
        WriteFrame(Bayer, true);
        const std::string rice = (dir_ / "rice.fits").string();
        // Compresses the plain file, which must already be written. Rice stays empty if the tool
        // fails as well as when it is missing.
        if (RunQuietly({"fpack", "-r", "-O", rice, Plain})) Rice = rice;
    }
    std::filesystem::path dir_;
};

// A new image for each read, so the cost of allocating and freeing the pixel buffer is included.
void ReadFresh(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        qm::FitsImage image = qm::FitsReader::Read(path);
        benchmark::DoNotOptimize(image.Pixels.data());
    }
}

void ReadReused(benchmark::State& state, const std::string& path) {
    qm::FitsImage image;
    // An untimed first read, so the loop starts with an image that has already held this frame.
    qm::FitsReader::Read(path, image);
    for (auto _ : state) {
        qm::FitsReader::Read(path, image);
        benchmark::DoNotOptimize(image.Pixels.data());
    }
}

void BM_FitsRead_Plain_Fresh(benchmark::State& state) { ReadFresh(state, Frames::Get().Plain); }
void BM_FitsRead_Plain_Reused(benchmark::State& state) { ReadReused(state, Frames::Get().Plain); }
void BM_FitsRead_Bayer_Reused(benchmark::State& state) { ReadReused(state, Frames::Get().Bayer); }

void BM_FitsRead_Rice_Fresh(benchmark::State& state) {
    if (Frames::Get().Rice.empty()) {
        state.SkipWithError("fpack is not installed: no RICE_1 frame to read");
        // SkipWithError does not leave the function, so the return is needed.
        return;
    }
    ReadFresh(state, Frames::Get().Rice);
}

void BM_FitsRead_Rice_Reused(benchmark::State& state) {
    if (Frames::Get().Rice.empty()) {
        state.SkipWithError("fpack is not installed: no RICE_1 frame to read");
        return;
    }
    ReadReused(state, Frames::Get().Rice);
}

// Wall-clock time also covers waiting for the disk, which CPU time would miss.
BENCHMARK(BM_FitsRead_Plain_Fresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitsRead_Plain_Reused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitsRead_Bayer_Reused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitsRead_Rice_Fresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitsRead_Rice_Reused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
