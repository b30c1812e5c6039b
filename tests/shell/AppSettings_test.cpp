/*
 * Checks how application settings travel between an AppSettings record, its JSON text and the file
 * on disk. The JSON tests call the encoder and decoder directly, comparing exact bytes one way and
 * strictness the other. The file tests go through LoadFrom and SaveTo in a temporary folder of
 * their own, where a file that cannot be decoded yields defaults and is set aside when the loaded
 * record is saved. The last two follow the temporary files of a save: what a killed one leaves
 * behind, and which leftovers the cleanup may delete.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "shell/AppSettings.h"
#include "shell/AtomicFile.h"
#include "shell/SettingsJson.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The exact text of a default record: member order, two-space indent, whole numbers without a
// decimal point and no final newline. The file tests compare against it as well, so a new member
// or a changed default has to be entered here.
const char* kDefaultFile =
    "{\n"
    "  \"Width\": 1280,\n"
    "  \"Height\": 800,\n"
    "  \"X\": null,\n"
    "  \"Y\": null,\n"
    "  \"Maximized\": false,\n"
    "  \"UiScale\": 1,\n"
    "  \"ShowWelcome\": true,\n"
    "  \"MinKeptShare\": 0.5,\n"
    "  \"MinKeptHours\": 1,\n"
    "  \"RejectFor\": 15,\n"
    "  \"CalculateMetrics\": false,\n"
    "  \"UseCnn\": false,\n"
    "  \"CnnModel\": \"\",\n"
    "  \"SessionsAsTree\": true,\n"
    "  \"Profiles\": [],\n"
    "  \"ProfileName\": null,\n"
    "  \"MultiFolderRoot\": null,\n"
    "  \"MoveMode\": \"subfolder\",\n"
    "  \"RejectedSubfolder\": \"rejected\",\n"
    "  \"GoodSubfolder\": \"good\",\n"
    "  \"MoveRoot\": null,\n"
    "  \"TargetOverrides\": {}\n"
    "}";

TEST(AppSettingsJson, DefaultsEncodeByteExact) {
    EXPECT_EQ(settings_json::Encode(AppSettings()), kDefaultFile);
}

TEST(AppSettingsJson, FullRecordRoundTripsByteExact) {
    AppSettings s;
    s.Width = 1500.5;
    s.X = -12;
    s.Y = 40.25;
    s.Maximized = true;
    s.UiScale = 1.25;
    s.RejectFor = 6;
    s.CnnModel = "v3";
    ScreeningProfile night;
    // The quotes, the non-ASCII letter and the angle brackets each need an escape in the written
    // text, so this one name covers all three.
    night.Name = "Night \"öst\" <1>";
    night.MaxFwhm = 3.5;
    night.MaxFwhmInPixels = true;
    s.Profiles = {night, ScreeningProfile()};
    s.ProfileName = "Night";
    s.MoveRoot = "/data/moved";
    s.TargetOverrides.Set("M 31", "M31");
    s.TargetOverrides.Set("ngc7000", "NGC 7000");
    s.TargetOverrides.Set("M 31", "Andromeda");  // replaced in place, order kept

    const std::string text = settings_json::Encode(s);
    EXPECT_NE(text.find("\"Name\": \"Night \\u0022\\u00F6st\\u0022 \\u003C1\\u003E\""), std::string::npos) << text;
    // "M 31" was set first and then replaced. Had the replacement been appended instead, it would
    // come after ngc7000.
    EXPECT_LT(text.find("\"M 31\": \"Andromeda\""), text.find("\"ngc7000\""));
    EXPECT_NE(text.back(), '\n');
    auto back = settings_json::DecodeAppSettings(text);
    ASSERT_TRUE(back);
    // Encoding the decoded record again compares every written member at once, so a member that is
    // written but not read back shows up as soon as its value differs from the default.
    EXPECT_EQ(settings_json::Encode(*back), text);
    EXPECT_EQ(back->Profiles[0].Name, night.Name);
    EXPECT_FALSE(back->Profiles[0].IsBuiltIn);
    EXPECT_EQ(back->TargetOverrides, s.TargetOverrides);
}

TEST(AppSettingsJson, StrictReading) {
    struct Case { const char* name; std::string text; bool ok; };
    // One fault refuses the whole text, even beside valid members. RejectFor must be an integer
    // literal, so 15.0 fails although its value is whole, and 4294967296 is 2^32, too large for a
    // 32-bit integer. Unknown keys are skipped, but what they hold still has to parse: 70 nested
    // arrays under Extra are refused. A leading UTF-8 byte order mark is accepted.
    const Case cases[] = {
        {"width-only", R"({"Width": 1500})", true},
        {"unknown-and-case-keys-skipped", R"({"width": 3, "Extra": [1, {"a": null}]})", true},
        {"reject-for-integer", R"({"RejectFor": 15})", true},
        {"reject-for-float", R"({"RejectFor": 15.0})", false},
        {"reject-for-string", R"({"RejectFor": "15"})", false},
        {"reject-for-out-of-range", R"({"RejectFor": 4294967296})", false},
        {"width-string", R"({"Width": "1500"})", false},
        {"maximized-null", R"({"Maximized": null})", false},
        {"x-null", R"({"X": null})", true},
        {"comment", "{\"Width\": 1 /* c */}", false},
        {"trailing-comma", R"({"Width": 1,})", false},
        {"text-after", R"({"Width": 1} x)", false},
        {"not-object", R"([1])", false},
        {"profile-wrong-type", R"({"Profiles": [{"Trail": true}]})", false},
        {"overrides-number", R"({"TargetOverrides": {"a": 1}})", false},
        {"deep-nesting", std::string(R"({"Extra": )") + std::string(70, '[') + std::string(70, ']') + "}", false},
        {"bom", "\xEF\xBB\xBF{\"Width\": 2}", true},
    };
    for (const auto& c : cases) {
        // The flag turns false on a JsonError alone; an exception of another type leaves the loop
        // and fails the test.
        bool ok = true;
        try {
            settings_json::DecodeAppSettings(c.text);
        } catch (const json::JsonError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // Keys match by exact case. The later "width" neither overrides the 1500 nor survives into the
    // text written back.
    auto widthOnly = settings_json::DecodeAppSettings(R"({"Width": 1500, "width": 9})");
    EXPECT_EQ(widthOnly->Width, 1500);
    EXPECT_EQ(settings_json::Encode(*widthOnly).find("\"width\""), std::string::npos);
    // A bare null is valid input that holds no record, so it gives an empty optional, where an
    // array at the top throws.
    EXPECT_FALSE(settings_json::DecodeAppSettings("null").has_value());
}

// A hand-edited null where the program never writes one keeps the member's default; a null
// profile entry is skipped, a null list or map is empty, and a null override is no correction.
TEST(AppSettingsJson, NullsFallBackToDefaults) {
    AppSettings defaults;
    struct Case {
        const char* Name;
        std::string Text;
        std::function<void(const AppSettings&)> Check;
    };
    const Case cases[] = {
        {"null-texts-keep-their-defaults",
         R"({"CnnModel": null, "MoveMode": null, "RejectedSubfolder": null, "GoodSubfolder": null})",
         [&](const AppSettings& s) {
             EXPECT_EQ(s.CnnModel, defaults.CnnModel);
             EXPECT_EQ(s.MoveMode, "subfolder");
             EXPECT_EQ(s.RejectedSubfolder, "rejected");
             EXPECT_EQ(s.GoodSubfolder, "good");
         }},
        {"null-optionals-stay-unset", R"({"X": null, "Y": null, "ProfileName": null, "MultiFolderRoot": null, "MoveRoot": null})",
         [](const AppSettings& s) {
             EXPECT_FALSE(s.X || s.Y || s.ProfileName || s.MultiFolderRoot || s.MoveRoot);
         }},
        {"null-profile-list", R"({"Profiles": null})", [](const AppSettings& s) { EXPECT_TRUE(s.Profiles.empty()); }},
        {"null-profile-entries-skipped", R"({"Profiles": [null, {"Name": "Mine"}, null]})",
         [](const AppSettings& s) {
             ASSERT_EQ(s.Profiles.size(), 1u);
             EXPECT_EQ(s.Profiles[0].Name, "Mine");
         }},
        {"null-override-map", R"({"TargetOverrides": null})",
         [](const AppSettings& s) { EXPECT_TRUE(s.TargetOverrides.Entries().empty()); }},
        {"null-override-is-no-correction", R"({"TargetOverrides": {"M 31": null, "ngc7000": "NGC 7000"}})",
         [](const AppSettings& s) {
             // The key stays in the map with an empty text. Find returning a pointer therefore
             // does not yet mean there is a correction; the text has to be looked at too.
             ASSERT_NE(s.TargetOverrides.Find("M 31"), nullptr);
             EXPECT_EQ(*s.TargetOverrides.Find("M 31"), "");
             ASSERT_NE(s.TargetOverrides.Find("ngc7000"), nullptr);
             EXPECT_EQ(*s.TargetOverrides.Find("ngc7000"), "NGC 7000");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<AppSettings> s;
        // The optional is declared outside the macro so that the decoded record is still there for
        // the checks below.
        ASSERT_NO_THROW(s = settings_json::DecodeAppSettings(c.Text));
        ASSERT_TRUE(s.has_value());
        // An ASSERT that fails inside Check leaves just that lambda; the loop goes on to the
        // re-encoding below.
        c.Check(*s);
        // The file written back holds no null where the program never writes one.
        const auto again = settings_json::DecodeAppSettings(settings_json::Encode(*s));
        ASSERT_TRUE(again.has_value());
        // One pass through the encoder has to reach a stable form, with nothing changing on the
        // second.
        EXPECT_EQ(settings_json::Encode(*again), settings_json::Encode(*s));
    }
}

TEST(AppSettingsJson, ProfileKeepsConstructorValuesAndDropsBuiltInFlags) {
    // Only Name is taken from this entry. The built-in flag and the label are ignored, Label()
    // follows the name, and the numbers left out keep their constructor values.
    auto s = settings_json::DecodeAppSettings(R"({"Profiles": [{"Name": "Mine", "IsBuiltIn": true, "Label": "x"}]})");
    ASSERT_EQ(s->Profiles.size(), 1u);
    const auto& p = s->Profiles[0];
    EXPECT_EQ(p.Name, "Mine");
    EXPECT_FALSE(p.IsBuiltIn);
    EXPECT_EQ(p.Label(), "Mine");
    EXPECT_EQ(p.Trail, 0.15);
    EXPECT_EQ(p.RigSoftRatio, 1.6);
    EXPECT_EQ(settings_json::Encode(*s).find("IsBuiltIn"), std::string::npos);
}

TEST(AppSettings, RejectForMaskKeepsSwitchableBits) {
    struct Case { int stored, mask; };
    // The mask keeps the low four bits, and an empty result stands for all of them: 31 loses its
    // fifth bit and gives 15, 6 passes unchanged, 16 has none of the four and so gives 15 like 0
    // does. In -1 every bit is set, which also leaves 15.
    for (auto [stored, mask] : {Case{0, 15}, Case{31, 15}, Case{6, 6}, Case{16, 15}, Case{-1, 15}}) {
        AppSettings s;
        s.RejectFor = stored;
        EXPECT_EQ(s.RejectForMask(), mask) << stored;
    }
}

TEST(AppSettingsFile, MissingOrBrokenFilesGiveDefaults) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    // Starts as true so that the check below proves LoadFrom clears it; a missing file does not
    // count as unreadable.
    bool unreadable = true;
    auto s = AppSettings::LoadFrom(path, &unreadable);
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(s.Width, 1280);
    EXPECT_FALSE(std::filesystem::exists(path)) << "loading must not write";

    // Nothing is taken over from a file that fails part of the way: the last text has a valid
    // Width of 900, yet its null Maximized brings back 1280.
    for (const char* text : {"", "null", "{\"Width\": \"wide\"}", "{\"Width\": 900, \"Maximized\": null}"}) {
        WriteFile(path, text);
        auto loaded = AppSettings::LoadFrom(path);
        EXPECT_EQ(loaded.Width, 1280) << text;
        EXPECT_TRUE(loaded.ShowWelcome) << text;
    }
    WriteFile(path, "{\"Width\": 1500}");
    EXPECT_EQ(AppSettings::LoadFrom(path).Width, 1500);
}

TEST(AppSettingsFile, UnreadableFileIsKeptBeforeTheFirstSave) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    const std::string broken = "{\"Profiles\": [{\"Name\": \"Precious\"}], oops";
    WriteFile(path, broken);
    bool unreadable = false;
    auto s = AppSettings::LoadFrom(path, &unreadable);
    EXPECT_TRUE(unreadable);
    // Saving the record that came from the failed load keeps the broken bytes under the added
    // suffix before the defaults take their place at the path.
    ASSERT_TRUE(s.SaveTo(path));
    EXPECT_EQ(ReadFile(path + ".unreadable"), broken);
    EXPECT_EQ(ReadFile(path), kDefaultFile);
    // Later saves leave the kept copy alone.
    WriteFile(path + ".unreadable", "kept");
    s.Width = 1400;
    ASSERT_TRUE(s.SaveTo(path));
    // The path now holds valid settings, so setting it aside again would overwrite the user's only
    // copy of the broken file. The marker text would reveal that.
    EXPECT_EQ(ReadFile(path + ".unreadable"), "kept");
}

TEST(AppSettingsFile, SaveCreatesFolderAndFailsQuietlyWhenItCannotWrite) {
    TempDir dir;
    const std::string path = (dir / "deep" / "er" / "app.json").string();
    AppSettings s;
    ASSERT_TRUE(s.SaveTo(path));
    EXPECT_EQ(ReadFile(path), kDefaultFile);

    if (geteuid() != 0) {  // root ignores folder rights
        // Without write permission on the folder no new file can be created in it, so the save
        // fails and the old file stays.
        chmod((dir / "deep" / "er").c_str(), 0500);
        s.Width = 1;
        EXPECT_FALSE(s.SaveTo(path));
        EXPECT_EQ(ReadFile(path), kDefaultFile);
        // The rights must be back before the next step, or that save would fail for the folder and
        // not for the number.
        chmod((dir / "deep" / "er").c_str(), 0700);
    }
    s.Width = std::nan("");
    EXPECT_FALSE(s.SaveTo(path)) << "a non-finite number cannot be encoded";
    EXPECT_EQ(ReadFile(path), kDefaultFile) << "an encoding failure leaves the old file";
}

std::vector<std::string> Temporaries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("app.json.tmp-")) names.push_back(entry.path().filename().string());
    return names;
}

