#include <gtest/gtest.h>

#include "shell/UriSchemeRegistrar.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

TEST(UriSchemeRegistrar, ExecLineQuotesThePathByTheDesktopEntryRules) {
    struct Case { const char* name; std::string path; std::string exec; };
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
    UriSchemeRegistrar::RegisterLinux(apps.string(), "/opt/q uill/quillmarch", false);
    EXPECT_EQ(test::ReadFile(apps / UriSchemeRegistrar::EntryName), first);

    const auto fresh = dir / "other" / "applications";
    UriSchemeRegistrar::RegisterLinux(fresh.string(), "", false);
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "no executable path: nothing is written";
}

TEST(UriSchemeRegistrar, MissingUtilityIsIgnored) {
    const auto start = std::chrono::steady_clock::now();
    UriSchemeRegistrar::TryRun("quillmarch-no-such-utility", {"x"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace qm
