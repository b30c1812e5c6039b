#include "shell/SyncPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace qm {
namespace {

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
}

void MigrateOne(const std::string& base) {
    try {
        const fs::path oldDir = fs::path(base) / SyncPaths::LegacyFolder;
        const fs::path newDir = fs::path(base) / SyncPaths::ProductFolder;
        std::error_code ec;
        if (fs::is_directory(oldDir, ec) && !fs::exists(newDir, ec)) fs::rename(oldDir, newDir, ec);
    } catch (...) {
        // Migration is a courtesy; start-up goes on with whatever folders exist.
    }
}

}  // namespace

std::string SyncPaths::HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && home[0]) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// A missing home leaves a relative base, taken against the working folder, as the platform lookup does.
std::string SyncPaths::ConfigBase() {
    auto v = AbsoluteEnv("XDG_CONFIG_HOME");
    return v.empty() ? (fs::path(HomeDirectory()) / ".config").string() : v;
}

std::string SyncPaths::DataBase() {
    auto v = AbsoluteEnv("XDG_DATA_HOME");
    return v.empty() ? (fs::path(HomeDirectory()) / ".local" / "share").string() : v;
}

std::string SyncPaths::Directory() { return (fs::path(ConfigBase()) / ProductFolder).string(); }

std::string SyncPaths::LocalDirectory() { return (fs::path(DataBase()) / ProductFolder).string(); }

void SyncPaths::MigrateLegacyFolders() {
    MigrateOne(ConfigBase());
    MigrateOne(DataBase());
}

}  // namespace qm
