// "app.json" as a hostile user leaves it: unreadable, out of range, huge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "shell/AppSettings.h"
#include "shell/SettingsJson.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A settings file that exists but cannot be read (tests may run as root, for whom no file is
// closed by its rights: a folder or a pipe by that name cannot be read by anyone).
TEST(SettingsRobustness, UnreadableFileIsNeverWrittenOver) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which is what lets the end
        // of the loop recognise the folder case by comparing pointers.
        void (*make)(const fs::path&);
    } cases[] = {
        {"folder", [](const fs::path& p) {
             fs::create_directories(p);
             WriteFile(p / "profiles-inside", "precious");
         }},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "app.json";
        c.make(path);
        // Noted before the load, so that a load or save that swaps the folder or pipe for a
        // regular file is noticed afterwards.
        const auto before = fs::status(path).type();

        bool unreadable = false;
        // Nobody opens the pipe's other end, so a plain blocking open would wait here forever; the
        // load has to report the file as unreadable and return.
        AppSettings s = AppSettings::LoadFrom(path.string(), &unreadable);
        EXPECT_TRUE(unreadable);
        EXPECT_EQ(s.Width, 1280) << "defaults in memory";
        EXPECT_NE(s.SaveProblem().find("cannot be saved"), std::string::npos) << s.SaveProblem();
        EXPECT_NE(s.SaveProblem().find(path.string()), std::string::npos) << s.SaveProblem();

        // A change and its save leave the file (and everything beside it) as it was.
        s.Width = 1500;
        // Saved twice because the refusal has to last: a first failed save must not clear the
        // state that protects the file.
        EXPECT_FALSE(s.SaveTo(path.string()));
        EXPECT_FALSE(s.SaveTo(path.string()));
        EXPECT_EQ(fs::status(path).type(), before);
        EXPECT_FALSE(fs::exists(path.string() + ".unreadable"));
        // The one entry is "app.json" itself. The iteration does not descend, so the file inside
        // the folder case is not counted.
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++entries;
        EXPECT_EQ(entries, 1) << "no temporary or copied file left beside it";
        // Only the folder has contents to compare; a plain read of the pipe would wait for a
        // writer.
        if (c.make == cases[0].make) {
            EXPECT_EQ(ReadFile(path / "profiles-inside"), "precious");
        }
    }
}

// Once it can be read again (its rights mended), it is kept aside before the first save.
TEST(SettingsRobustness, FileReadableAgainIsKeptBeforeItIsReplaced) {
    TempDir dir;
    const fs::path path = dir / "app.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Loaded while the path is still a pipe, so the object holds defaults and knows nothing of the
    // profile that is written there next.
    AppSettings s = AppSettings::LoadFrom(path.string());
    ASSERT_FALSE(s.SaveProblem().empty());
    fs::remove(path);
    WriteFile(path, "{\"Profiles\": [{\"Name\": \"Mine\"}]}");
    // The settings in memory lack the profile "Mine", so a save that simply replaced the file
    // would lose it. The copy is therefore compared with the full original text.
    s.Width = 1500;
    ASSERT_TRUE(s.SaveTo(path.string()));
    EXPECT_EQ(ReadFile(path.string() + ".unreadable"), "{\"Profiles\": [{\"Name\": \"Mine\"}]}");
    EXPECT_EQ(AppSettings::LoadFrom(path.string()).Width, 1500);
}

TEST(SettingsRobustness, NumbersAreClampedBeforeUseAndBeforeSaving) {
    struct Case {
        const char* name;
        const char* json;
        // A pointer to the member lets one loop check different fields.
        double AppSettings::*member;
        // The value expected after the load and again after a save and second load. A width of -5,
        // for example, is raised to 900, saved, and must still be 900 when it is read back, so
        // clamping a clamped value changes nothing.
        double used;
    } cases[] = {
        {"huge width", "{\"Width\": 1e308}", &AppSettings::Width, AppSettings::MaxWindowExtent},
        {"negative width", "{\"Width\": -5}", &AppSettings::Width, 900},
        {"small height", "{\"Height\": 10}", &AppSettings::Height, 560},
        {"huge height", "{\"Height\": 4e9}", &AppSettings::Height, AppSettings::MaxWindowExtent},
        {"scale 1000", "{\"UiScale\": 1000}", &AppSettings::UiScale, 2},
        {"scale 0", "{\"UiScale\": 0}", &AppSettings::UiScale, 1},
        {"scale -2", "{\"UiScale\": -2}", &AppSettings::UiScale, 1},
        {"scale in range", "{\"UiScale\": 1.25}", &AppSettings::UiScale, 1.25},
        {"share above one", "{\"MinKeptShare\": 7}", &AppSettings::MinKeptShare, 1},
        {"share below zero", "{\"MinKeptShare\": -0.5}", &AppSettings::MinKeptShare, 0},
        {"negative hours", "{\"MinKeptHours\": -3}", &AppSettings::MinKeptHours, 0},
        {"hours beyond reason", "{\"MinKeptHours\": 1e300}", &AppSettings::MinKeptHours, 1e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "app.json").string();
        WriteFile(path, c.json);
        AppSettings s = AppSettings::LoadFrom(path);
        EXPECT_EQ(s.*c.member, c.used);
        ASSERT_TRUE(s.SaveTo(path));
        EXPECT_EQ(AppSettings::LoadFrom(path).*c.member, c.used) << ReadFile(path);
    }
}

