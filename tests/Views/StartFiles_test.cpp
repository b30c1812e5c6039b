// Every file the program reads at start, damaged every way a file can be: a pipe nobody writes, a
// link to an endless device, a folder, empty, garbage, and far too long. The window and its model
// are built all the same, the scan cache is started afresh, and nothing the user had is lost.
// Each case starts a window process of its own (the settings are read once a process), under a
// watchdog that names the case when it stops answering.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QQuickWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shell/SyncPaths.h"
#include "tests/Views/Watchdog.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

enum class Damage { Pipe, EndlessLink, Folder, Empty, Garbage, Huge };

struct DamageCase {
    Damage Kind;
    const char* Name;
};

constexpr DamageCase kDamages[] = {
    {Damage::Pipe, "a pipe nobody writes"},  {Damage::EndlessLink, "a link to /dev/zero"},
    {Damage::Folder, "a folder"},            {Damage::Empty, "0 bytes"},
    {Damage::Garbage, "8 KiB of garbage"},   {Damage::Huge, "100 MB of garbage"},
};

// Where each start-up file lies below a home (the program's own folders under XDG_*).
fs::path StartFile(const fs::path& home, const std::string& name) {
    return home / (name == "scans.db" ? "data/Quillmarch" : "config/Quillmarch") / name;
}

std::string Garbage(std::size_t bytes) {
    std::mt19937 random(42);
    std::string text(bytes, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

void Spoil(const fs::path& path, Damage kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Damage::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
        case Damage::EndlessLink: fs::create_symlink("/dev/zero", path); break;
        case Damage::Folder: fs::create_directories(path); break;
        case Damage::Empty: test::WriteFile(path, {}); break;
        case Damage::Garbage: test::WriteFile(path, Garbage(8192)); break;
        case Damage::Huge:
            // Garbage at the start, the rest a hole: as long as the real thing, without the disk.
            test::WriteFile(path, Garbage(4096));
            fs::resize_file(path, 100u << 20);
            break;
    }
}

// What a file is, as a kept copy must still be: its type, and its length when a regular file.
std::string Shape(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) return "folder";
    return "file of " + std::to_string(st.st_size) + " bytes";
}

// The user's file is still there: at its path, or kept aside beside it under a longer name.
bool KeptSomewhere(const fs::path& path, const std::string& shape) {
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(path.filename().string(), 0) == 0 && Shape(it->path()) == shape) return true;
    }
    return false;
}

bool SetAside(const fs::path& path) {
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(path.filename().string() + ".damaged-", 0) == 0) return true;
    return false;
}

// Run in a process of its own by the table below, with the case in QM_START_CASE and the damaged
// home in the environment; alone it opens the window over a scan cache that is a pipe.
TEST(StartFilesWindow, OpensOverADamagedStartFile) {
    const char* given = std::getenv("QM_START_CASE");
    std::string what = given ? given : "scans.db, a pipe nobody writes";
    if (!given) {
        test::TempDir* home = test::UseScratchHome();
        Spoil(StartFile(home->Path(), "scans.db"), Damage::Pipe);
    }
    // Sized for a sanitizer build on a machine four times slower than it needs.
    test::Watchdog watchdog(std::chrono::seconds(120));
    watchdog.Step("building the window over " + what);
    test::StartWindowApp();
    test::Session session(fs::path(SyncPaths::LocalDirectory()) / "scans.db");
    watchdog.Step("showing the window over " + what);
    // The window is shown within a few turns of the loop; each waits for the next event, and a
    // window that never comes is the watchdog's to report.
    constexpr int kMaxTurns = 200;
    int turns = 0;
    while (!session.W()->isExposed() && turns < kMaxTurns) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        ++turns;
    }
    EXPECT_TRUE(session.W()->isExposed()) << what << ": not shown after " << turns << " turns";
    EXPECT_TRUE(session.Vm().HasScanCache()) << what << ": the program runs without its scan cache";
    std::printf("%s: shown after %d turns\n", what.c_str(), turns);
}

class StartFilesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StartFilesTest, EachDamageGivesAWindowAndKeepsTheFile) {
    const std::string file = GetParam();
    test::QtApp();
    struct Child {
        Damage Kind;
        std::string What;
        std::unique_ptr<test::TempDir> Home;
        fs::path Path;
        std::string Shape;
        std::unique_ptr<QProcess> Process;
    };
    std::vector<Child> children;
    for (const DamageCase& damage : kDamages) {
        Child c{damage.Kind, file + ", " + damage.Name, std::make_unique<test::TempDir>(), {}, {}, std::make_unique<QProcess>()};
        fs::create_directories(*c.Home / "runtime");
        fs::permissions(*c.Home / "runtime", fs::perms::owner_all);
        c.Path = StartFile(c.Home->Path(), file);
        Spoil(c.Path, damage.Kind);
        c.Shape = Shape(c.Path);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(c.Home->Path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((*c.Home / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((*c.Home / "data").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((*c.Home / "runtime").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QM_START_CASE", QString::fromStdString(c.What));
        c.Process->setProcessEnvironment(env);
        c.Process->setProcessChannelMode(QProcess::MergedChannels);
        c.Process->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--gtest_filter=StartFilesWindow.OpensOverADamagedStartFile")});
        children.push_back(std::move(c));
    }
    for (Child& c : children) {
        // Each child ends on its own or by its watchdog; this limit only stops a child that hangs
        // outside the watched steps.
        const bool ended = c.Process->waitForFinished(300'000);
        if (!ended) c.Process->kill(), c.Process->waitForFinished(10'000);
        const std::string output = c.Process->readAll().toStdString();
        EXPECT_TRUE(ended && c.Process->exitStatus() == QProcess::NormalExit && c.Process->exitCode() == 0)
            << c.What << ": the window did not open\n" << output;
        if (file == "scans.db" && c.Kind != Damage::Empty) {
            EXPECT_TRUE(SetAside(c.Path)) << c.What << ": not set aside as damaged";
        }
        // An empty cache holds nothing to keep: it simply becomes the cache.
        if (file != "scans.db" || c.Kind != Damage::Empty) {
            EXPECT_TRUE(KeptSomewhere(c.Path, c.Shape)) << c.What << ": the user's " << c.Shape << " is gone";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStartFile, StartFilesTest,
                         ::testing::Values("scans.db", "app.json", "sync.json", "sync-token.json"),
                         [](const ::testing::TestParamInfo<const char*>& file) {
                             std::string name = file.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace qm
