#include "shell/UriSchemeRegistrar.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "shell/AtomicFile.h"
#include "shell/SyncPaths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace qm {

std::string UriSchemeRegistrar::ExecutablePath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string UriSchemeRegistrar::ApplicationsDirectory() {
    return (fs::path(SyncPaths::HomeDirectory()) / ".local" / "share" / "applications").string();
}

std::string UriSchemeRegistrar::LaunchCommand(const std::string& executable) {
    // Inside a quoted Exec argument, " ` $ \ take a backslash; the string-value escaping then doubles
    // every backslash; a literal % is written %%.
    std::string quoted = "\"";
    for (char c : executable) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return {};
        switch (c) {
            case '"': quoted += "\\\\\""; break;
            case '`': quoted += "\\\\`"; break;
            case '$': quoted += "\\\\$"; break;
            case '\\': quoted += "\\\\\\\\"; break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string UriSchemeRegistrar::DesktopEntry(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillmarch\n"
           "NoDisplay=true\n"
           "Exec=" + LaunchCommand(executable) + " %u\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/quillmarch;";
}

void UriSchemeRegistrar::RegisterLinux(const std::string& applicationsDir, const std::string& executable,
                                       bool runUtilities) {
    if (executable.empty() || LaunchCommand(executable).empty()) return;
    fs::create_directories(applicationsDir);
    const fs::path dir(applicationsDir);
    fs::remove(dir / LegacyEntryName);
    if (!WriteFileAtomically((dir / EntryName).string(), DesktopEntry(executable)))
        throw fs::filesystem_error("cannot write the desktop entry", dir / EntryName,
                                   std::make_error_code(std::errc::io_error));
    if (!runUtilities) return;
    TryRun("xdg-mime", {"default", EntryName, "x-scheme-handler/quillmarch"});
    // The folder goes as one argument: no shell splits it, so blanks in it are safe.
    TryRun("update-desktop-database", {applicationsDir});
}

void UriSchemeRegistrar::EnsureRegistered() {
    try {
        RegisterLinux(ApplicationsDirectory(), ExecutablePath());
    } catch (...) {
        // Registration is best effort; start-up goes on.
    }
}

void UriSchemeRegistrar::TryRun(const std::string& program, const std::vector<std::string>& args) {
    try {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Double fork through posix_spawn is not available; reap the child in a detached waiter so
        // no zombie stays behind while the program runs.
        pid_t pid = 0;
        if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
        std::thread([pid] {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
    } catch (...) {
    }
}

}  // namespace qm
