/*
 * Checks the desktop entry that ties the URI scheme to the program: its exact text, how it is
 * written to the applications folder, and how helper utilities are started. The last part uses
 * real child processes and looks at their state, because starting one must neither hold up the
 * caller nor leave a zombie.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "shell/UriSchemeRegistrar.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

TEST(UriSchemeRegistrar, ExecLineQuotesThePathByTheDesktopEntryRules) {
    struct Case { const char* name; std::string path; std::string exec; };
    // Two layers of escaping apply. A quote in the path first becomes \" inside the quoted
    // argument, then the entry's own string rule doubles the backslash to \\". A single backslash
    // thus grows to four, while a percent sign is doubled so that it is not read as a field code
    // like %u.
    const Case cases[] = {
        {"plain", "/opt/quillmarch/quillmarch", "Exec=\"/opt/quillmarch/quillmarch\" %u"},
        {"blanks", "/home/a b/My Apps/quillmarch", "Exec=\"/home/a b/My Apps/quillmarch\" %u"},
        {"quote", "/home/x\"y/q", "Exec=\"/home/x\\\\\"y/q\" %u"},
        {"dollar-backquote", "/a$b`c/q", "Exec=\"/a\\\\$b\\\\`c/q\" %u"},
        {"backslash", "/a\\b/q", "Exec=\"/a\\\\\\\\b/q\" %u"},
        {"percent", "/100%/q", "Exec=\"/100%%/q\" %u"},
    };
    for (const auto& c : cases) {
        const std::string entry = UriSchemeRegistrar::DesktopEntry(c.path);
        EXPECT_EQ(entry,
                  "[Desktop Entry]\nType=Application\nName=Quillmarch\nNoDisplay=true\n" + c.exec +
                      "\nTerminal=false\nMimeType=x-scheme-handler/quillmarch;")
            << c.name;
    }
    EXPECT_EQ(UriSchemeRegistrar::LaunchCommand("/a\nb"), "") << "a line break would inject entry lines";
}

TEST(UriSchemeRegistrar, WritesEntryRemovesLegacyAndRepeatsIdentically) {
    test::TempDir dir;
    const auto apps = dir / "home" / ".local" / "share" / "applications";
    std::filesystem::create_directories(apps);
    test::WriteFile(apps / UriSchemeRegistrar::LegacyEntryName, "old");

    UriSchemeRegistrar::RegisterLinux(apps.string(), "/opt/q uill/quillmarch", false);
    EXPECT_FALSE(std::filesystem::exists(apps / UriSchemeRegistrar::LegacyEntryName));
    const std::string first = test::ReadFile(apps / UriSchemeRegistrar::EntryName);
    EXPECT_EQ(first, UriSchemeRegistrar::DesktopEntry("/opt/q uill/quillmarch"));
    // A second registration over an existing entry must give the same bytes, with nothing appended
    // or escaped twice.
    UriSchemeRegistrar::RegisterLinux(apps.string(), "/opt/q uill/quillmarch", false);
    EXPECT_EQ(test::ReadFile(apps / UriSchemeRegistrar::EntryName), first);

    const auto fresh = dir / "other" / "applications";
    UriSchemeRegistrar::RegisterLinux(fresh.string(), "", false);
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "no executable path: nothing is written";
}

TEST(UriSchemeRegistrar, MissingUtilityIsIgnoredAndLeavesNoChild) {
    UriSchemeRegistrar::TryRun("quillmarch-no-such-utility", {"x"});
    // Cleared so that ECHILD can only come from the call below. waitpid would return 0 for a child
    // still running and its id for one not yet reaped; -1 with ECHILD means there is no child at
    // all.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "nothing was started";
}

// The state letter of a process ('Z' for a child nobody reaped); 0 once it is gone.
char ProcessState(pid_t pid) {
    const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold blanks or parentheses, so the last one is searched
    // for. In "412 (sh) S" it is at index 7 and the state letter two places on, at 9.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A desktop utility that hangs (a stuck D-Bus call) must not hold up start-up, and once it ends
// it must not stay behind as a zombie for the rest of the session.
TEST(UriSchemeRegistrar, ABlockingUtilityDoesNotHoldStartUpAndIsReaped) {
    test::TempDir dir;
    const auto gate = dir / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Notes its process id, then waits until the test writes to the gate.
    const auto tool = dir / "stuck-utility";
    // The id is written under another name and then renamed, so the test never reads a
    // half-written file. Opening the gate blocks the script until a writer opens it too.
    test::WriteFile(tool, "#!/bin/sh\necho $$ > \"$1/pid.tmp\" && mv \"$1/pid.tmp\" \"$1/pid\"\nread line < \"$1/gate\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

    // Run on another thread, so that a TryRun that blocks becomes a failed check after 20 seconds
    // instead of a hung test.
    auto run = std::async(std::launch::async, [&] { UriSchemeRegistrar::TryRun(tool.string(), {dir.Path().string()}); });
    const bool returned = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir / "pid") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(std::filesystem::exists(dir / "pid")) << "the utility was started";
    const pid_t pid = static_cast<pid_t>(std::stol(test::ReadFile(dir / "pid")));
    // Does not end the test on failure: the gate still has to be opened, or the future would wait
    // forever for a blocked TryRun.
    EXPECT_TRUE(returned) << "start-up went on while the utility was still running";
    EXPECT_NE(ProcessState(pid), 0) << "it is still waiting at the gate";
    EXPECT_NE(ProcessState(pid), 'Z');

    // Let it end: the registrar's waiter collects it.
    if (ProcessState(pid) != 0 && ProcessState(pid) != 'Z') {
        // Opening a pipe for writing waits for a reader, which is why this is done only while the
        // utility is alive.
        std::ofstream open(gate);
        open << "go\n";
    }
    // A zombie keeps its entry under "/proc" with the state Z, so only a reaped process brings the
    // state to 0.
    while (ProcessState(pid) != 0 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ProcessState(pid), 0) << "the ended utility was reaped, not left a zombie (state "
                                    << ProcessState(pid) << ")";
    run.wait();
}

}  // namespace
}  // namespace qm
