/*
 * Pins down how the settings and data folders are found, from the XDG variables, from HOME or from
 * the password database, and how folders under the legacy name are moved. The paths are worked out
 * from the process environment at each call, so a test sets the variables first and then asks for
 * the folders.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/SyncPaths.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and restores them after.
class EnvGuard {
public:
    void Set(const char* name, const std::string& value) {
        Remember(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Remember(name);
        unsetenv(name);
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
    }

private:
    // Copies the value before the variable is changed, since the pointer from getenv may not
    // survive setenv. An unset variable is stored as nullopt, which keeps it apart from one that
    // is set but empty.
    void Remember(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SyncPaths, FoldersFollowXdgOnlyWhenAbsolute) {
    EnvGuard env;
    env.Set("HOME", "/home/u");
    // A relative path counts as not set, so the folder falls back to ".config" under HOME instead
    // of depending on the working directory.
    env.Set("XDG_CONFIG_HOME", "relative/cfg");
    env.Unset("XDG_DATA_HOME");
    EXPECT_EQ(SyncPaths::Directory(), "/home/u/.config/Quillmarch");
    EXPECT_EQ(SyncPaths::LocalDirectory(), "/home/u/.local/share/Quillmarch");
    env.Set("XDG_CONFIG_HOME", "/x/cfg");
    env.Set("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(SyncPaths::Directory(), "/x/cfg/Quillmarch");
    EXPECT_EQ(SyncPaths::LocalDirectory(), "/x/data/Quillmarch");
}

// Without HOME (a service, a stripped environment) the folders come from the password database,
// as they would for the user's login shell; an empty HOME counts as none.
TEST(SyncPaths, WithoutHomeTheHomeFolderComesFromThePasswordDatabase) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_TRUE(pw && pw->pw_dir && pw->pw_dir[0]) << "this user has a home in the password database";
    // getpwuid returns storage that a later lookup may overwrite, so the text is copied before
    // HomeDirectory is called.
    const std::string fromDatabase = pw->pw_dir;
    for (const bool empty : {false, true}) {
        EnvGuard env;
        if (empty) env.Set("HOME", "");
        else env.Unset("HOME");
        // An absolute XDG path would win over the home folder and hide where that came from.
        env.Unset("XDG_CONFIG_HOME");
        env.Unset("XDG_DATA_HOME");
        SCOPED_TRACE(empty ? "empty HOME" : "no HOME");
        EXPECT_EQ(SyncPaths::HomeDirectory(), fromDatabase);
        EXPECT_EQ(SyncPaths::Directory(), (fs::path(fromDatabase) / ".config" / "Quillmarch").string());
        EXPECT_EQ(SyncPaths::LocalDirectory(), (fs::path(fromDatabase) / ".local" / "share" / "Quillmarch").string());
    }
}

TEST(SyncPaths, MigratesLegacyFoldersIndependently) {
    test::TempDir dir;
    EnvGuard env;
    // Both bases point into the temporary folder, which keeps the migration away from the user's
    // real folders.
    env.Set("XDG_CONFIG_HOME", (dir / "cfg").string());
    env.Set("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "cfg" / "Tolvenmarsh");
    test::WriteFile(dir / "cfg" / "Tolvenmarsh" / "app.json", "{}");
    // Data base: both exist, so nothing moves and the legacy folder is left alone.
    fs::create_directories(dir / "data" / "Tolvenmarsh");
    fs::create_directories(dir / "data" / "Quillmarch");
    test::WriteFile(dir / "data" / "Tolvenmarsh" / "scans.db", "old");

    SyncPaths::MigrateLegacyFolders();
    // The settings folder moved as a whole although the data folder could not: a conflict in one
    // base does not stop the other.
    EXPECT_EQ(test::ReadFile(dir / "cfg" / "Quillmarch" / "app.json"), "{}");
    EXPECT_FALSE(fs::exists(dir / "cfg" / "Tolvenmarsh"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Tolvenmarsh" / "scans.db"));
    EXPECT_FALSE(fs::exists(dir / "data" / "Quillmarch" / "scans.db"));
}

}  // namespace
}  // namespace qm
