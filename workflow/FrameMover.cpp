#include "workflow/FrameMover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Gives up after this many taken names rather than walking a folder forever.
constexpr int kMostSuffixes = 100000;

struct FdCloser {
    void operator()(int* fd) const {
        if (fd && *fd >= 0) ::close(*fd);
        delete fd;
    }
};
using Fd = std::unique_ptr<int, FdCloser>;
Fd MakeFd(int fd) { return Fd(new int(fd)); }

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Puts `from` at `to` only when nothing is there. 0, or the errno of the attempt; EINVAL means
// the file system offers no such rename and a hard link stood in (also 0 on success).
int PlaceNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    // Without RENAME_NOREPLACE a hard link gives the same guarantee: link() never replaces.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(to.c_str());
        return unlinkError;
    }
    return 0;
}

// Puts `from` at `to`, or at the first free "name_N.ext" beside it. The name taken; or no name and
// the errno of the first failure other than a taken name, 0 when every name was taken.
struct Placed {
    std::string Path;
    int Error = 0;
};
Placed PlaceAtFreeName(const std::string& from, const std::string& to) {
    for (int n = 1; n <= kMostSuffixes; ++n) {
        const std::string candidate = n == 1 ? to : FrameMover::Suffixed(to, n);
        const int error = PlaceNoReplace(from, candidate);
        if (error == 0) return {candidate, 0};
        if (error != EEXIST) return {std::string(), error};
    }
    return {};
}

void SyncFolder(const std::string& folder) {
    Fd dir = MakeFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (*dir >= 0) ::fsync(*dir);
}

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

FrameMover::Outcome Failed(const std::string& message) { return {std::string(), message}; }

// The copy-then-delete move between file systems.
FrameMover::Outcome MoveAcross(const std::string& from, const std::string& to) {
    Fd source = MakeFd(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (*source < 0) return Failed(ErrorText(errno));
    struct stat sourceStat {};
    if (::fstat(*source, &sourceStat) != 0) return Failed(ErrorText(errno));
    if (!S_ISREG(sourceStat.st_mode)) return Failed(ErrorText(EINVAL));

    const std::string folder = FolderOf(to);
    const std::string name = fs::path(to).filename().string();
    // Hidden and without a frame extension, so neither a scan nor the picker ever lists it.
    std::string pattern = folder + "/." + name + ".part-XXXXXX";
    std::vector<char> tempName(pattern.begin(), pattern.end());
    tempName.push_back('\0');
    Fd temp = MakeFd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (*temp < 0) return Failed(ErrorText(errno));
    const std::string tempPath(tempName.data());
    bool tempPlaced = false;
    struct TempGuard {
        const std::string& Path;
        const bool& Placed;
        ~TempGuard() {
            if (!Placed) ::unlink(Path.c_str());
        }
    } guard{tempPath, tempPlaced};

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(*source, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(ErrorText(errno));
        }
        if (n == 0) break;
        if (!WriteAll(*temp, buffer.data(), static_cast<std::size_t>(n))) return Failed(ErrorText(errno));
    }
    if (::fsync(*temp) != 0) return Failed(ErrorText(errno));
    struct stat copyStat {};
    if (::fstat(*temp, &copyStat) != 0) return Failed(ErrorText(errno));
    if (copyStat.st_size != sourceStat.st_size)
        return Failed("the copy holds " + std::to_string(copyStat.st_size) + " bytes, the frame " +
                      std::to_string(sourceStat.st_size));
    ::fchmod(*temp, sourceStat.st_mode & 07777);
    // The same modification time keeps the scan cache's identity of the frame.
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (::futimens(*temp, times) != 0) return Failed(ErrorText(errno));
    int* tempFd = temp.release();
    const int closed = ::close(*tempFd);
    delete tempFd;
    if (closed != 0) return Failed(ErrorText(errno));

    const Placed placed = PlaceAtFreeName(tempPath, to);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + folder);
    const std::string& placedAt = placed.Path;
    tempPlaced = true;
    SyncFolder(folder);

    if (::unlink(from.c_str()) != 0) {
        // The frame cannot leave its folder: take the copy back, so there is one file, not two.
        const int error = errno;
        ::unlink(placedAt.c_str());
        return Failed(ErrorText(error));
    }
    return {placedAt, std::string()};
}

}  // namespace

bool FrameMover::Exists(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Anything but "no such entry" (no permission to look, say) counts as taken.
    return errno != ENOENT && errno != ENOTDIR;
}

std::string FrameMover::Suffixed(const std::string& path, int n) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return folder + stem + "_" + std::to_string(n) + extension;
}

std::string FrameMover::UniquePath(const std::string& path) {
    if (!Exists(path)) return path;
    for (int n = 2;; ++n) {
        std::string candidate = Suffixed(path, n);
        if (!Exists(candidate) || n >= kMostSuffixes) return candidate;
    }
}

FrameMover::Outcome FrameMover::Move(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Failed(ErrorText(errno));
    if (!S_ISREG(st.st_mode)) return Failed("not a regular file");
    std::error_code ec;
    fs::create_directories(FolderOf(to), ec);
    if (ec) return Failed(ec.message());

    const Placed placed = PlaceAtFreeName(from, to);
    if (placed.Error == EXDEV) return MoveAcross(from, to);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + FolderOf(to));
    return {placed.Path, std::string()};
}

}  // namespace qm
