#include "workflow/FrameMover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace qm {

namespace {

// Gives up after this many taken names rather than walking a folder forever.
constexpr int kMostSuffixes = 100000;

// The end of a copy's temporary name: mkostemp puts six letters or digits for the X's.
constexpr std::string_view kPartPattern = ".part-XXXXXX";
constexpr std::size_t kPartRandom = 6;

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

// A move's placement found the source's name holding another file than the one it was putting
// in place: both were kept. Never an errno.
constexpr int kSourceChanged = -1;

// The errno of a call a file system refuses outright (as opposed to a failure of this call).
bool Refused(int error) { return error == EINVAL || error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// The entry at `path`, links not followed; none when there is none.
std::optional<struct stat> EntryAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The same file, of the same size and modification time: what a frame's identity is made of.
bool Unchanged(const struct stat& now, const struct stat& before) {
    return SameFile(now, before) && now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

// Where neither RENAME_NOREPLACE nor hard links are offered: the name is taken by creating an
// empty file there exclusively, which `from` is then renamed over. Another program may replace
// that empty file between the two steps; it is checked to be ours (same file, still empty) right
// before the rename, which leaves that only the width of one call.
int PlaceOverOwnFile(const FrameMover::System& system, const std::string& from, const std::string& to) {
    Fd own = MakeFd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (*own < 0) return errno;
    struct stat mine {};
    const bool known = ::fstat(*own, &mine) == 0;
    // Closed before the rename: network shares refuse to rename over a file still open.
    own.reset();
    const auto stillOurs = [&] {
        const std::optional<struct stat> now = EntryAt(to);
        return known && now && S_ISREG(now->st_mode) && SameFile(*now, mine) && now->st_size == 0;
    };
    if (!stillOurs()) return EEXIST;  // someone else's now: left alone, the next name is tried
    if (const int error = system.Rename(from, to, 0); error != 0) {
        if (stillOurs()) ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// Puts `from` at `to` only when nothing is there. 0, or the errno of the attempt, or
// kSourceChanged when a hard link put it there and `from` no longer held that file after.
int PlaceNoReplace(const FrameMover::System& system, const std::string& from, const std::string& to) {
    const int error = system.Rename(from, to, RENAME_NOREPLACE);
    if (error == 0 || !Refused(error)) return error;
    // Without RENAME_NOREPLACE a hard link gives the same guarantee: link() never replaces.
    const std::optional<struct stat> before = EntryAt(from);
    const int linkError = system.Link(from, to);
    if (linkError != 0) return Refused(linkError) || linkError == EMLINK ? PlaceOverOwnFile(system, from, to) : linkError;
    // The name goes only while it still holds the file just linked: one put there meanwhile stays.
    // Some FUSE file systems (sshfs, say) number each name of a file apart; there the name still
    // holding the file it held before, of the linked file's size and time, is the same file.
    const std::optional<struct stat> placed = EntryAt(to);
    const std::optional<struct stat> source = EntryAt(from);
    const bool same = placed && source &&
                      (SameFile(*placed, *source) || (before && SameFile(*source, *before) && placed->st_size == source->st_size &&
                                                      placed->st_mtim.tv_sec == source->st_mtim.tv_sec &&
                                                      placed->st_mtim.tv_nsec == source->st_mtim.tv_nsec));
    if (!same) return kSourceChanged;
    if (::unlink(from.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(to.c_str());
        return unlinkError;
    }
    return 0;
}

FrameMover::Outcome Failed(const std::string& message) { return {std::string(), message}; }

// The most bytes a file name may have in `folder`.
std::size_t NameMax(const std::string& folder) {
    errno = 0;
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : static_cast<std::size_t>(NAME_MAX);
}

// The first `keep` bytes of `text`, fewer rather than half a UTF-8 character (continuation bytes
// are 10xxxxxx).
std::string CutAtCharacter(const std::string& text, std::size_t keep) {
    if (keep >= text.size()) return text;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

// A hidden name in `folder` for a file or link on its way in: "." + the frame's name + `suffix`,
// the name cut short so that the whole fits the file system's limit whatever the frame's name.
std::string TempName(const std::string& folder, const std::string& name, std::string_view suffix) {
    const std::size_t most = NameMax(folder);
    return "." + CutAtCharacter(name, most > suffix.size() + 1 ? most - suffix.size() - 1 : 0) + std::string(suffix);
}

// The name taken (also with kSourceChanged: where the file lies now); or no name and the errno of
// the first failure other than a taken name, 0 when every name was taken.
struct Placed {
    std::string Path;
    int Error = 0;
};
// Tries `put` (0 or an errno) at `to`, then at each "name_N.ext" beside it, until one is free.
template <typename Put>
Placed PlaceAtFree(const std::string& to, Put put) {
    const std::size_t most = NameMax(FolderOf(to));
    for (int n = 1; n <= kMostSuffixes; ++n) {
        const std::string candidate = FrameMover::Suffixed(to, n, most);
        const int error = put(candidate);
        if (error == 0 || error == kSourceChanged) return {candidate, error};
        if (error != EEXIST) return {std::string(), error};
    }
    return {};
}

// Puts `from` at `to`, or at the first free "name_N.ext" beside it.
Placed PlaceAtFreeName(const FrameMover::System& system, const std::string& from, const std::string& to) {
    return PlaceAtFree(to, [&](const std::string& candidate) { return PlaceNoReplace(system, from, candidate); });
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

// The file `path` leads to, every link on the way followed; none when it leads nowhere.
std::optional<std::string> Resolve(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real.string();
}

// Makes a link saying `text` at `to`, or at the first free "name_N.ext" beside it; symlink()
// never replaces an entry.
Placed PlaceLink(const std::string& text, const std::string& to) {
    return PlaceAtFree(to, [&](const std::string& candidate) { return ::symlink(text.c_str(), candidate.c_str()) == 0 ? 0 : errno; });
}

// A frame that is a symbolic link moves as the link, never as the file it points to: the link
// at `from`, which said `before`, goes; one saying `text` takes its place at `to`. A link that
// already says `text` (an absolute path) is renamed like any frame where it can be.
FrameMover::Outcome MoveLinkTo(const FrameMover::System& system, const std::string& from, const std::string& to,
                               const std::string& before, const std::string& text) {
    if (text == before) {
        const Placed placed = PlaceAtFreeName(system, from, to);
        if (placed.Error == 0 && !placed.Path.empty()) return {placed.Path, std::string()};
        if (placed.Error == kSourceChanged)
            return Failed("another entry took its name during the move; both were kept, the link at " + placed.Path);
        if (placed.Error != EXDEV) {
            if (placed.Error != 0) return Failed(ErrorText(placed.Error));
            return Failed("no free file name left in " + FolderOf(to));
        }
    }
    const Placed placed = PlaceLink(text, to);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + FolderOf(to));
    SyncFolder(FolderOf(placed.Path));
    // The old name goes only while it is still the link read: a file put there meanwhile stays.
    const std::optional<struct stat> now = EntryAt(from);
    errno = 0;
    if (!now || !S_ISLNK(now->st_mode) || LinkTarget(from) != before) {
        ::unlink(placed.Path.c_str());
        return Failed("it was replaced during the move and stays where it is");
    }
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(placed.Path.c_str());
        return Failed(ErrorText(error));
    }
    return {placed.Path, std::string()};
}

// A link that leads nowhere keeps saying what it said: an absolute one as it is, a relative one
// joined to its folder's full path, so that it means the same from its new folder.
FrameMover::Outcome MoveDanglingLink(const FrameMover::System& system, const std::string& from, const std::string& to,
                                     const std::string& text) {
    if (text.front() == '/') return MoveLinkTo(system, from, to, text, text);
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(FolderOf(from)), ec);
    if (ec) return Failed(ec.message());
    // Joined, not normalised: ".." after a folder link means what the kernel makes of it.
    return MoveLinkTo(system, from, to, text, (folder / text).string());
}

// Points the link at `path`, which said `before`, at `text` instead. The new link is made beside
// it and swapped in with one exchange, so the name is never missing; should the entry swapped
// out no longer be the link read before (someone changed it meanwhile), it is swapped back.
// Where the exchange is refused, the new link is renamed over the old one once that is seen to
// still say `before`.
std::string Repoint(const FrameMover::System& system, const std::string& path, const std::string& before,
                    const std::string& text) {
    const std::string folder = FolderOf(path);
    const std::string name = fs::path(path).filename().string();
    std::string temp;
    for (int n = 0; n < kMostSuffixes && temp.empty(); ++n) {
        const std::string candidate =
            folder + "/" + TempName(folder, name, ".relink-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        if (::symlink(text.c_str(), candidate.c_str()) == 0) temp = candidate;
        else if (errno != EEXIST) return ErrorText(errno);
    }
    if (temp.empty()) return "no free file name left in " + folder;
    if (const int error = system.Rename(temp, path, RENAME_EXCHANGE); error != 0) {
        if (!Refused(error)) {
            ::unlink(temp.c_str());
            return ErrorText(error);
        }
        const std::optional<struct stat> now = EntryAt(path);
        errno = 0;
        if (!now || !S_ISLNK(now->st_mode) || LinkTarget(path) != before) {
            ::unlink(temp.c_str());
            return "it was changed meanwhile";
        }
        if (const int renameError = system.Rename(temp, path, 0); renameError != 0) {
            ::unlink(temp.c_str());
            return ErrorText(renameError);
        }
        SyncFolder(folder);
        return std::string();
    }
    std::string problem;
    if (LinkTarget(temp) != before) {
        // Whatever is there now is someone's: it goes back, and only our own link is removed.
        if (system.Rename(temp, path, RENAME_EXCHANGE) != 0) return "it was changed meanwhile and now lies at " + temp;
        problem = "it was changed meanwhile";
    }
    ::unlink(temp.c_str());
    SyncFolder(folder);
    return problem;
}

// The file systems that offer no locks say so with one of these; a copy there is written
// unlocked, and a sweep there leaves every temporary file alone.
bool LocksRefused(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// The copy's temporary file in `folder`, created exclusively and locked for as long as it is
// open: a sweep takes a file whose lock it can take for one a killed move left.
struct Temporary {
    Fd File = MakeFd(-1);
    std::string Path;
    int Error = 0;
};
Temporary CreateTemporary(const std::string& folder, const std::string& name) {
    // Hidden and without a frame extension, so neither a scan nor the picker ever lists it.
    const std::string pattern = folder + "/" + TempName(folder, name, kPartPattern);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        Fd file = MakeFd(::mkostemp(path.data(), O_CLOEXEC));
        if (*file < 0) return {MakeFd(-1), std::string(), errno};
        std::string made(path.data());
        if (::flock(*file, LOCK_EX | LOCK_NB) != 0) {
            // Held: a sweep took this fresh file for a stale one and removes it.
            if (!LocksRefused(errno)) continue;
        } else {
            // A sweep may have removed it between its creation and the lock.
            struct stat own {};
            const std::optional<struct stat> atName = EntryAt(made);
            if (::fstat(*file, &own) != 0 || !atName || !SameFile(own, *atName)) continue;
        }
        return {std::move(file), std::move(made), 0};
    }
    return {MakeFd(-1), std::string(), EEXIST};
}

// The copy-then-delete move between file systems.
FrameMover::Outcome MoveAcross(const FrameMover::System& system, const std::string& from, const std::string& to) {
    Fd source = MakeFd(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (*source < 0) return Failed(ErrorText(errno));
    struct stat sourceStat {};
    if (::fstat(*source, &sourceStat) != 0) return Failed(ErrorText(errno));
    if (!S_ISREG(sourceStat.st_mode)) return Failed(ErrorText(EINVAL));

    const std::string folder = FolderOf(to);
    Temporary temp = CreateTemporary(folder, fs::path(to).filename().string());
    if (temp.Error != 0) return Failed(ErrorText(temp.Error));
    const std::string& tempPath = temp.Path;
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
        const ssize_t n = system.Read(*source, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(ErrorText(errno));
        }
        if (n == 0) break;
        if (!WriteAll(*temp.File, buffer.data(), static_cast<std::size_t>(n))) return Failed(ErrorText(errno));
    }
    if (::fsync(*temp.File) != 0) return Failed(ErrorText(errno));
    // A frame still being written is no frame to move yet: the copy would be cut.
    struct stat copied {};
    if (::fstat(*source, &copied) != 0) return Failed(ErrorText(errno));
    if (!Unchanged(copied, sourceStat)) return Failed("it changed while it was copied and stays where it is");
    struct stat copyStat {};
    if (::fstat(*temp.File, &copyStat) != 0) return Failed(ErrorText(errno));
    if (copyStat.st_size != sourceStat.st_size)
        return Failed("the copy holds " + std::to_string(copyStat.st_size) + " bytes, the frame " +
                      std::to_string(sourceStat.st_size));
    ::fchmod(*temp.File, sourceStat.st_mode & 07777);
    // The same modification time keeps the scan cache's identity of the frame.
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (::futimens(*temp.File, times) != 0) return Failed(ErrorText(errno));

    // Still open, so still locked while it is put in place.
    const Placed placed = PlaceAtFreeName(system, tempPath, to);
    if (placed.Path.empty())
        return Failed(placed.Error != 0 ? ErrorText(placed.Error) : "no free file name left in " + folder);
    const std::string& placedAt = placed.Path;
    // From here on what may still lie at the temporary name is not ours to remove.
    tempPlaced = true;
    struct stat copyNow {};
    const std::optional<struct stat> atPlace = EntryAt(placedAt);
    const bool copyInPlace = ::fstat(*temp.File, &copyNow) == 0 && atPlace && SameFile(*atPlace, copyNow);
    temp.File.reset();
    SyncFolder(folder);
    if (!copyInPlace) return Failed("its copy was replaced before it was in place; it stays where it is");

    // The frame leaves only while its name still holds the file copied, unchanged: a file put
    // there or written to meanwhile stays, and so does the copy, the only one of what was read.
    const std::optional<struct stat> atName = EntryAt(from);
    struct stat sourceNow {};
    if (!atName || ::fstat(*source, &sourceNow) != 0 || !Unchanged(*atName, sourceStat) || !Unchanged(sourceNow, sourceStat))
        return Failed("it was replaced or changed during the move; both were kept, the copy at " + placedAt);
    if (::unlink(from.c_str()) != 0) {
        // The frame cannot leave its folder: take the copy back, so there is one file, not two.
        const int error = errno;
        ::unlink(placedAt.c_str());
        return Failed(ErrorText(error));
    }
    return {placedAt, std::string()};
}

// A name of our temporary files whose hidden frame name was cut to fit the name limit, or ends
// in a frame extension.
bool HoldsFrameName(std::string_view inner, std::size_t nameBytes, std::size_t most) {
    std::string lower(inner);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const char* extension : {".fits", ".fit", ".fts"})
        if (lower.ends_with(extension)) return true;
    // Cut at a character's start: up to three bytes short of the limit.
    return nameBytes + 3 >= most;
}

}  // namespace

// ---- The machine's calls -------------------------------------------------------------------

int FrameMover::System::Rename(const std::string& from, const std::string& to, unsigned flags) const {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

int FrameMover::System::Link(const std::string& from, const std::string& to) const {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

ssize_t FrameMover::System::Read(int fd, void* buffer, std::size_t size) const { return ::read(fd, buffer, size); }

const FrameMover::System& FrameMover::System::Real() {
    static const System real;
    return real;
}

// ---- Names ---------------------------------------------------------------------------------

bool FrameMover::Exists(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Anything but "no such entry" (no permission to look, say) counts as taken.
    return errno != ENOENT && errno != ENOTDIR;
}

std::string FrameMover::Suffixed(const std::string& path, int n, std::size_t mostBytes) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string suffix = n == 1 ? std::string() : "_" + std::to_string(n);
    if (stem.size() + suffix.size() + extension.size() <= mostBytes) return folder + stem + suffix + extension;
    // The stem gives way, so that the name keeps its extension and its counter.
    if (suffix.size() + extension.size() < mostBytes)
        return folder + CutAtCharacter(stem, mostBytes - suffix.size() - extension.size()) + suffix + extension;
    return folder + CutAtCharacter(name, mostBytes > suffix.size() ? mostBytes - suffix.size() : 0) + suffix;
}

std::string FrameMover::UniquePath(const std::string& path) {
    const std::size_t most = NameMax(FolderOf(path));
    for (int n = 1;; ++n) {
        std::string candidate = Suffixed(path, n, most);
        if (!Exists(candidate) || n >= kMostSuffixes) return candidate;
    }
}

// ---- Stale temporary files -----------------------------------------------------------------

bool FrameMover::IsTemporaryName(std::string_view name) {
    const std::string_view part = kPartPattern.substr(0, kPartPattern.size() - kPartRandom);
    if (name.size() < 2 + kPartPattern.size() || name.front() != '.') return false;
    const std::string_view random = name.substr(name.size() - kPartRandom);
    const auto letterOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!std::all_of(random.begin(), random.end(), letterOrDigit)) return false;
    return name.substr(name.size() - kPartPattern.size(), part.size()) == part;
}

bool FrameMover::RemoveStaleTemporary(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (!IsTemporaryName(name)) return false;
    const std::string_view inner = std::string_view(name).substr(1, name.size() - 1 - kPartPattern.size());
    if (!HoldsFrameName(inner, name.size(), NameMax(FolderOf(path)))) return false;
    Fd file = MakeFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (*file < 0 || ::fstat(*file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A move writing it holds its lock. Where locks are refused, whether one does cannot be told,
    // and the file stays: a copy in progress is worth more than the space.
    if (::flock(*file, LOCK_EX | LOCK_NB) != 0) return false;
    const std::optional<struct stat> atName = EntryAt(path);
    if (!atName || !SameFile(*atName, st)) return false;
    return ::unlink(path.c_str()) == 0;
}

int FrameMover::RemoveStaleTemporaries(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (IsTemporaryName(it->path().filename().native()) && RemoveStaleTemporary(it->path().string())) ++removed;
    return removed;
}

namespace {

// Moves a regular file (the link case is the caller's).
FrameMover::Outcome MoveFile(const FrameMover::System& system, const std::string& from, const std::string& to) {
    const Placed placed = PlaceAtFreeName(system, from, to);
    if (placed.Error == EXDEV) return MoveAcross(system, from, to);
    if (placed.Error == kSourceChanged)
        return Failed("another file took its name during the move; both were kept, the frame at " + placed.Path);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + FolderOf(to));
    return {placed.Path, std::string()};
}

// The destination folder made for a move, with the parents that were missing; those it made
// go again when the move fails, so a failed move leaves no empty folder behind.
class DestinationFolder {
public:
    explicit DestinationFolder(const std::string& folder) {
        std::vector<fs::path> missing;
        for (fs::path p = folder; !p.empty() && !EntryAt(p.string()); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) == 0) made_.push_back(it->string());
            else if (errno != EEXIST) {
                error_ = ErrorText(errno);
                return;
            }
        }
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) error_ = ErrorText(errno);
        else if (!S_ISDIR(st.st_mode)) error_ = ErrorText(ENOTDIR);
    }
    // Removes the folders made, when still empty (rmdir removes nothing else).
    void Undo() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
        made_.clear();
    }
    const std::string& Error() const { return error_; }

private:
    std::vector<std::string> made_;
    std::string error_;
};

// Checks what lies at `from` before a move (a regular file or a link, which `isLink` tells); a
// failed outcome when it is neither.
FrameMover::Outcome Check(const std::string& from, bool& isLink) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Failed(ErrorText(errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Failed("not a regular file");
    isLink = S_ISLNK(st.st_mode);
    return {};
}

// Moves the file or link at `from` (which Check found to be a link or not), reading where a link
// leads as it stands now.
FrameMover::Outcome MoveAsItStands(const FrameMover::System& system, const std::string& from, const std::string& to,
                                   bool isLink) {
    if (!isLink) return MoveFile(system, from, to);
    errno = 0;
    const std::string text = LinkTarget(from);
    if (text.empty()) return Failed(ErrorText(errno != 0 ? errno : EINVAL));
    const std::optional<std::string> target = Resolve(from);
    if (!target) return MoveDanglingLink(system, from, to, text);
    return MoveLinkTo(system, from, to, text, *target);
}

}  // namespace

FrameMover::Outcome FrameMover::Move(const std::string& from, const std::string& to, const System& system) {
    bool isLink = false;
    if (Outcome refused = Check(from, isLink); !refused.Ok()) return refused;
    DestinationFolder folder(FolderOf(to));
    if (!folder.Error().empty()) return Failed(folder.Error());
    RemoveStaleTemporaries(FolderOf(to));
    Outcome outcome = MoveAsItStands(system, from, to, isLink);
    if (!outcome.Ok()) folder.Undo();
    return outcome;
}

// ---- A run of moves ------------------------------------------------------------------------

FrameMover::Run::Run(std::vector<Planned> plan, const std::vector<std::string>& staying, const System& system)
    : system_(&system), plan_(std::move(plan)) {
    // Everything is read before anything moves: a link to a link that moves first would lead
    // nowhere by the time it is its turn.
    const auto readLink = [](const std::string& path) -> std::optional<Link> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        errno = 0;
        std::string text = LinkTarget(path);
        if (text.empty()) return std::nullopt;
        return Link{std::move(text), Resolve(path)};
    };
    planLinks_.resize(plan_.size());
    planFiles_.resize(plan_.size());
    movedOk_.assign(plan_.size(), false);
    blocked_.resize(plan_.size());
    std::map<std::string, std::size_t> fileAt;
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        planLinks_[i] = readLink(plan_[i].From);
        if (planLinks_[i]) continue;
        planFiles_[i] = Resolve(plan_[i].From).value_or(plan_[i].From);
        fileAt.emplace(planFiles_[i], i);
    }
    std::set<std::string> planned;
    for (const Planned& p : plan_) planned.insert(p.From);
    for (const std::string& path : staying)
        if (!planned.count(path))
            if (std::optional<Link> link = readLink(path)) staying_.emplace(path, std::move(*link));