// A save killed in the middle of writing leaves the old file whole, and its partial temporary
// file beside it. The kill lands at a chosen byte: the child's file-size limit stops the write
// there with SIGXFSZ, as a power cut or a kill at that moment would.
TEST(AppSettingsFile, KilledSaveNeverLeavesATruncatedFile) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    // 3000 profiles make the file far longer than 4096 bytes, so each cut below falls inside the
    // text being written.
    AppSettings big;
    for (int i = 0; i < 3000; ++i) {
        ScreeningProfile p;
        p.Name = "profile " + std::to_string(i);
        big.Profiles.push_back(p);
    }
    ASSERT_TRUE(big.SaveTo(path));
    const std::string before = ReadFile(path);
    struct Case {
        const char* Name;
        std::size_t CutAt;  // bytes of the new file written when the save dies
    };
    // These offsets are taken from the old file but apply to the new one. That works because the
    // child changes Width from 1280 to 1999, the same number of digits, so both files have equal
    // length and size minus one really lacks one byte.
    const Case cases[] = {{"before-the-first-byte", 0}, {"after-one-block", 4096}, {"half-way", before.size() / 2},
                          {"all-but-the-last-byte", before.size() - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const pid_t child = fork();
        if (child == 0) {
            // SIGXFSZ dumps core by default, and a limit of zero prevents the core file. Both
            // limits are set in the child, so the parent can go on writing files.
            const rlimit noCore{0, 0};
            const rlimit size{c.CutAt, c.CutAt};
            ::signal(SIGXFSZ, SIG_DFL);
            // Exit code 2 marks a failed setup, apart from 0 and 1 for a save that returned. _exit
            // skips the exit handlers and buffered output the child inherited from the test
            // process.
            if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
            AppSettings s = big;
            s.Width = 1999;
            _exit(s.SaveTo(path) ? 0 : 1);  // not reached when the limit ends it mid-write
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was cut off mid-write, status " << status;
        EXPECT_EQ(ReadFile(path), before) << "the old file is left whole";
        const auto temps = Temporaries(dir.Path());
        ASSERT_EQ(temps.size(), 1u) << "the killed save left its temporary file";
        // A write that would cross the limit is shortened to end on it, and the next one raises
        // the signal, so the partial file has exactly CutAt bytes.
        EXPECT_EQ(std::filesystem::file_size(dir / temps[0]), c.CutAt);
        // The next case expects to find a single temporary file, so this one has to go first.
        std::filesystem::remove(dir / temps[0]);
    }
}

// The next start removes what killed saves left, and nothing else.
TEST(AppSettingsFile, LeftoverTemporariesAreRemovedAtTheNextStart) {
    TempDir dir;
    const std::string path = (dir / "app.json").string();
    struct Case {
        const char* Name;
        bool Removed;
    };
    // The cleanup takes names made of the settings file name, ".tmp-" and exactly six characters:
    // Ab12Z9 fits, while short has five and longer1 has seven. The start must match as well, which
    // spares other.json and xapp.json.
    const Case cases[] = {{"app.json.tmp-Ab12Z9", true},     {"app.json.tmp-zzzzzz", true},
                          {"app.json", false},              {"app.json.unreadable", false},
                          {"app.json.tmp-short", false},    {"app.json.tmp-longer1", false},
                          {"other.json.tmp-Ab12Z9", false}, {"xapp.json.tmp-Ab12Z9", false}};
    for (const Case& c : cases) WriteFile(dir / c.Name, c.Name);
    // "folder" has six letters, so the name alone would qualify and only the check for a regular
    // file protects it.
    std::filesystem::create_directory(dir / "app.json.tmp-folder");  // not a file: left alone
    RemoveLeftoverTemporaries(path);
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "app.json.tmp-folder"));
    // Each file was filled with its own name, so this shows the settings file kept its content,
    // not merely its place.
    EXPECT_EQ(ReadFile(path), "app.json");
}

}  // namespace
}  // namespace qm
