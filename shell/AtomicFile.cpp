/*
 * Replaces a file so that its name leads to either the old bytes or the complete new ones, and
 * reads regular files up to a byte cap. New bytes go to a temporary beside the target, are
 * flushed, then renamed over it; a failure up to the rename removes the temporary. A process
 * killed in between leaves one behind, which the cleanup recognises by the same mark and suffix
 * length.
 */
#include "shell/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace fs = std::filesystem;

namespace qm {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than asked: if 4,096 of 10,000 go out, the next pass offers
        // the remaining 5,904.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A save writes "<name>.tmp-" and six random characters beside the file, then renames it.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::string_view kTempPattern = "XXXXXX";

// A bare name such as "app.json" has an empty parent path, which cannot be opened as a folder.
fs::path FolderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
    const fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    std::string temp = path;
    temp.append(kTempMark).append(kTempPattern);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // The flush must precede the rename, or a crash could leave the target's name on incomplete
    // data. mkstemp creates the file for its owner only, hence the explicit mode.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const std::string dir = FolderOf(target).string();
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Must not run during a save to the same path, whose live temporary matches too.
void RemoveLeftoverTemporaries(const std::string& path) {
    const fs::path target(path);
    const std::string prefix = target.filename().string().append(kTempMark);
    const fs::path dir = FolderOf(target);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // For "app.json" a match has 13 + 6 = 19 characters; "app.json.unreadable" is as long but
        // fails the prefix test.
        if (name.size() != prefix.size() + kTempPattern.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
    }
}

// `bytes` changes only when the outcome is Read.
ReadOutcome ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    // O_NONBLOCK: opening a pipe with no writer or a device returns at once; the type is then
    // checked on what was opened, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ReadOutcome::Failed;
    if (!S_ISREG(st.st_mode)) return ReadOutcome::NotAFile;
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return ReadOutcome::TooLarge;
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // The file may grow while it is read: one byte past the cap tells.
    for (;;) {
        if (done == text.size()) {
            if (text.size() > maxBytes) return ReadOutcome::TooLarge;
            // A full buffer needs room for the read that finds the end: a 10,000-byte file gets
            // 20,000 under a large cap, then shrinks back.
            text.resize(std::min<std::size_t>(maxBytes + 1, std::max<std::size_t>(text.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > maxBytes) return ReadOutcome::TooLarge;
    text.resize(done);
    bytes = std::move(text);
    return ReadOutcome::Read;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    return ReadRegularFile(path, maxBytes, bytes) == ReadOutcome::Read;
}

}  // namespace qm
