/*
 * Checks how settings and the stored credential become JSON and are read back, and how ISO date
 * texts turn into UTC. Encoded settings are compared as whole text, which fixes key order,
 * indentation and nulls. When decoding, a key in the wrong case is ignored, but a value of the
 * wrong type or an unreadable time throws json::JsonError.
 */
#include <gtest/gtest.h>

#include "shell/JsonText.h"
#include "sync/SyncRecords.h"

namespace qm {
namespace {

using namespace std::chrono;
using settings_json::DecodeStoredCredential;
using settings_json::DecodeSyncSettings;

TEST(SyncSettingsJson, EncodesEveryKeyInOrderWithNulls) {
    SyncSettings s;
    s.BaseUrl = "https://example.test/";
    s.EquipmentId = 7;
    s.Labels = "a,b";
    EXPECT_EQ(settings_json::Encode(s),
              "{\n  \"BaseUrl\": \"https://example.test/\",\n  \"LocationId\": null,\n  \"EquipmentId\": 7,\n"
              "  \"Labels\": \"a,b\",\n  \"Folder\": \"\",\n  \"InstallId\": \"\"\n}");
}

TEST(SyncSettingsJson, ReadsIdsStrictly) {
    struct Case { const char* text; bool ok; std::optional<std::int64_t> location; };
    // The last key starts with a small letter, so it is not recognised and the id stays unset
    // without an error.
    const Case cases[] = {
        {R"({"LocationId": 12})", true, 12},
        {R"({"LocationId": null})", true, std::nullopt},
        {R"({"LocationId": 1.5})", false, std::nullopt},
        {R"({"LocationId": "12"})", false, std::nullopt},
        {R"({"locationId": 12})", true, std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            auto s = DecodeSyncSettings(c.text);
            EXPECT_TRUE(c.ok) << c.text;
            EXPECT_EQ(s->LocationId, c.location) << c.text;
            EXPECT_EQ(s->BaseUrl, DefaultBaseUrl()) << "a missing key keeps the constructor's value";
        } catch (const json::JsonError&) {
            // Reached just when decoding threw, so one loop covers accepted and refused texts.
            EXPECT_FALSE(c.ok) << c.text;
        }
    }
}

TEST(StoredCredentialJson, KeysAreCaseSensitiveAndTimesRoundTrip) {
    auto c = DecodeStoredCredential(R"({"ApiToken": "secret", "username": "ann", "savedUtc": "2024-03-01T10:20:30Z"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ApiToken, "") << "\"ApiToken\" is not the key \"apiToken\"";
    EXPECT_EQ(c->Username, "ann");
    EXPECT_EQ(settings_json::FormatUtc(c->SavedUtc), "2024-03-01T10:20:30Z");

    StoredCredential w;
    w.ApiToken = "t";
    // 10:00:00 plus 1500 ms is 10:00:01.5; the fraction is written without trailing zeros.
    w.SavedUtc = sys_days{2024y / 3 / 1} + hours{10} + milliseconds{1500};
    const std::string text = settings_json::Encode(w);
    EXPECT_NE(text.find("\"savedUtc\": \"2024-03-01T10:00:01.5Z\""), std::string::npos) << text;
    EXPECT_EQ(DecodeStoredCredential(text)->SavedUtc, w.SavedUtc);
    EXPECT_THROW(DecodeStoredCredential(R"({"savedUtc": "yesterday"})"), json::JsonError);
}

TEST(StoredCredentialJson, ParsesIsoFormsToUtc) {
    struct Case { const char* text; std::optional<std::string> utc; };
    // 12:20:30 at +02:00 is 10:20:30 in UTC, and a text without an offset is taken as UTC. Seven
    // fraction digits survive. 30 February, hour 25 and a space in place of the T give no value.
    const Case cases[] = {
        {"2024-03-01T10:20:30.1234567Z", "2024-03-01T10:20:30.1234567Z"},
        {"2024-03-01T12:20:30+02:00", "2024-03-01T10:20:30Z"},
        {"2024-03-01T10:20", "2024-03-01T10:20:00Z"},
        {"2024-03-01", "2024-03-01T00:00:00Z"},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-03-01T25:00:00Z", std::nullopt},
        {"2024-03-01 10:20:30", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = settings_json::ParseIsoDateTime(c.text);
        // Stops on a mismatch, because c.utc is dereferenced below whenever a time was parsed.
        ASSERT_EQ(t.has_value(), c.utc.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(settings_json::FormatUtc(*t), *c.utc) << c.text;
        }
    }
}

}  // namespace
}  // namespace qm
