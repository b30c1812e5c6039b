#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "sync/SyncStore.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) { return test::ReadFile(p); }
unsigned Mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(SyncSettingsStore, AFirstStartWritesEveryKeyWithAFreshInstallId) {
    test::TempDir dir;
    SyncSettingsStore store(dir.Path().string());
    store.Load(std::nullopt);
    EXPECT_TRUE(std::regex_match(store.Saved().InstallId, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(Read(dir / "sync.json"), "{\n  \"BaseUrl\": \"" + DefaultBaseUrl() +
                                           "\",\n  \"LocationId\": null,\n  \"EquipmentId\": null,\n  \"Labels\": \"\",\n"
                                           "  \"Folder\": \"\",\n  \"InstallId\": \"" + store.Saved().InstallId + "\"\n}");
}

TEST(SyncSettingsStore, AValidFileRoundTripsByteForByte) {
    test::TempDir dir;
    const std::string text =
        "{\n  \"BaseUrl\": \"https://svc.example/\",\n  \"LocationId\": 12,\n  \"EquipmentId\": -3,\n"
        "  \"Labels\": \"a,b \\u0026 c\",\n  \"Folder\": \"/data/n\\u00E9bula\",\n  \"InstallId\": \"0123456789abcdef0123456789abcdef\"\n}";
    test::WriteFile(dir / "sync.json", text);
    SyncSettingsStore store(dir.Path().string());
    store.Load(std::nullopt);
    EXPECT_EQ(store.Saved().LocationId, 12);
    EXPECT_EQ(store.Saved().Labels, "a,b & c");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(Read(dir / "sync.json"), text);
}

TEST(SyncSettingsStore, AnInvalidFileIsKeptAsideBeforeItIsReplaced) {
    const char* cases[] = {
        R"({"LocationId": "12", "InstallId": "0123456789abcdef0123456789abcdef"})",  // a number as a string
        "{\"Labels\": \"x\",}",                                                   // trailing comma
        "not json",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        test::TempDir dir;
        test::WriteFile(dir / "sync.json", text);
        SyncSettingsStore store(dir.Path().string());
        store.Load(std::nullopt);
        EXPECT_EQ(store.Saved().BaseUrl, DefaultBaseUrl());
        EXPECT_FALSE(store.SaveBlocked());
        EXPECT_EQ(Read(dir / "sync.json.unreadable"), text) << "the user's file survives";
        EXPECT_NE(Read(dir / "sync.json").find(store.Saved().InstallId), std::string::npos);
        const std::string path = (dir / "sync.json").string();
        EXPECT_EQ(store.ResetMessage(), "\"" + path + "\" could not be read, so the sync settings were reset to their "
                                        "defaults; the old file was kept as \"" + path + ".unreadable\".");
        store.Load(std::nullopt);
        EXPECT_EQ(store.ResetMessage(), "") << "told once: the next start reads the new file";
    }
}

TEST(SyncSettingsStore, AFileThatCannotBeReadIsNeverWrittenOverUntilItReadsAgain) {
    test::TempDir dir;
    // A folder in the file's place cannot be read as a file, even by root.
    fs::create_directories(dir / "sync.json" / "inside");
    SyncSettingsStore store(dir.Path().string());
    store.Load(std::nullopt);
    EXPECT_TRUE(store.SaveBlocked());
    EXPECT_FALSE(store.BlockedMessage().empty());
    EXPECT_FALSE(store.Saved().InstallId.empty()) << "defaults in memory, install id included";
    store.Saved().Labels = "new";
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(fs::is_directory(dir / "sync.json" / "inside"));

    // Readable again (here: the user put a file back): the next save keeps that file aside first.
    fs::remove_all(dir / "sync.json");
    test::WriteFile(dir / "sync.json", "{\"Labels\": \"theirs\"}");
    EXPECT_TRUE(store.Save());
    EXPECT_FALSE(store.SaveBlocked());
    EXPECT_EQ(Read(dir / "sync.json.unreadable"), "{\"Labels\": \"theirs\"}");
    EXPECT_NE(Read(dir / "sync.json").find("\"Labels\": \"new\""), std::string::npos);
}

TEST(SyncSettingsStore, TheEnvironmentOverrideIsNeverSaved) {
    struct Case {
        const char* name;
        std::optional<std::string> env;
        std::string inForce;
    };
    const Case cases[] = {
        {"padded", std::string("  http://127.0.0.1:9/  "), "http://127.0.0.1:9/"},
        {"blank", std::string("   "), "https://saved.example"},
        {"unset", std::nullopt, "https://saved.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::WriteFile(dir / "sync.json", R"({"BaseUrl": "https://saved.example", "InstallId": "0123456789abcdef0123456789abcdef"})");
        SyncSettingsStore store(dir.Path().string());
        store.Load(c.env);
        EXPECT_EQ(store.BaseUrl(), c.inForce);
        store.Saved().Labels = "changed";  // a later save, as a labels edit makes
        ASSERT_TRUE(store.Save());
        SyncSettingsStore again(dir.Path().string());
        again.Load(std::nullopt);
        EXPECT_EQ(again.Saved().BaseUrl, "https://saved.example");
        EXPECT_EQ(again.Saved().Labels, "changed");
    }
}

TEST(SyncSettingsStore, ABlankInstallIdIsReplacedAndTheOtherValuesKept) {
    test::TempDir dir;
    test::WriteFile(dir / "sync.json", R"({"Labels": "a,b", "InstallId": "  "})");
    SyncSettingsStore store(dir.Path().string());
    store.Load(std::nullopt);
    EXPECT_EQ(store.Saved().Labels, "a,b");
    EXPECT_EQ(store.Saved().InstallId.size(), 32u);
    EXPECT_NE(Read(dir / "sync.json").find(store.Saved().InstallId), std::string::npos);
}

TEST(CredentialStore, SavesPrivatelyAndReadsBack) {
    test::TempDir dir;
    // An existing file with wide rights: the replacement is private all the same.
    test::WriteFile(dir / "sync-token.json", "old");
    ::chmod((dir / "sync-token.json").c_str(), 0644);
    CredentialStore::Save("tok", "ada", "https://svc.example", dir.Path().string());
    EXPECT_EQ(Mode(dir / "sync-token.json"), 0600u);
    const std::string text = Read(dir / "sync-token.json");
    EXPECT_LT(text.find("\"apiToken\""), text.find("\"username\""));
    EXPECT_LT(text.find("\"baseUrl\""), text.find("\"savedUtc\""));
    EXPECT_TRUE(std::regex_search(text, std::regex("\"savedUtc\": \"[^\"]+Z\"")));
    auto c = CredentialStore::Load(dir.Path().string());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ApiToken, "tok");
    EXPECT_EQ(c->BaseUrl, "https://svc.example");
    for (const char* bad : {"null", "{", "[]"}) {
        test::WriteFile(dir / "sync-token.json", bad);
        EXPECT_FALSE(CredentialStore::Load(dir.Path().string())) << bad;
    }
    CredentialStore::Delete(dir.Path().string());
    EXPECT_FALSE(fs::exists(dir / "sync-token.json"));
    CredentialStore::Delete(dir.Path().string());  // absent: nothing happens
    test::WriteFile(dir / "a-file", "");
    EXPECT_THROW(CredentialStore::Save("t", "u", "b", (dir / "a-file" / "x").string()), std::runtime_error)
        << "a failed save reaches the caller";
}

struct LogDir : test::SyncLogDir {
    fs::path File() const { return dir / "signin.log"; }
};

TEST(SyncLog, EntriesAreStampedPrivateOneLineEach) {
    LogDir log;
    SyncLog::Write("first\nsecond\r\nthird");
    SyncLog::Write("next");
    const std::string text = Read(log.File());
    EXPECT_TRUE(std::regex_match(text, std::regex(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  first second  third\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  next\n"))) << text;
    EXPECT_EQ(Mode(log.File()), 0600u);
}

TEST(SyncLog, TheFileStartsAnewOncePastItsCap) {
    for (long long size : {SyncLog::MaxBytes, SyncLog::MaxBytes + 1}) {
        LogDir log;
        test::WriteFile(log.File(), std::string(static_cast<std::size_t>(size), 'x'));
        SyncLog::Write("entry");
        const auto after = fs::file_size(log.File());
        if (size == SyncLog::MaxBytes) EXPECT_GT(after, static_cast<std::uintmax_t>(size)) << "exactly at the cap: appended";
        else EXPECT_LT(after, 100u) << "past the cap: a new file with the one entry";
    }
}

TEST(SyncLog, ConcurrentWritersGiveWholeEntries) {
    LogDir log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) SyncLog::Write("writer " + std::to_string(t) + " entry " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    const std::string text = Read(log.File());
    const std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  writer \\d entry \\d+");
    std::size_t count = 0;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line));
        start = end + 1;
        ++count;
    }
    EXPECT_EQ(count, 400u);
}

TEST(SyncLog, RedactReplacesSecretValuesByTheirLength) {
    const std::string state(64, 'a');
    const std::string token(40, 'b');
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/callback?state=" + state + "&token=" + token + "&x=1", "/callback?state=<64 chars>&token=<40 chars>&x=1"},
        {"TOKEN=abc next", "TOKEN=<3 chars> next"},
        {"access_token=abcd", "access_token=<4 chars>"},
        {"?refresh_token=abcdef&code=xy", "?refresh_token=<6 chars>&code=<2 chars>"},
        {"apiToken=q password=pw secret=s authorization=z", "apiToken=<1 chars> password=<2 chars> secret=<1 chars> authorization=<1 chars>"},
        // Names are matched by their parts, so longer names holding a secret word are covered too.
        {"tokens=abc xstate=abc id_token=abc user[password]=abc", "tokens=<3 chars> xstate=<3 chars> id_token=<3 chars> user[password]=<3 chars>"},
        {"user=ada&page=2", "user=ada&page=2"},
        {"next=https://svc/cb?token=abc&x=1", "next=https://svc/cb?token=<3 chars>&x=1"},
        {"token=&state= ", "token=&state= "},
        {"\"token=abc\"", "\"token=<3 chars>\""},
        // Every quoting and separator.
        {"token=\"abc\"", "token=\"<3 chars>\""},
        {"token = abc, next", "token = <3 chars>, next"},
        {"the password: hunter2 was refused", "the password: <7 chars> was refused"},
        {"password: hunter2 was refused", "password: <19 chars>"},
        {"{'token': 'abc', 'user': 'ada'}", "{'token': '<3 chars>', 'user': 'ada'}"},
        {"secret=`abc def`", "secret=`<7 chars>`"},
        {"token\":\"abc\"}", "token\":\"<3 chars>\"}"},
        // Header lines: the rest of the line; an authorization keeps its scheme word.
        {"Authorization: Bearer sk-123", "Authorization: Bearer <6 chars>"},
        {"HTTP/1.1 401\nProxy-Authorization: Digest user=\"a\", response=\"f0\"\nX-Api-Key: k 1\nSet-Cookie: sid=abc; Path=/\nok",
         "HTTP/1.1 401\nProxy-Authorization: Digest <23 chars>\nX-Api-Key: <3 chars>\nSet-Cookie: <15 chars>\nok"},
        // Credentials wherever they stand, users' passwords in addresses and web tokens by their shape.
        {"sent Bearer abc.def and basic dXNlcjpwdw==", "sent Bearer <7 chars> and basic <12 chars>"},
        {"proxy https://bob:hunter2@host/x and ftp://tok3n@files/", "proxy https://bob:<7 chars>@host/x and ftp://<5 chars>@files/"},
        {"see eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln here", "see <41 chars> here"},
        {"www.example.com and v1.2.3", "www.example.com and v1.2.3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyncLog::Redact(c.in), c.out) << c.in;
        EXPECT_EQ(SyncLog::Redact(SyncLog::Redact(c.in)), c.out) << "redacting twice changes nothing: " << c.in;
    }
}

TEST(SyncLog, SecretNamesAreMatchedByTheirPartsWhateverTheirCaseAndSeparators) {
    struct Case {
        const char* name;
        bool secret;
    };
    const Case cases[] = {
        {"refreshToken", true}, {"accessToken", true}, {"sessionToken", true}, {"jwt", true}, {"idToken", true},
        {"clientSecret", true}, {"access_token", true}, {"X-Api-Key", true}, {"apikey", true}, {"PASSWORD", true},
        {"pass-word", true}, {"Set-Cookie", true}, {"sessionId", true}, {"auth_code", true}, {"oauthState", true},
        {"Authorization", true}, {"t_o-k_e-n", true}, {"passwd", true}, {"pwd", true}, {"credentials", true},
        {"auth", true}, {"bearer", true}, {"passphrase", true},
        {"username", false}, {"error", false}, {"message", false}, {"batchId", false}, {"name", false}, {"id", false},
        {"latitude", false}, {"success", false}, {"note", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncLog::IsSecretName(c.name), c.secret);
        const std::string member = std::string(R"({")") + c.name + R"(":"hush1","other":1})";
        const std::string pair = std::string("?") + c.name + "=hush1&other=1";
        const bool hidden = SyncLog::Redact(member).find("hush1") == std::string::npos;
        EXPECT_EQ(hidden, c.secret) << SyncLog::Redact(member);
        EXPECT_EQ(SyncLog::Redact(pair).find("hush1") == std::string::npos, c.secret) << SyncLog::Redact(pair);
    }
}

TEST(SyncLog, RedactCoversJsonMembersAndTheErrorTextsBuiltFromThem) {
    struct Case {
        std::string in, out;
    };
    // A body that is JSON is read as JSON: every value under a secret name, at any depth, and JSON
    // or pairs inside its strings; it is written back compactly.
    const Case cases[] = {
        {R"({"apiToken":"abcdef","username":"ada"})", R"({"apiToken":"<6 chars>","username":"ada"})"},
        {R"({"access_token": "ab", "refresh_token":"abc", "token_type":"bearer"})",
         R"({"access_token":"<2 chars>","refresh_token":"<3 chars>","token_type":"<6 chars>"})"},
        {R"({"error":"bad","Password":"p\"w"})", R"({"error":"bad","Password":"<3 chars>"})"},
        {R"({"detail":"see ?state=abc"})", R"({"detail":"see ?state=<3 chars>"})"},
        {R"({"refreshToken":"r1","sessionToken":"s1","jwt":"j1","idToken":"i1","clientSecret":"c1"})",
         R"({"refreshToken":"<2 chars>","sessionToken":"<2 chars>","jwt":"<2 chars>","idToken":"<2 chars>","clientSecret":"<2 chars>"})"},
        {R"({"pin_code":123456,"session":{"id":"abc","user":"ada"},"keys":["a","b"]})",
         R"({"pin_code":"<6 chars>","session":"<25 chars>","keys":"<9 chars>"})"},
        {R"({"user":{"name":"ada","apiKey":"k-1"},"list":["token","x"]})", R"({"user":{"name":"ada","apiKey":"<3 chars>"},"list":["token","x"]})"},
        {R"({"\u0074oken":"abc"})", R"({"token":"<3 chars>"})"},
        {R"({"error":"upstream said {\"token\":\"abc\"}"})", R"({"error":"upstream said {\"token\":\"<3 chars>\"}"})"},
        {R"({"error":"{\"inner\":{\"passwd\":\"abc\"}}"})", R"({"error":"{\"inner\":{\"passwd\":\"<3 chars>\"}}"})"},
        {R"({"note":"eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.","n":1})", R"({"note":"<36 chars>","n":1})"},
        {R"([{"a":[{"b":{"credentials":{"user":"u","pass":"p"}}}]}])", R"([{"a":[{"b":{"credentials":"<23 chars>"}}]}])"},
        {R"(The server returned 500 InternalServerError: {"error":"db down","token":"LEAKY"})",
         R"(The server returned 500 InternalServerError: {"error":"db down","token":"<5 chars>"})"},
        {R"(lists loaded: 0 locations - projects: The server returned 502 Bad Gateway: {"jwt":"abc.def.ghi"})",
         R"(lists loaded: 0 locations - projects: The server returned 502 Bad Gateway: {"jwt":"<11 chars>"})"},
        {R"({"ok":true,"enabled":false,"code":null})", R"({"ok":true,"enabled":false,"code":null})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyncLog::Redact(c.in), c.out) << c.in;
        EXPECT_EQ(SyncLog::Redact(c.out), c.out) << "redacting twice changes nothing: " << c.out;
    }
}

TEST(SyncLog, EncodedSecretsAreFoundByTheirDecodedForm) {
    // A secret is judged as the parser would read it: percent-encoding, escapes and HTML's
    // character references undone first; what was found is shown decoded.
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/callback?tok%65n=SECRET-ONE&state=ab", "/callback?token=<10 chars>&state=<2 chars>"},
        {"next=%2Fcb%3Faccess_token%3DSECRET2%26x%3D1", "next=/cb?access_token=<7 chars>&x=1"},
        {"q=token%22%3A%22SECRET3", "q=token\":\"<7 chars>"},
        {"tok%2565n=SECRET4", "token=<7 chars>"},
        {R"(said {\"token\":\"SECRET5\"})", R"(said {"token":"<7 chars>"})"},
        {R"(said {\\"token\\":\\"SECRET6\\"})", R"(said {"token":"<7 chars>"})"},
        {"<p>{&quot;password&quot;: &quot;SECRET7&quot;}</p>", "<p>{\"password\": \"<7 chars>\"}</p>"},
        {"url https%3A%2F%2Fbob%3ASECRET8%40host", "url https://bob:<7 chars>@host"},
        {"100% sure, a%20b and \\n stay as they are", "100% sure, a%20b and \\n stay as they are"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyncLog::Redact(c.in), c.out) << c.in;
        EXPECT_EQ(SyncLog::Redact(c.out), c.out) << "redacting twice changes nothing: " << c.out;
    }
}

TEST(SyncLog, TextsFromRepliesStayReadableWhileLongOpaqueRunsBecomeTheirLength) {
    struct Case {
        std::string in, out;
    };
    const std::string readable[] = {
        "404 Not Found",
        "rate limit exceeded, retry in 30 s",
        "project 'NGC 7000 wide field' not found",
        "The location 'Backyard Observatory' already exists. Pick another name.",
        "Service temporarily unavailable - maintenance until 2026-12-18 14:00 UTC.",
        "request 1234567890 failed; see https://status.quillmarch.example/incidents",
        "internationalization-unsupported for this account",
        "Upload of 42 frames refused: quota of 1000 frames per day reached.",
    };
    for (const std::string& text : readable) EXPECT_EQ(SyncLog::FromReply(text), text);
    const Case hidden[] = {
        // The forms no list of names holds: the value goes by its shape.
        {"{\"pass\" => \"a8Kd93jdLq0wPz7x\"}", "{\"pass\" => \"<16 chars>\"}"},
        {"pwd=\\Zx81kLmQ92aaBcD0", "pwd=\\<16 chars>"},
        {"sig\xC2\xA0:\xC2\xA0" "0123456789abcdef0123", "sig\xC2\xA0:\xC2\xA0<20 chars>"},
        {"<nonce>mF2kq9PLw3Zr7tYb</nonce>", "<nonce><16 chars></nonce>"},
        {"your id is id-eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl here", "your id is <52 chars> here"},
        {"otp:\n  dGhpcyBpcyBzZWNyZXQ=", "otp:\n  <20 chars>"},
        {"mixed CaseOnlyLettersRun here", "mixed <18 chars> here"},
        {"a 1234567890123456 number", "a <16 chars> number"},
        // The redactor first; a run it cut short is judged with what it hid, so no piece is left.
        {"password=hunter2", "password=<7 chars>"},
        {"abcdefghijkey1==", "<16 chars>"},
        {"apiToken=zz", "apiToken=<2 chars>"},
        {"apiToken=a8Kd93jdLq0wPz7x", "<25 chars>"},
    };
    for (const Case& c : hidden) {
        EXPECT_EQ(SyncLog::FromReply(c.in), c.out) << c.in;
        EXPECT_EQ(SyncLog::FromReply(c.out), c.out) << "applying it twice changes nothing: " << c.out;
        EXPECT_EQ(SyncLog::Redact(c.out), c.out) << "the redactor leaves its result as it is: " << c.out;
    }
}

TEST(SyncLog, AHiddenCredentialQuotedInALongerTextKeepsItsLength) {
    // An error text quoting a header line, followed by more words: the stand-in stays as it was.
    const std::string line = SyncLog::Redact("Authorization: Basic dXNlcjpwYXNzd29yZDEyMzQ1Njc4OTAxMg==");
    ASSERT_EQ(line, "Authorization: Basic <36 chars>");
    for (const std::string& longer : {line + "; retry later", "upstream said " + line + " - refused", line + "."})
        EXPECT_EQ(SyncLog::Redact(longer), longer);
}

TEST(SyncLog, RedactTakesTimeInProportionToTheText) {
    // Service texts reach the redactor whole (up to the reply cap) on the window's thread: a long
    // run that almost looks like a credential must cost no more than any other text of its size.
    struct Case {
        const char* name;
        std::string in;
    };
    const Case cases[] = {
        {"long-run-before-a-lone-dot", std::string(256 * 1024, 'a') + ".!"},
        {"character-references-never-closed", [] {
             std::string s;
             for (int i = 0; i < 512 * 1024; ++i) s += "&#";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SyncLog::Redact(c.in), c.in);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(SyncLog, EveryEntryPassesTheRedactor) {
    LogDir log;
    SyncLog::Write(R"(lists loaded: 2 locations - projects: The server returned 500 InternalServerError: {"error":"db down","token":"LEAKY"})");
    SyncLog::Write("loopback request: /callback?refreshToken=LEAKY2&x=1");
    const std::string text = Read(log.File());
    EXPECT_EQ(text.find("LEAKY"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("token":"<5 chars>")"), std::string::npos) << text;
    EXPECT_NE(text.find("refreshToken=<6 chars>&x=1"), std::string::npos) << text;
}

}  // namespace
}  // namespace qm
