#include "shell/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "shell/SyncPaths.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// Why `path` is no folder we may put the socket in ("" when it is: ours, a real folder, not a
// link, closed to everyone else).
std::string FolderProblem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "the socket folder " + path + " cannot be used (" + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return "the socket folder " + path + " is not a folder";
    if (st.st_uid != ::getuid()) return "the socket folder " + path + " belongs to another user";
    if ((st.st_mode & 077) != 0) return "the socket folder " + path + " is open to other users";
    return {};
}

// FNV-1a: a short, stable name for a folder path.
std::string PathTag(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

bool IsBlank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    return true;
}

}  // namespace

std::string SingleInstance::LockPath() { return (fs::path(SyncPaths::LocalDirectory()) / "instance.lock").string(); }

SingleInstance::SocketPlace SingleInstance::PlaceSocket(const std::string& lockPath, const char* runtimeDir,
                                                        const std::string& fallbackDir) {
    std::string folder;
    if (runtimeDir && runtimeDir[0] == '/' && FolderProblem(runtimeDir).empty()) {
        folder = runtimeDir;
    } else {
        ::mkdir(fallbackDir.c_str(), 0700);
        // Someone else's folder of that name is never used: the socket would be theirs to replace.
        if (std::string problem = FolderProblem(fallbackDir); !problem.empty()) return {{}, problem};
        folder = fallbackDir;
    }
    // The lock guards its folder; the socket is named after that same folder.
    std::error_code ec;
    fs::path guarded = fs::path(lockPath).parent_path();
    fs::path resolved = fs::weakly_canonical(fs::absolute(guarded, ec), ec);
    if (ec || resolved.empty()) resolved = fs::absolute(guarded, ec).lexically_normal();
    const std::string path = (fs::path(folder) / (std::string(PipeName) + "-" + PathTag(resolved.string()))).string();
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {{}, "the socket path " + path + " is too long"};
    return {path, {}};
}

namespace {

// The lock's socket in this user's own folders: $XDG_RUNTIME_DIR, else one under /tmp.
SingleInstance::SocketPlace PlaceOwnSocket(const std::string& lockPath) {
    return SingleInstance::PlaceSocket(lockPath, std::getenv("XDG_RUNTIME_DIR"),
                                       "/tmp/quillmarch-" + std::to_string(::getuid()));
}

}  // namespace

std::string SingleInstance::SocketPath(const std::string& lockPath) { return PlaceOwnSocket(lockPath).Path; }

SingleInstance::SingleInstance(LineHandler onLine, std::string lockPath, std::string socketPath)
    : onLine_(std::move(onLine)), lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath)) {
    if (socketPath_.empty()) {
        const SocketPlace place = PlaceOwnSocket(lockPath_);
        socketPath_ = place.Path;
        socketProblem_ = place.Problem;
    }
}

SingleInstance::~SingleInstance() { Dispose(); }

bool SingleInstance::Start() {
    std::error_code ec;
    const fs::path lock(lockPath_);
    if (lock.has_parent_path()) fs::create_directories(lock.parent_path(), ec);
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StartError("Cannot open the lock file " + lockPath_ + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            primary_ = false;
            return false;
        }
        throw StartError("Cannot lock " + lockPath_ + ": " + std::strerror(err));
    }
    lockFd_ = fd;
    primary_ = true;
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        wakeFds_[0] = wakeFds_[1] = -1;
        return true;
    }
    // Without a listener the program still runs; only forwarded callbacks are lost.
    if (OpenListener()) {
        listener_ = std::thread([this] { Listen(); });
    } else {
        const std::string why = !socketPath_.empty() ? "cannot listen at " + socketPath_ + " (" + std::strerror(errno) + ")"
                                : !socketProblem_.empty() ? socketProblem_
                                                          : std::string("there is no safe place for the socket");
        std::fprintf(stderr, "Quillmarch: sign-in callbacks from other starts will not arrive: %s\n", why.c_str());
    }
    return true;
}

bool SingleInstance::OpenListener() {
    sockaddr_un addr{};
    if (!FillAddress(socketPath_, addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // We hold the lock, so a socket left at the path belongs to a dead instance.
    ::unlink(socketPath_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    ::chmod(socketPath_.c_str(), 0600);
    listenFd_ = fd;
    return true;
}

void SingleInstance::Listen() {
    int failures = 0;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (fds[1].revents) return;  // disposed
        if (n < 0) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            // Persistent trouble (no descriptors left): back off instead of spinning.
            failures = failures < 6 ? failures + 1 : failures;
            pollfd wake{wakeFds_[0], POLLIN, 0};
            if (::poll(&wake, 1, 50 << failures) > 0) return;
            continue;
        }
        failures = 0;
        try {
            ServeOne(client);
        } catch (...) {
            // A failing handler must not end the listener.
        }
        ::close(client);
    }
}

void SingleInstance::ServeOne(int client) {
    // Only this user's processes may hand us a callback.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;

    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(2);  // a silent client cannot hold the listener
    char buf[4096];
    bool ended = false;
    // Read past the limit, so that a longer line is seen as such and dropped, not cut short.
    while (!ended && line.size() <= MaxLineBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{client, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) <= 0 || fds[1].revents) return;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' || buf[i] == '\r') {
                ended = true;
                break;
            }
            line += buf[i];
        }
    }
    if (line.size() > MaxLineBytes) return;  // not a callback anyone sent honestly
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || IsBlank(line)) return;
    if (onLine_) onLine_(line);
}

void SingleInstance::Dispose() {
    if (wakeFds_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] auto r = ::write(wakeFds_[1], &b, 1);
    }
    if (listener_.joinable()) listener_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
    }
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);  // releases the lock; the file stays
        lockFd_ = -1;
    }
}

void SingleInstance::Forward(const std::string& url, const std::string& socketPath) {
    sockaddr_un addr{};
    if (!FillAddress(socketPath, addr)) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
    // The first instance may be between two accepts or not listening yet: keep trying until the limit.
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            timeval tv{1, 500000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            const std::string message = url + "\n";
            std::size_t done = 0;
            while (done < message.size()) {
                const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
            return;
        }
        ::close(fd);
        ::usleep(50 * 1000);
    }
}

}  // namespace qm