TEST(SettingsRobustness, PositionAndProfileValuesAreClamped) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    // Each profile value breaks one bound: 400 percent comes down to 100, an altitude of 95 to 90,
    // the negative trail and ratio go up to 0, and 1e300 is cut to 1e6. Y is in range by itself
    // and is lost only because X is not.
    WriteFile(path,
              "{\"X\": 1e308, \"Y\": 20, \"Profiles\": [{\"Name\": \"Odd\", \"DimmerStarsPercent\": 400, "
              "\"Trail\": -1, \"MinAltitude\": 95, \"SessionFwhmRatio\": -2, \"MaxFwhm\": 1e300}]}");
    AppSettings s = AppSettings::LoadFrom(path);
    EXPECT_FALSE(s.X) << "a position off every screen is dropped, with its partner";
    EXPECT_FALSE(s.Y);
    ASSERT_EQ(s.Profiles.size(), 1u);
    EXPECT_EQ(s.Profiles[0].DimmerStarsPercent, 100);
    EXPECT_EQ(s.Profiles[0].Trail, 0);
    EXPECT_EQ(s.Profiles[0].MinAltitude, 90);
    EXPECT_EQ(s.Profiles[0].SessionFwhmRatio, 0);
    EXPECT_EQ(s.Profiles[0].MaxFwhm, 1e6);

    // Values set by the program are clamped in what is saved too.
    AppSettings set;
    // These assignments bypass the clamping done by a load, so out-of-range values really are in
    // memory when SaveTo runs.
    set.Width = 1e12;
    set.UiScale = 9;
    set.X = 5e9;
    set.Y = 10;
    ASSERT_TRUE(set.SaveTo(path));
    const AppSettings saved = AppSettings::LoadFrom(path);
    EXPECT_EQ(saved.Width, AppSettings::MaxWindowExtent);
    EXPECT_EQ(saved.UiScale, 2);
    EXPECT_FALSE(saved.X);
    // Looks at the raw text, because a load drops such a position too and would hide an X of 5e9
    // that had been written out.
    EXPECT_EQ(ReadFile(path).find("5000000000"), std::string::npos);
}

TEST(SettingsRobustness, WindowExtentFitsTheScreen) {
    struct Case {
        const char* name;
        // The size asked for, the screen's extent (0 when unknown) and the result. The upper limit
        // is the larger of the screen and the first-start size of 1280: 5000 on a 1920 screen
        // gives 1920, but 3000 on a 1024 screen gives 1280. Without a known screen only
        // MaxWindowExtent limits the value.
        double value, available, used;
    } cases[] = {
        {"fits", 1500, 1920, 1500},
        {"wider than the screen", 5000, 1920, 1920},
        {"first-start size on a small screen", 1280, 1024, 1280},
        {"larger than both on a small screen", 3000, 1024, 1280},
        {"below the minimum", 300, 1920, 900},
        {"no screen known", 5000, 0, 5000},
        {"not a number", std::nan(""), 1920, 900},
        {"beyond any screen", 1e308, 0, AppSettings::MaxWindowExtent},
    };
    // The minimum of 900 is also the answer for NaN, which compares false with every bound and
    // would slip through plain comparisons.
    for (const auto& c : cases) EXPECT_EQ(AppSettings::FitExtent(c.value, 900, c.available, 1280), c.used) << c.name;
}

// A file above the size limit is not read: defaults, and it is kept aside before the first save.
TEST(SettingsRobustness, OversizedFileIsKeptAsideUnread) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    std::string big = "{\"Width\": 1500, \"CnnModel\": \"";
    // The filler alone is as long as the limit, so the text around it takes the file over. It
    // stays valid JSON with a usable Width of 1500, hence a Width of 1280 below shows that the
    // contents were not used.
    big.append(AppSettings::MaxFileBytes, 'x');
    big += "\"}";
    WriteFile(path, big);
    bool unreadable = false;
    AppSettings s = AppSettings::LoadFrom(path, &unreadable);
    EXPECT_TRUE(unreadable);
    EXPECT_EQ(s.Width, 1280);
    EXPECT_TRUE(s.SaveProblem().empty()) << "it can be read, so it may be replaced once kept";
    ASSERT_TRUE(s.SaveTo(path));
    // Equal sizes show that the whole file was kept, not just the part up to the limit.
    EXPECT_EQ(fs::file_size(path + ".unreadable"), big.size());
}

// Many corrections keep their order and their last values through a load and a save.
TEST(SettingsRobustness, ManyTargetOverridesKeepOrderAndLastValue) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    // Searching all earlier keys for each new one would take about five billion comparisons at
    // this count (100000 squared, halved), which would show as a very slow test. The text must
    // also stay within MaxFileBytes, or the load would fall back to defaults without any
    // overrides.
    constexpr int kCount = 100000;
    std::string text = "{\"TargetOverrides\": {";
    for (int i = 0; i < kCount; ++i) text += (i ? "," : "") + std::string("\"T") + std::to_string(i) + "\": \"N" + std::to_string(i) + "\"";
    text += ", \"T7\": \"again\"}}";  // a repeated key replaces the value, in its first place
    WriteFile(path, text);
    AppSettings s = AppSettings::LoadFrom(path);
    const auto& entries = s.TargetOverrides.Entries();
    // The text holds 100001 pairs, but the second T7 must not add an entry. It changes the value
    // at index 7, and T99999 stays last.
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(entries[7], (std::pair<std::string, std::string>{"T7", "again"}));
    EXPECT_EQ(entries.back().first, "T99999");
    EXPECT_EQ(*s.TargetOverrides.Find("T12345"), "N12345");
    // A key not seen before goes to the end, and the save and reload below must keep it there.
    s.TargetOverrides.Set("new", "value");
    ASSERT_TRUE(s.SaveTo(path));
    const AppSettings again = AppSettings::LoadFrom(path);
    EXPECT_EQ(again.TargetOverrides, s.TargetOverrides);
    EXPECT_EQ(again.TargetOverrides.Entries().back().first, "new");
}

}  // namespace
}  // namespace qm
