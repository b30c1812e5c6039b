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

// The name taken; or no name and the errno of the first failure other than a taken name, 0 when
// every name was taken.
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
        if (error == 0) return {candidate, 0};
        if (error != EEXIST) return {std::string(), error};
    }
    return {};
}

// Puts `from` at `to`, or at the first free "name_N.ext" beside it.
Placed PlaceAtFreeName(const std::string& from, const std::string& to) {
    return PlaceAtFree(to, [&](const std::string& candidate) { return PlaceNoReplace(from, candidate); });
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
// at `from` goes, one saying `text` takes its place at `to`. A link that already says `text`
// (an absolute path) is renamed like any frame where it can be.
FrameMover::Outcome MoveLinkTo(const std::string& from, const std::string& to, const std::string& text, bool renameAsIs) {
    if (renameAsIs) {
        const Placed placed = PlaceAtFreeName(from, to);
        if (placed.Error == 0 && !placed.Path.empty()) return {placed.Path, std::string()};
        if (placed.Error != EXDEV) {
            if (placed.Error != 0) return Failed(ErrorText(placed.Error));
            return Failed("no free file name left in " + FolderOf(to));
        }
    }
    const Placed placed = PlaceLink(text, to);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + FolderOf(to));
    SyncFolder(FolderOf(placed.Path));
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(placed.Path.c_str());
        return Failed(ErrorText(error));
    }
    return {placed.Path, std::string()};
}

// A link that leads nowhere keeps saying what it said: an absolute one as it is, a relative one
// joined to its folder's full path, so that it means the same from its new folder.
FrameMover::Outcome MoveDanglingLink(const std::string& from, const std::string& to, const std::string& text) {
    if (text.front() == '/') return MoveLinkTo(from, to, text, true);
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(FolderOf(from)), ec);
    if (ec) return Failed(ec.message());
    // Joined, not normalised: ".." after a folder link means what the kernel makes of it.
    return MoveLinkTo(from, to, (folder / text).string(), false);
}

// Points the link at `path`, which said `before`, at `text` instead. The new link is made beside
// it and swapped in with one exchange, so the name is never missing; should the entry swapped
// out no longer be the link read before (someone changed it meanwhile), it is swapped back.
std::string Repoint(const std::string& path, const std::string& before, const std::string& text) {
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
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return ErrorText(error);
    }
    std::string problem;
    if (LinkTarget(temp) != before) {
        // Whatever is there now is someone's: it goes back, and only our own link is removed.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
            return "it was changed meanwhile and now lies at " + temp;
        problem = "it was changed meanwhile";
    }
    ::unlink(temp.c_str());
    SyncFolder(folder);
    return problem;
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
    std::string pattern = folder + "/" + TempName(folder, fs::path(to).filename().string(), ".part-XXXXXX");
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

namespace {

// Moves a regular file (the link case is the caller's).
FrameMover::Outcome MoveFile(const std::string& from, const std::string& to) {
    const Placed placed = PlaceAtFreeName(from, to);
    if (placed.Error == EXDEV) return MoveAcross(from, to);
    if (placed.Error != 0) return Failed(ErrorText(placed.Error));
    if (placed.Path.empty()) return Failed("no free file name left in " + FolderOf(to));
    return {placed.Path, std::string()};
}

// Checks what lies at `from` before a move (a regular file or a link, which `isLink` tells) and
// makes the destination folder; a failed outcome when either cannot be.
FrameMover::Outcome Prepare(const std::string& from, const std::string& to, bool& isLink) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Failed(ErrorText(errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Failed("not a regular file");
    std::error_code ec;
    fs::create_directories(FolderOf(to), ec);
    if (ec) return Failed(ec.message());
    isLink = S_ISLNK(st.st_mode);
    return {};
}

}  // namespace

FrameMover::Outcome FrameMover::Move(const std::string& from, const std::string& to) {
    bool isLink = false;
    if (Outcome refused = Prepare(from, to, isLink); !refused.Ok()) return refused;
    if (!isLink) return MoveFile(from, to);
    errno = 0;
    const std::string text = LinkTarget(from);
    if (text.empty()) return Failed(ErrorText(errno != 0 ? errno : EINVAL));
    const std::optional<std::string> target = Resolve(from);
    if (!target) return MoveDanglingLink(from, to, text);
    return MoveLinkTo(from, to, *target, text == *target);
}

// ---- A run of moves ------------------------------------------------------------------------

FrameMover::Run::Run(std::vector<Planned> plan, const std::vector<std::string>& staying) : plan_(std::move(plan)) {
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
    bool isLink = false;
    if (Outcome refused = Prepare(p.From, p.To, isLink); !refused.Ok()) return refused;
    Outcome outcome;
    if (!isLink) {
        outcome = MoveFile(p.From, p.To);
        if (outcome.Ok() && !planFiles_[i].empty()) moved_[planFiles_[i]] = Resolve(outcome.Path).value_or(outcome.Path);
    } else if (!planLinks_[i]) {
        // A file when the run began, a link now: taken as it stands.
        outcome = FrameMover::Move(p.From, p.To);
    } else if (!planLinks_[i]->Target) {
        outcome = MoveDanglingLink(p.From, p.To, planLinks_[i]->Text);
    } else {
        const std::string text = NewPlaceOf(*planLinks_[i]->Target);
        outcome = MoveLinkTo(p.From, p.To, text, text == planLinks_[i]->Text);
    }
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
        const std::string problem = Repoint(path, link->Text, wanted);
        if (!problem.empty())
            failures.push_back(fs::path(path).filename().string() + ": the link could not be pointed at " + wanted + " (" +
                               problem + ")");
    }
    return failures;
}

}  // namespace qm
