#pragma once
// One running instance per user: an exclusive lock on "instance.lock" in the data folder, and a
// local stream socket through which a later instance hands its sign-in callback to the first.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace qm {

class SingleInstance {
public:
    using LineHandler = std::function<void(const std::string&)>;

    // Raised by Start when the lock cannot be opened for a reason other than another instance
    // holding it (no rights, read-only disk): start-up cannot go on and the user must be told.
    class StartError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // `onLine` receives every forwarded line, on the listener's thread. An empty socket path
    // means the one that belongs to the lock (SocketPath of lockPath).
    explicit SingleInstance(LineHandler onLine, std::string lockPath = LockPath(), std::string socketPath = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock (and listens); false when another process holds it.
    bool Start();
    bool IsPrimary() const { return primary_; }
    // Stops the listener and releases the lock; the lock file stays.
    void Dispose();


    static constexpr const char* PipeName = "Quillmarch_Pipe";
    static constexpr std::size_t MaxLineBytes = 64 * 1024;
    static std::string LockPath();
    // Where the socket of the lock at `lockPath` lives, or why it cannot: a folder only this user
    // can enter ($XDG_RUNTIME_DIR when it is private, else a private folder under /tmp named after
    // the user id), and a name made from the lock's folder, so that instances guarding different
    // settings folders (two homes of one user) never share a socket.
    struct SocketPlace {
        std::string Path;     // "" when there is no safe place
        std::string Problem;  // why not, for the user
    };
    static SocketPlace PlaceSocket(const std::string& lockPath, const char* runtimeDir, const std::string& fallbackDir);
    static std::string SocketPath(const std::string& lockPath = LockPath());

    // Sends one line to the first instance; gives up after about 1.5 s; never fails.
    static void Forward(const std::string& url, const std::string& socketPath = SocketPath());

private:
    void Listen();
    void ServeOne(int client);
    bool OpenListener();

    LineHandler onLine_;
    std::string lockPath_;
    std::string socketPath_;
    std::string socketProblem_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    bool primary_ = false;
    std::thread listener_;
};

}  // namespace qm