    // A file moves only when every link that stays and leads to it can follow: where the link's
    // folder cannot be written the link would be left leading nowhere.
    std::map<std::string, std::string> unwritable;  // folder → why
    for (const auto& [path, link] : staying_) {
        if (!link.Target) continue;
        const auto file = fileAt.find(*link.Target);
        if (file == fileAt.end()) continue;
        stayingTo_[*link.Target].push_back(path);
        const std::string folder = FolderOf(path);
        auto known = unwritable.find(folder);
        if (known == unwritable.end())
            known = unwritable.emplace(folder, ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : ErrorText(errno)).first;
        if (!known->second.empty() && blocked_[file->second].empty())
            blocked_[file->second] =
                "not moved: the link " + path + " leads to it, and the link's folder cannot be changed (" + known->second + ")";
    }

    // A link waits for the file it leads to when that file moves later, so it can follow it.
    std::map<std::size_t, std::vector<std::size_t>> after;
    std::vector<bool> waits(plan_.size(), false);
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        if (!planLinks_[i] || !planLinks_[i]->Target) continue;
        const auto file = fileAt.find(*planLinks_[i]->Target);
        if (file != fileAt.end() && file->second > i) {
            after[file->second].push_back(i);
            waits[i] = true;
        }
    }
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        if (waits[i]) continue;
        order_.push_back(i);
        if (const auto links = after.find(i); links != after.end())
            order_.insert(order_.end(), links->second.begin(), links->second.end());
    }
}

