#pragma once
// Reading as a user without privileges. Permissions do not bind root (CI runs as root), so the
// reading runs in a child process that drops to "nobody" first (as itself, when this process is
// no root) and hands back what it found as text.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qm::test {

// Lets everyone reach `folder` and what lies in it (a scratch folder is its owner's only).
inline void OpenToEveryone(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
}

// What `body` returns, run by "nobody" in a child process; "child failed: …" when the child
// could not drop its rights or ended abnormally. The body must do plain reading only: no
// threads, no event loop.
inline std::string ReadAsNobody(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed: no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "child failed: no fork";
    if (child == 0) {
        ::close(fds[0]);
        // Root's own groups go too: a file of group root must not be read through them.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        const std::string text = body();
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(11);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "child failed: lost";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : std::string("signal"));
    return text;
}

}  // namespace qm::test
