// libFuzzer target for the FITS reader: every input is served as a frame file and read in
// every way the scan reads one; the only acceptable outcome besides success is an engine error.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/EngineError.h"
#include "engine/FitsReader.h"

namespace {

// One in-memory file per fuzzing process, reached through its /proc path like any frame.
const std::string& FramePath(int& fd) {
    static int file = memfd_create("fits-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (file < 0) std::abort();
    fd = file;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = -1;
    const std::string& path = FramePath(fd);
    if (ftruncate(fd, 0) != 0) std::abort();
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    // Reused across inputs, as the scan workers do.
    static qm::FitsImage image;
    try {
        qm::FitsReader::Read(path, image);
        const std::size_t expected = static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
        if (image.Pixels.size() != expected) std::abort();
    } catch (const qm::EngineError&) {
    }
    try {
        qm::FitsReader::ReadHeaderOnly(path);
    } catch (const qm::EngineError&) {
    }
    try {
        qm::FitsReader::PeekPixelCount(path);
    } catch (const qm::EngineError&) {
    }
    try {
        qm::FitsReader::PeekFootprint(path);
    } catch (const qm::EngineError&) {
    }

    // The RICE_1 decoder straight on the bytes: pixel size and block size from the first two.
    if (size >= 2) {
        static const int kBytesPerPixel[] = {1, 2, 4};
        const int bytesPerPixel = kBytesPerPixel[data[0] % 3];
        const int blockSize = 1 + data[1] % 32;
        std::vector<std::int32_t> out(std::min<std::size_t>(4096, size * 8));
        try {
            qm::FitsReader::RiceDecode(data + 2, size - 2, out.data(), static_cast<std::int64_t>(out.size()),
                                       blockSize, bytesPerPixel);
        } catch (const qm::EngineError&) {
        }
    }
    return 0;
}
