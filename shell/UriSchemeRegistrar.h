#pragma once
// Makes the program the desktop's handler of "quillmarch://" URLs through a hidden desktop entry.
#include <string>
#include <vector>

namespace qm {

class UriSchemeRegistrar {
public:
    // Never fails.
    static void EnsureRegistered();
    // Writes the entry into `applicationsDir` for `executable` and starts the desktop utilities.
    // Throws on a file-system error.
    static void RegisterLinux(const std::string& applicationsDir, const std::string& executable, bool runUtilities = true);

    // The running executable's path; empty when it cannot be told.
    static std::string ExecutablePath();
    // The Exec value quoted by the desktop-entry rules; empty for a path that cannot be written
    // safely (line breaks or other control characters).
    static std::string LaunchCommand(const std::string& executable);
    static std::string DesktopEntry(const std::string& executable);
    static std::string ApplicationsDirectory();

    // Starts a program directly (no shell), not waiting for it; never fails.
    static void TryRun(const std::string& program, const std::vector<std::string>& args);

    static constexpr const char* EntryName = "quillmarch-scheme.desktop";
    static constexpr const char* LegacyEntryName = "tolvenmarsh-scheme.desktop";
};

}  // namespace qm