std::string FrameMover::Run::NewPlaceOf(const std::string& target) const {
    const auto moved = moved_.find(target);
    return moved != moved_.end() ? moved->second : target;
}

FrameMover::Outcome FrameMover::Run::Move(std::size_t i) {
    const Planned& p = plan_.at(i);
    if (!blocked_[i].empty()) return Failed(blocked_[i]);
    bool isLink = false;
    if (Outcome refused = Check(p.From, isLink); !refused.Ok()) return refused;
    const std::string folderPath = FolderOf(p.To);
    DestinationFolder folder(folderPath);
    if (!folder.Error().empty()) return Failed(folder.Error());
    if (swept_.insert(folderPath).second) RemoveStaleTemporaries(folderPath);
    Outcome outcome;
    if (!isLink) {
        outcome = MoveFile(*system_, p.From, p.To);
        if (outcome.Ok() && !planFiles_[i].empty()) {
            const std::string now = Resolve(outcome.Path).value_or(outcome.Path);
            moved_[planFiles_[i]] = now;
            // Links that stay follow at once rather than lead nowhere until the run ends; one
            // that cannot is tried again and reported by Finish.
            if (const auto links = stayingTo_.find(planFiles_[i]); links != stayingTo_.end())
                for (const std::string& link : links->second) Repoint(*system_, link, staying_.at(link).Text, now);
        }
    } else if (!planLinks_[i]) {
        // A file when the run began, a link now: taken as it stands.
        outcome = MoveAsItStands(*system_, p.From, p.To, true);
    } else if (!planLinks_[i]->Target) {
        outcome = MoveDanglingLink(*system_, p.From, p.To, planLinks_[i]->Text);
    } else {
        outcome = MoveLinkTo(*system_, p.From, p.To, planLinks_[i]->Text, NewPlaceOf(*planLinks_[i]->Target));
    }
    if (!outcome.Ok()) folder.Undo();
    movedOk_[i] = outcome.Ok();
    return outcome;
}

std::vector<std::string> FrameMover::Run::Finish() {
    std::vector<std::pair<std::string, const Link*>> stayed;
    for (std::size_t i = 0; i < plan_.size(); ++i)
        if (!movedOk_[i] && planLinks_[i]) stayed.emplace_back(plan_[i].From, &*planLinks_[i]);
    for (const auto& [path, link] : staying_) stayed.emplace_back(path, &link);

    std::vector<std::string> failures;
    for (const auto& [path, link] : stayed) {
        if (!link->Target) continue;
        const std::string wanted = NewPlaceOf(*link->Target);
        if (Resolve(path) == wanted) continue;
        const std::string problem = Repoint(*system_, path, link->Text, wanted);
        if (!problem.empty())
            failures.push_back(fs::path(path).filename().string() + ": the link could not be pointed at " + wanted + " (" +
                               problem + ")");
    }
    return failures;
}

}  // namespace qm
