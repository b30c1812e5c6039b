#include "workflow/FrameMover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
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

// The most bytes a file name may have in `folder`.
std::size_t NameMax(const std::string& folder) {
    errno = 0;
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : static_cast<std::size_t>(NAME_MAX);
}

// The mkostemp pattern of the copy's temporary name in `folder`: "." + the frame's name +
// ".part-XXXXXX", the name cut short (at a character's start) so that the whole fits the file
// system's limit whatever the frame's name is.
std::string TempName(const std::string& folder, const std::string& name) {
    static constexpr std::string_view kSuffix = ".part-XXXXXX";
    const std::size_t most = NameMax(folder);
    std::size_t keep = most > kSuffix.size() + 1 ? most - kSuffix.size() - 1 : 0;
    if (keep < name.size()) {
        // Never half a UTF-8 character: continuation bytes are 10xxxxxx.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    } else {
        keep = name.size();
    }
    return "." + name.substr(0, keep) + std::string(kSuffix);
}

// The text of the link at `path`; empty with errno set on failure.
std::string LinkTarget(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() >= (1u << 20)) {
            errno = ENAMETOOLONG;
            return std::string();
        }
        buffer.resize(buffer.size() * 4);
    }
}

// A frame that is a symbolic link moves as the link, never as the file it points to. A relative
// link would point elsewhere from its new folder, so its copy gets the same file's full path;
// an absolute one on the same file system is renamed like any frame.
FrameMover::Outcome MoveLink(const std::string& from, const std::string& to) {
    std::string target = LinkTarget(from);
    if (target.empty()) return Failed(ErrorText(errno != 0 ? errno : EINVAL));
    if (target.front() == '/') {
        const Placed placed = PlaceAtFreeName(from, to);
        if (placed.Error == 0 && !placed.Path.empty()) return {placed.Path, std::string()};
        if (placed.Error != EXDEV) {
            if (placed.Error != 0) return Failed(ErrorText(placed.Error));
            return Failed("no free file name left in " + FolderOf(to));
        }
    } else {
        std::error_code ec;
        const fs::path folder = fs::absolute(fs::path(FolderOf(from)), ec);
        if (ec) return Failed(ec.message());
        // Joined, not normalised: ".." after a folder link means what the kernel makes of it.
        target = (folder / target).string();
    }
    std::string placedAt;
    for (int n = 1; n <= kMostSuffixes && placedAt.empty(); ++n) {
        const std::string candidate = n == 1 ? to : FrameMover::Suffixed(to, n);
        // symlink() never replaces an entry.
        if (::symlink(target.c_str(), candidate.c_str()) == 0) placedAt = candidate;
        else if (errno != EEXIST) return Failed(ErrorText(errno));
    }
    if (placedAt.empty()) return Failed("no free file name left in " + FolderOf(to));
    SyncFolder(FolderOf(placedAt));
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(placedAt.c_str());
        return Failed(ErrorText(error));
    }
    return {placedAt, std::string()};
}

// The copy-then-delete move between file systems.
FrameMover::Outcome MoveAcross(const std::string& from, const std::string& to) {
    Fd source = MakeFd(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (*source < 0) return Failed(ErrorText(errno));
    struct stat sourceStat {};
    if (::fstat(*source, &sourceStat) != 0) return Failed(ErrorText(errno));
    if (!S_ISREG(sourceStat.st_mode)) return Failed(ErrorText(EINVAL));

    const std::string folder = FolderOf(to);
    // Hidden and without a frame extension, so neither a scan nor the picker ever lists it.
    std::string pattern = folder + "/" + TempName(folder, fs::path(to).filename().string());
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
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Failed("not a regular file");
    std::error_code ec;
    fs::create_directories(FolderOf(to), ec);
    if (ec) return Failed(ec.message());
    if (S_ISLNK(st.st_mode)) return MoveLink(from, to);

    const Placed placed = PlaceAtFreeName(from, to);
    if (placed.Error == EXDEV) return MoveAcross(from, to);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + FolderOf(to));
    return {placed.Path, std::string()};
}

}  // namespace qm
