/*
 * Runs QuillmarchClient over real HTTP requests to a fake local service and checks three outlets:
 * what the service received, what the caller gets back as value or error text, and what was
 * written to the sign-in log. A test gives Rig a handler that turns a recorded request into a
 * canned reply, awaits a client call, then reads the service's request list, the log and the waits
 * the fake clock noted. Credentials must be saved and loaded for the service's own address before
 * a call can go out. Two tests feed seeded random reply bodies through the client and search log
 * and error text for pieces of the secrets planted in them. Handlers often read local variables by
 * reference, so such a variable is declared before the rig and set before the call that triggers
 * the handler.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <nlohmann/json.hpp>
#include <random>
#include <iostream>
#include <filesystem>
#include <ctime>

#include "sync/QuillmarchAuth.h"
#include "sync/QuillmarchClient.h"
#include "sync/SyncJson.h"
#include "sync/SyncStore.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/SecretForms.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

// A signed-in client against a fake service, with a clock that never sleeps.
struct Rig : SyncLogDir {
    // The steps depend on each other: the service must be up before its address is known, the
    // token is saved for exactly that address, and the base URL and directory are set before Load
    // looks the token up. With a baseSuffix the same suffixed text is used for saving and for the
    // client, so the sign-in still matches.
    explicit Rig(FakeService::Handler handler = {}, QString baseSuffix = {}) : svc(std::move(handler)) {
        base = svc.BaseUrl() + baseSuffix;
        CredentialStore::Save("tok-123", "ada", base.toStdString(), dir.Path().string());
        QuillmarchClient::SetServiceHeaders(http);
        auth.SetBaseUrl(base);
        auth.SetCredentialDirectory(dir.Path().string());
        auth.Load();
        svc.SetClock(&clock);
    }

    // Declaration order matters. The transport, sign-in and clock are built before the client that
    // takes pointers to them, and because members are destroyed in reverse, the client goes first
    // and never holds a pointer to something already gone.
    FakeService svc;
    QString base;
    // Long enough that ordinary tests never reach it; the timeout test shortens it with
    // SetTimeout.
    HttpTransport http{30s};
    QuillmarchAuth auth{&http};
    FakeClock clock;
    QuillmarchClient client{&http, &auth, nullptr, &clock};
};

// Builds the smallest upload record the tests need. The nested record has to be assigned first,
// since its fields are then written through the arrow operator.
NinaUploadRequest Record(const std::string& file, double duration) {
    NinaUploadRequest r;
    r.ImageMetaDataRecord = ImageMetaDataRecord{};
    r.ImageMetaDataRecord->FilePath = file;
    r.ImageMetaDataRecord->Duration = duration;
    r.Labels = std::vector<std::optional<std::string>>{std::string("m31")};
    return r;
}


TEST(QuillmarchClient, EveryEndpointSendsItsMethodPathHeadersAndBody) {
    // Listing and creating share a path, so the method tells them apart. The list calls fall
    // through to the body "null", which the client reads as an empty list, so these rows end
    // without an error text.
    Rig rig([](const RecordedRequest& r) {
        if (r.Target.startsWith("/api/v1/list/locations") && r.Method == "POST")
            return Json(200, R"({"success":true,"location":{"id":9,"name":"Hill","latitude":1,"longitude":2,"altitude":3}})");
        if (r.Target.startsWith("/api/v1/list/equipments") && r.Method == "POST")
            return Json(200, R"({"success":true,"equipment":{"id":4,"name":"Rig"}})");
        if (r.Target.startsWith("/api/v1/nina/upload"))
            return Json(200, R"({"success":true,"batchId":"b1","received":2,"staged":2,"failed":0})");
        if (r.Target.startsWith("/api/v1/nina/staging"))
            return Json(200, R"({"success":true,"batchId":"b1","total":2,"counts":{"completed":2}})");
        return Json(200, "null");
    });
    CreateLocationRequest loc{"Hill & Dale", "", 48.5, -2.25, 120};
    CreateEquipmentRequest eq;
    eq.Telescope = "Newt";
    eq.Camera = "Cam";
    const std::vector<NinaUploadRequest> records{Record("a.fits", 60), Record("b.fits", 120.5), Record("c.fits", 30)};

    struct Case {
        const char* name;
        std::function<QString()> run;  // the error text, empty on success
        QByteArray method, target, contentType;
        QByteArray body;  // the decompressed body expected
    };
    // The calls return different result types; this reduces them to one error text, so the table
    // can hold them all behind the same function type.
    auto err = [](const auto& r) { return r.Error.value_or(QString()); };
    QByteArray ndjson;
    // The expected upload is one JSON document per line, in the order of the vector, with a
    // newline after the last record too: three records give three newlines.
    for (const auto& r : records) ndjson += QByteArray::fromStdString(sync_json::Write(r)) + "\n";
    // Targets are compared as sent, still escaped. For the staging row "a b/c+é" must arrive as
    // a%20b%2Fc%2B%C3%A9: the slash and plus would otherwise change the meaning of the query, and
    // é becomes its two UTF-8 bytes.
    const Case cases[] = {
        {"locations", [&] { return err(Await(rig.client.GetLocationsAsync())); }, "GET", "/api/v1/list/locations", "", ""},
        {"equipments", [&] { return err(Await(rig.client.GetEquipmentsAsync())); }, "GET", "/api/v1/list/equipments", "", ""},
        {"projects", [&] { return err(Await(rig.client.GetProjectsAsync())); }, "GET", "/api/v1/list/projects", "", ""},
        {"create-location", [&] { return err(Await(rig.client.CreateLocationAsync(loc))); }, "POST", "/api/v1/list/locations",
         "application/json; charset=utf-8", QByteArray::fromStdString(sync_json::Write(loc))},
        {"create-equipment", [&] { return err(Await(rig.client.CreateEquipmentAsync(eq))); }, "POST",
         "/api/v1/list/equipments", "application/json; charset=utf-8", QByteArray::fromStdString(sync_json::Write(eq))},
        {"staging-escapes-the-batch-id", [&] { return err(Await(rig.client.GetStagingProgressAsync("a b/c+é"))); }, "GET",
         "/api/v1/nina/staging/progress?batchId=a%20b%2Fc%2B%C3%A9", "", ""},
        {"upload-is-gzip-ndjson-in-order", [&] { return err(Await(rig.client.UploadBulkAsync(records, 12, 34))); }, "POST",
         "/api/v1/nina/upload/bulk?location=12&equipment=34", "application/x-ndjson", ndjson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = rig.svc.Count();
        EXPECT_EQ(c.run(), QString());
        // Exactly one more request shows that a call neither retries nor sends anything extra. It
        // is an ASSERT because the next line takes the last request of the list.
        ASSERT_EQ(rig.svc.Count(), before + 1);
        const RecordedRequest& r = rig.svc.Requests().back();
        EXPECT_EQ(r.Method, c.method);
        EXPECT_EQ(r.Target, c.target);
        EXPECT_EQ(r.Header("Accept"), "application/json");
        EXPECT_EQ(r.Header("X-Client-Id"), "quillmarch-app");
        EXPECT_EQ(r.Header("User-Agent"), "QuillmarchApp/0.1");
        EXPECT_EQ(r.Header("Authorization"), "Bearer tok-123");
        // The GET rows expect an empty value here, so a request without a body must not claim a
        // content type.
        EXPECT_EQ(r.Header("Content-Type"), c.contentType);
        EXPECT_EQ(r.Body, c.body);
        if (c.method == "POST" && c.contentType == "application/x-ndjson") {
            // RawBody holds the bytes as they travelled and Body the unpacked text, so the
            // compression and the content are checked separately.
            EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
            EXPECT_EQ(static_cast<unsigned char>(r.RawBody[0]), 0x1f) << "a gzip member";
        }
    }
}

TEST(QuillmarchClient, ResultsCarryTheDecodedRecords) {
    // Matches on the end of the target, so the handler answers even if the doubled slash of the
    // base URL were passed on; the exact target is then checked below.
    Rig rig([](const RecordedRequest& r) {
        if (r.Target.endsWith("locations"))
            return Json(200, R"({"success":true,"locations":[{"id":1,"name":"A","latitude":1,"longitude":2,"altitude":3},{"id":2,"name":"B","latitude":0,"longitude":0,"altitude":0}]})");
        if (r.Target.endsWith("projects")) return Json(200, R"({"success":true})");
        if (r.Target.endsWith("equipments")) return Json(200, "null");
        return Json(200, R"({"success":true,"batchId":"b1","total":5,"counts":{"pending":1,"completed":4}})");
    }, QStringLiteral("//"));
    const auto locations = Await(rig.client.GetLocationsAsync());
    ASSERT_TRUE(locations.Ok());
    // Must stop the test when it fails, because the next line indexes the second record.
    ASSERT_EQ(locations.Value.size(), 2u);
    EXPECT_EQ(locations.Value[1].Name, "B");
    EXPECT_EQ(rig.svc.Requests().back().Target, "/api/v1/list/locations") << "trailing slashes of the base URL are dropped";
    // Both calls finish before the loop body runs, since the list of errors is built first. The
    // projects reply has no list member and the equipments reply is a bare null.
    for (auto result : {Await(rig.client.GetProjectsAsync()).Error, Await(rig.client.GetEquipmentsAsync()).Error})
        EXPECT_FALSE(result) << "null and a missing list member are an empty list";
    const auto staging = Await(rig.client.GetStagingProgressAsync("b1"));
    ASSERT_TRUE(staging.Value);
    EXPECT_EQ(staging.Value->Completed(), 4);
}

TEST(QuillmarchClient, FailuresBecomeSentencesAndOnlyRefusalsAreLogged) {
    // The opening {"error":" takes 10 characters and the closing "} takes 2, so the line is 312
    // long. Cut at 200 it keeps the opening and 190 of the x characters, followed by the ellipsis.
    const QByteArray longLine = "{\"error\":\"" + QByteArray(300, 'x') + "\"}";
    struct Case {
        const char* name;
        FakeReply reply;
        QString error;      // the whole text, or its beginning when it ends in "…"
        std::string log;    // a part of the one log entry; empty: nothing is logged
    };
    // What the user sees depends on the body. An HTML page adds nothing to the status; otherwise
    // the first line that is not blank is shown, trimmed and cut at 200 characters. The log entry
    // names type and length instead, so the 23 bytes of the blank-lines case count its line breaks
    // and leading spaces as well.
    const Case cases[] = {
        // The log holds a reply's type, length and outline; of its values only "message" and "error".
        {"404-html", FakeReply{404, "<html><body>gone token=abcdef</body></html>", "text/html", {}, false},
         "The server returned 404 Not Found.", "/api/v1/list/locations -> 404 Not Found: content type \"text/html\", 43 bytes\n"},
        {"400-json-line", Json(400, R"({"error":"bad \"name\""})"), R"(The server returned 400 Bad Request: {"error":"bad \"name\""})",
         R"(-> 400 Bad Request: content type "application/json", 24 bytes, JSON {"error" text(10) "bad \"name\""})"},
        {"400-cut-at-200", Json(400, longLine), "The server returned 400 Bad Request: " + QString::fromLatin1(longLine.left(200)) + QChar(0x2026),
         "-> 400 Bad Request: "},
        {"500-blank-lines-first", Json(500, "\r\n\n  first line\r\nsecond"), "The server returned 500 Internal Server Error: first line",
         "-> 500 Internal Server Error: content type \"application/json\", 23 bytes\n"},
        // A secret in the reply reaches neither the text shown nor the log.
        {"500-with-a-token", Json(500, R"({"error":"db down","token":"LEAKY"})"),
         R"(The server returned 500 Internal Server Error: {"error":"db down","token":"<5 chars>"})",
         R"(-> 500 Internal Server Error: content type "application/json", 35 bytes, JSON {"error" text(7) "db down", "token" text(5)})"},
        // The parser's own words are for the log; the user is told the reply could not be read.
        {"list-not-json", Json(200, "<html>"), "Could not read the location list: the service's reply could not be read.",
         "GET http://127.0.0.1:PORT/api/v1/list/locations: the reply could not be read: [json.exception.parse_error.101]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts with an empty log, which is what makes the count of one
        // entry below meaningful.
        Rig rig([&](const RecordedRequest&) { return c.reply; });
        const auto r = Await(rig.client.GetLocationsAsync());
        ASSERT_TRUE(r.Error);
        EXPECT_EQ(*r.Error, c.error);
        EXPECT_FALSE(r.Error->contains("LEAKY"));
        std::string log = c.log;
        // The port is known only once the service runs, so the table carries the word PORT and it
        // is filled in here. Rows without that word are left as they are.
        if (const auto at = log.find("PORT"); at != std::string::npos) log.replace(at, 4, std::to_string(rig.svc.Port()));
        const std::string written = rig.Log();
        // One newline means one entry on one line, even for reply bodies that contain line breaks
        // themselves.
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
        EXPECT_NE(written.find(log), std::string::npos) << written;
        EXPECT_EQ(written.find("LEAKY"), std::string::npos) << written;
        EXPECT_EQ(written.find("abcdef"), std::string::npos) << "secrets in a logged body are redacted";
    }
}

// Reply bodies with secrets in them, as services and the proxies before them write them: random
// secret values under random secret-like names, in every quoting and separator, as header lines,
// in addresses, as bearer or basic credentials and as web tokens, encoded (percent, JSON string,
// escaped twice, HTML) and nested in JSON or free text.
class SecretGrammar : public test::SeededDice {
public:
    using SeededDice::SeededDice;

    // Text is the finished reply body. Secrets holds the planted values as they were before
    // encoding, and these are what the test searches for.
    struct Body {
        std::string Text;
        std::vector<std::string> Secrets;
    };

    // Draws one to three fragments, encodes each on its own and then wraps them together. The two
    // layers add up: a fragment already escaped as JSON is escaped again when the wrapper is the
    // JSON error reply. Text is never empty, which the test's handler relies on when it looks at
    // the first character.
    Body Next() {
        Body b;
        const int fragments = Pick(1, 3);
        std::vector<std::string> parts;
        for (int i = 0; i < fragments; ++i) parts.push_back(Encoded(Fragment(b.Secrets)));
        switch (Pick(0, 3)) {
        case 0:  // free text on one line
            for (auto& p : parts) b.Text += Words(Pick(0, 3)) + " " + p + " ";
            break;
        case 1:  // lines, a secret possibly on the first
            for (auto& p : parts) b.Text += Words(Pick(0, 2)) + (Pick(0, 1) ? "\n" : " ") + p + "\n";
            break;
        case 2:  // the message of a JSON error reply
            for (auto& p : parts) b.Text += Words(Pick(0, 2)) + " " + p;
            // The code member is passed as bare text and so becomes the number 400, while the
            // error text goes through JsonString to stay valid JSON.
            b.Text = JsonObject({{"error", JsonString(b.Text)}, {"code", "400"}});
            break;
        default:  // as a proxy or server quotes what came back
            b.Text = "upstream said: ";
            for (auto& p : parts) b.Text += p + "; ";
            break;
        }
        return b;
    }

private:
    // A secret's characters; `rich` ones also carry what quoting must survive (used only where
    // the form quotes them properly).
    std::string Value(bool rich) {
        static const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string v;
        // At 14 or more characters a secret is well above the six-character pieces the test looks
        // for, so a partly hidden value is still noticed.
        const int n = Pick(14, 28);
        for (int i = 0; i < n; ++i) {
            // The first character is always a plain one, so a secret never begins with a quote,
            // space or separator. The é entry is written as its two UTF-8 bytes and is added
            // whole.
            if (rich && i > 0 && Pick(0, 7) == 0) v += One(std::vector<std::string>{"\"", "\\", " ", "\xC3\xA9", "&", "'", "-", "."});
            else v += plain[static_cast<std::size_t>(Pick(0, static_cast<int>(plain.size()) - 1))];
        }
        return v;
    }
    std::string Name() {
        std::string n = One(std::vector<std::string>{"token", "access_token", "refresh_token", "apiToken", "api_key", "X-Api-Key",
                                                     "password", "passwd", "pwd", "secret", "client_secret", "credentials", "auth",
                                                     "bearer", "session_id", "Cookie", "jwt", "id_token", "sessionKey", "Auth-Token",
                                                     "oauth_state", "code"});
        // Some names are turned to capitals as a whole, so hiding has to ignore case: api_key may
        // appear as API_KEY. The cast is needed because toupper is undefined for negative char
        // values.
        if (Pick(0, 3) == 0)
            for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    }
    // Filler without secrets, joined by single spaces; zero words give an empty string.
    std::string Words(int n) {
        static const std::vector<std::string> words{"the", "request", "failed", "because", "upstream", "gateway", "retry",
                                                    "later", "invalid", "value", "for", "user", "ada", "list", "of", "frames"};
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? " " : "") + One(words);
        return out;
    }
    // Escapes quotes, backslashes and newlines and passes other bytes on unchanged. That is enough
    // here, because newline is the only control character the fragments contain.
    static std::string JsonString(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    }
    // Keys are quoted here, but values are inserted as finished JSON. Text must therefore come
    // through JsonString first, while "3" or "false" become a number or a literal: {"id", "3"}
    // gives {"id":3}. A comma is written once something follows the opening brace.
    static std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
        std::string out = "{";
        for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + JsonString(k) + ":" + v;
        return out + "}";
    }
    // One secret in one form.
    std::string Fragment(std::vector<std::string>& secrets) {
        // Drawn for every fragment, though the header, address, web token and bare credential
        // forms do not use it.
        const std::string n = Name();
        // Thirteen forms, the last under default. Whatever the form, the value is recorded in
        // `secrets` before the text around it is returned. Only the forms that quote with
        // JsonString take a rich value.
        switch (Pick(0, 12)) {
        case 0: {
            const std::string v = Value(false);
            secrets.push_back(v);
            // The secret sits between two harmless parameters, as in /cb?page=2&token=...&x=1, so
            // its end is marked only by the ampersand.
            return "/cb?page=2&" + n + "=" + v + "&x=1";
        }
        case 1: {
            const std::string v = Value(false);
            secrets.push_back(v);
            return n + (Pick(0, 1) ? ": " : ":") + v;
        }
        case 2: {
            const std::string v = Value(false);
            secrets.push_back(v);
            return n + One(std::vector<std::string>{" = ", "= ", " ="}) + v;
        }
        case 3: {
            const std::string v = Value(false);
            secrets.push_back(v);
            // One draw serves both ends, so the opening and closing quote always match.
            const std::string q = One(std::vector<std::string>{"\"", "'", "`"});
            return n + One(std::vector<std::string>{"=", ": ", " = "}) + q + v + q;
        }
        case 4: {
            const std::string v = Value(true);
            secrets.push_back(v);
            return JsonObject({{"ok", "false"}, {n, JsonString(v)}});
        }
        case 5: {
            const std::string v = Value(false);
            secrets.push_back(v);
            // Looks like JSON but uses single quotes, so a JSON parser rejects it and the secret
            // has to be found in the text.
            return "{'user': 'ada', '" + n + "'" + One(std::vector<std::string>{": ", ":", " : "}) + "'" + v + "'}";
        }
        case 6: {
            const std::string v = Value(false);
            secrets.push_back(v);
            const std::string header = One(std::vector<std::string>{"X-Api-Key", "X-Auth-Token", "Cookie", "Set-Cookie", "Api-Key"});
            // The line breaks put the header on a line of its own amid others, as in a quoted HTTP
            // reply. The optional Path attribute makes the value end at a semicolon rather than at
            // the line's end.
            return "\nHTTP/1.1 401 Unauthorized\n" + header + ": " + v + (Pick(0, 1) ? "; Path=/" : "") + "\nVia: proxy\n";
        }
        case 7: {
            const std::string v = Value(false);
            secrets.push_back(v);
            const std::string header = One(std::vector<std::string>{"Authorization", "Proxy-Authorization", "authorization"});
            const std::string scheme = One(std::vector<std::string>{"Bearer", "Basic", "Digest", "Token", "ApiKey"});
            // The secret is the second word after the colon; hiding only the first would remove
            // the scheme and leave the credential.
            return "\n" + header + ": " + scheme + " " + v + "\n";
        }
        case 8: {
            const std::string v = Value(false);
            secrets.push_back(v);
            // The password part of an address: it stands between the colon and the at sign, with
            // no telling name near it.
            return "https://" + One(std::vector<std::string>{"bob", "svc-user", "ada.l"}) + ":" + v + "@host.example/api";
        }
        case 9: {
            // Three base64url parts joined by dots, as in a web token. The whole token and its
            // signature are both recorded, so no part may remain, not even the fixed header.
            const std::string signature = Base64Url(Value(false));
            const std::string jwt = Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." +
                                    Base64Url(R"({"sub":")" + Value(false) + R"("})") + "." + signature;
            secrets.push_back(jwt);
            secrets.push_back(signature);
            // These names give no hint of a secret, so the token must be recognised by its shape
            // alone.
            const std::string harmless = One(std::vector<std::string>{"note", "detail", "hint", "value"});
            return Pick(0, 1) ? JsonObject({{harmless, JsonString(jwt)}}) : "see " + jwt + " for details";
        }
        case 10: {
            const std::string v = Value(false);
            secrets.push_back(v);
            // A scheme and credential in the middle of a sentence, without a header name in front
            // and with ordinary words following.
            return "sent " + One(std::vector<std::string>{"Bearer", "bearer", "Basic", "BASIC"}) + " " + v + " upstream";
        }
        case 11: {
            const std::string v = Value(true);
            secrets.push_back(v);
            // The secret's name is inside an object, inside an array, inside another object, so a
            // look at the top-level members alone would miss it.
            return JsonObject({{"data", JsonObject({{"items", "[" + JsonObject({{n, JsonString(v)}, {"id", "3"}}) + "]"}})}});
        }
        default: {
            const std::string v = Value(true);
            secrets.push_back(v);
            // Here the secret-like name belongs to an object and the value sits under the harmless
            // name inner. A name must therefore count for everything nested below it.
            return JsonObject({{n, JsonObject({{"kind", "\"opaque\""}, {"inner", JsonString(v)}})}});
        }
        }
    }

    // Percent-encodes separators, quotes, braces, spaces and the like, and leaves other characters
    // alone, so token=Ab becomes token%3DAb. With nameLetter set, at most one ordinary letter is
    // encoded too, for example t%6Fken%3DAb, which a search for the plain name would not match.
    std::string Percent(const std::string& text, bool nameLetter) {
        std::string out;
        bool letterDone = !nameLetter;
        for (char c : text) {
            const bool special = std::string("=:\"'{}&/@ ,`").find(c) != std::string::npos;
            if (special || (!letterDone && std::isalpha(static_cast<unsigned char>(c)) && Pick(0, 2) == 0)) {
                // Room for exactly the percent sign, two hex digits and the terminating zero; '='
                // gives %3D.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                out += hex;
                if (!special) letterDone = true;
            } else {
                out += c;
            }
        }
        return out;
    }

    // Picks one of seven outcomes, the last being the fragment unchanged. The fragment is encoded
    // together with its name and separators, so what normally marks a secret may itself be
    // disguised.
    std::string Encoded(const std::string& fragment) {
        switch (Pick(0, 6)) {
        case 0: return Percent(fragment, false);
        case 1: return Percent(fragment, true);
        case 2: return JsonObject({{"detail", JsonString(fragment)}});
        // Escaped at two levels: a quote in the fragment is \" in the inner object and \\\" in the
        // outer one, so one round of unescaping does not yet reveal the name and value.
        case 3: return JsonObject({{"detail", JsonString(JsonObject({{"inner", JsonString(fragment)}}))}});
        case 4: {
            std::string out;
            // Only the two quote characters become HTML entities; the rest passes through byte by
            // byte.
            for (char c : fragment) out += c == '"' ? std::string("&quot;") : c == '\'' ? std::string("&#39;") : std::string(1, c);
            return out;
        }
        case 5: {
            // Escaped as inside a JSON string, without the string around it.
            const std::string quoted = JsonString(fragment);
            // Cuts off the first and last character, which are the quotes JsonString put around
            // the text.
            return quoted.substr(1, quoted.size() - 2);
        }
        default: return fragment;
        }
    }
};

// The first six-character piece of `secret` found in `text`, or "": these names are known, so
// even short values go.
std::string Survivor(const std::string& text, const std::string& secret) { return test::Piece(text, secret, 6); }

TEST(QuillmarchClient, NoSecretInAnyFormReachesTheLogOrTheShownText) {
    const std::uint64_t seed = test::RedactionSeed(20261218);
    SecretGrammar grammar(seed);
    // The handler reads this by reference, so the assignment at the top of the loop decides what
    // the next two calls are answered with.
    SecretGrammar::Body body;
    Rig rig([&](const RecordedRequest& r) {
        // The list call gets the body as it is; the upload gets it as the reply's "error" text.
        if (r.Target.startsWith("/api/v1/nina/upload"))
            return Json(400, QByteArray::fromStdString(R"({"success":false,"error":)" + nlohmann::json(body.Text).dump() + "}"));
        // Of the four wrappers only the JSON error reply begins with a brace, so it alone is sent
        // as JSON; the others begin with a word, a space or a line break.
        return FakeReply{400, QByteArray::fromStdString(body.Text), body.Text.front() == '{' ? "application/json" : "text/plain", {}, false};
    });
    const std::filesystem::path log = rig.dir / "signin.log";
    for (int i = 0; i < 300; ++i) {
        body = grammar.Next();
        // The seed, the body number and the body itself go into a failure message, so that a
        // failing run can be repeated and the text seen at once.
        SCOPED_TRACE("seed " + std::to_string(seed) + ", body " + std::to_string(i) + ":\n" + body.Text);
        const auto list = Await(rig.client.GetLocationsAsync());
        // The upload takes a different path from the list call: its reply decodes, and the error
        // text in it is shown to the user.
        const auto upload = Await(rig.client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2));
        ASSERT_TRUE(list.Error && upload.Error);
        const std::string shown = list.Error->toStdString() + "\n" + upload.Error->toStdString();
        const std::string written = rig.Log();
        // Without this the searches below would pass on an empty log and prove nothing. The entry
        // comes from the list call, as a refused upload whose reply decodes is not logged.
        ASSERT_NE(written.find("-> 400 Bad Request: "), std::string::npos) << written;
        for (const std::string& secret : body.Secrets) {
            EXPECT_EQ(Survivor(written, secret), "") << "logged: " << written;
            EXPECT_EQ(Survivor(shown, secret), "") << "shown: " << shown;
        }
        std::filesystem::remove(log);  // each body's entry alone, however long the run
    }
}

TEST(QuillmarchClient, NoValueOfAReplyInAnyFormReachesTheLogOrTheShownText) {
    // Forms no list foresees: the log keeps only the reply's outline, and every text shown of it
    // hides long opaque runs, which is what the program's secrets are.
    const std::uint64_t seed = test::RedactionSeed(20261219);
    // Works like the test above with another source of bodies, which also supplies the content
    // type, and with a third call added.
    test::SecretForms forms(seed);
    test::SecretForms::Body body;
    Rig rig([&](const RecordedRequest& r) {
        const QByteArray text = QByteArray::fromStdString(body.Text);
        if (r.Target.startsWith("/api/v1/nina/upload"))
            return Json(400, QByteArray::fromStdString(R"({"success":false,"error":)" + nlohmann::json(body.Text).dump() + "}"));
        // A creation answered with status 200 but success false: its message ends up in the error
        // text, a further way for reply text to reach the user.
        if (r.Method == "POST")
            return Json(200, QByteArray::fromStdString(R"({"success":false,"message":)" + nlohmann::json(body.Text).dump() + "}"));
        return FakeReply{400, text, body.ContentType, {}, false};
    });
    CreateLocationRequest place;
    place.Name = "Hill";
    for (int i = 0; i < 150; ++i) {
        body = forms.Next();
        SCOPED_TRACE("seed " + std::to_string(seed) + ", body " + std::to_string(i) + ":\n" + body.Text);
        const auto list = Await(rig.client.GetLocationsAsync());
        const auto upload = Await(rig.client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2));
        const auto created = Await(rig.client.CreateLocationAsync(place));
        ASSERT_TRUE(list.Error && upload.Error && created.Error);
        const std::string shown = list.Error->toStdString() + "\n" + upload.Error->toStdString() + "\n" + created.Error->toStdString();
        const std::string written = rig.Log();
        ASSERT_NE(written.find("-> 400 Bad Request: "), std::string::npos) << written;
        for (const std::string& secret : body.Secrets) {
            // Uses the helper's own default piece length, where the test above asks for six
            // characters because its secrets stand beside known names.
            EXPECT_EQ(test::Piece(written, secret), "") << "logged: " << written;
            EXPECT_EQ(test::Piece(shown, secret), "") << "shown: " << shown;
        }
        std::filesystem::remove(rig.dir / "signin.log");
    }
}

TEST(QuillmarchClient, SignedOutAndInsecureCallsSendNothing) {
    Rig rig;
    rig.auth.SignOut();
    EXPECT_EQ(Await(rig.client.GetLocationsAsync()).Error, QStringLiteral("Not signed in to Quillmarch."));
    EXPECT_EQ(Await(rig.client.UploadBulkAsync({}, 1, 2)).Error, QStringLiteral("Not signed in to Quillmarch."))
        << "the sign-in test comes before the empty-records test";
    EXPECT_EQ(rig.svc.Count(), 0u);
    EXPECT_EQ(rig.Log(), "");

    // A token held for a plain-http address on another machine is never sent there; nor to another address.
    CredentialStore::Save("tok", "ada", "http://svc.example", rig.dir.Path().string());
    rig.auth.SetBaseUrl("http://svc.example");
    rig.auth.Load();
    // Shows that the refusal that follows comes from the address check and not from a missing
    // sign-in.
    EXPECT_TRUE(rig.auth.IsSignedIn());
    const auto r = Await(rig.client.GetProjectsAsync());
    ASSERT_TRUE(r.Error);
    EXPECT_TRUE(r.Error->contains("https://")) << r.Error->toStdString();
    // Changing the address is enough to end the sign-in; Load is not called again before the next
    // check.
    rig.auth.SetBaseUrl(rig.svc.BaseUrl());
    EXPECT_FALSE(rig.auth.IsSignedIn()) << "the token belongs to the address that issued it";
    EXPECT_EQ(Await(rig.client.GetProjectsAsync()).Error, QStringLiteral("Not signed in to Quillmarch."));
    EXPECT_EQ(rig.svc.Count(), 0u);

    // A stored token that cannot go into a header is refused as such: nothing is sent.
    CredentialStore::Save("tok\r\nX-Evil: 1", "ada", rig.svc.BaseUrl().toStdString(), rig.dir.Path().string());
    rig.auth.Load();
    const QString refused = QStringLiteral("The stored API token was refused: it holds a line break - sign in again.");
    EXPECT_EQ(Await(rig.client.GetProjectsAsync()).Error, refused);
    // The upload builds its request separately from the list calls, so it is checked for the same
    // refusal.
    EXPECT_EQ(Await(rig.client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2)).Error, refused);
    EXPECT_EQ(rig.svc.Count(), 0u);
}

TEST(QuillmarchClient, RequestStartsAreSpacedAndQueuedInOrder) {
    Rig rig;
    // With false the time stands still until Advance is called. The rig's own client uses the
    // other clock, so a second client is made, and the service gets the manual clock too, so that
    // arrival times and waits share one time line.
    FakeClock manual(false);
    QuillmarchClient client(&rig.http, &rig.auth, nullptr, &manual);
    rig.svc.SetClock(&manual);
    auto a = client.GetLocationsAsync();
    auto b = client.GetEquipmentsAsync();
    Await(a);
    EXPECT_EQ(rig.svc.Count(), 1u) << "the second call waits for its turn";
    // The spacing is checked to the millisecond: at 159 ms the second call must still be pending,
    // and one more completes the 160 ms.
    manual.Advance(159ms);
    EXPECT_FALSE(b.isFinished());
    manual.Advance(1ms);
    Await(b);
    // Counted from the start of the second request, 500 ms is well past the spacing, so the third
    // call must go out at once.
    manual.Advance(500ms);
    Await(client.GetProjectsAsync());
    ASSERT_EQ(rig.svc.Count(), 3u);
    const auto& q = rig.svc.Requests();
    EXPECT_EQ(q[0].Target, "/api/v1/list/locations");
    EXPECT_EQ(q[1].Target, "/api/v1/list/equipments");
    EXPECT_EQ(*q[1].At - *q[0].At, 160ms);
    EXPECT_EQ(*q[2].At - *q[1].At, 500ms) << "a call after the spacing has passed does not wait";
    // A single wait in the list proves that the first and third calls did not ask the clock to
    // wait at all.
    EXPECT_EQ(manual.Waits(), (std::vector<std::chrono::milliseconds>{160ms}));
}

TEST(QuillmarchClient, UploadRetriesOnlyWhileRateLimited) {
    // The C locale keeps day and month names in English, as HTTP dates require, whatever the
    // computer's language. The second date is ten seconds after noon and is expected to give a
    // wait of 10 s from the rig clock's starting time.
    const QString past = QLocale::c().toString(QDateTime(QDate(2026, 12, 17), QTime(11, 0), Qt::UTC), "ddd, dd MMM yyyy HH:mm:ss 'GMT'");
    const QString soon = QLocale::c().toString(QDateTime(QDate(2026, 12, 17), QTime(12, 0, 10), Qt::UTC), "ddd, dd MMM yyyy HH:mm:ss 'GMT'");
    using Waits = std::vector<std::chrono::milliseconds>;
    struct Case {
        const char* name;
        int status;
        QByteArray retryAfter;
        QByteArray body;
        std::size_t requests;
        Waits waits;
        QString error;  // empty: success
    };
    const QString kept = QStringLiteral("The server kept rate-limiting the upload - try again in a minute.");
    // Six requests are the first attempt and five retries. Without a usable Retry-After the waits
    // double from 2 s to 32 s; a usable one replaces the wait, up to 60 s. The position in the
    // doubling moves on regardless, so after the 10 s wait for a date the next is 4 s and not 2 s.
    // Status 503 is retried only when it carries Retry-After, and 426 is an error even when the
    // body reports success.
    const Case cases[] = {
        {"429-without-retry-after", 429, "", "", 6, {2s, 4s, 8s, 16s, 32s}, kept},
        {"429-retry-after-120-capped", 429, "120", "", 6, {60s, 60s, 60s, 60s, 60s}, kept},
        {"429-retry-after-0", 429, "0", "", 6, {2s, 4s, 8s, 16s, 32s}, kept},
        {"429-date-in-the-past", 429, past.toLatin1(), "", 6, {2s, 4s, 8s, 16s, 32s}, kept},
        // The date passes during the first wait; later attempts fall back to doubling.
        {"429-date-ten-seconds-ahead", 429, soon.toLatin1(), "", 6, {10s, 4s, 8s, 16s, 32s}, kept},
        {"503-with-retry-after", 503, "3", "", 6, {3s, 3s, 3s, 3s, 3s}, kept},
        {"503-without-retry-after", 503, "", R"({"error":null,"message":"down"})", 1, {}, "down"},
        {"200-mentioning-rate-limit-is-accepted", 200, "",
         R"({"success":true,"batchId":"b","received":1,"staged":1,"failed":0,"message":"Rate Limit: 10/min"})", 1, {}, ""},
        {"426-even-with-a-valid-reply", 426, "", R"({"success":true})", 1, {},
         "This build is older than the server's minimum - please update."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](const RecordedRequest&) {
            FakeReply r = Json(c.status, c.body);
            // Adds the header only when the case has one, since a missing Retry-After is a case of
            // its own and differs from an empty value.
            if (!c.retryAfter.isEmpty()) r.Headers.append({QByteArray("Retry-After"), c.retryAfter});
            return r;
        });
        const auto r = Await(rig.client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2), 30000);
        EXPECT_EQ(rig.svc.Count(), c.requests);
        Waits waits;
        // The spacing between request starts waits on the same clock, 160 ms at a time. Those
        // waits are left out so that only the waits between retries are compared.
        for (auto w : rig.clock.Waits())
            if (w != 160ms) waits.push_back(w);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(r.Error.value_or(QString()), c.error);
        for (const auto& q : rig.svc.Requests()) EXPECT_EQ(q.RawBody, rig.svc.Requests().front().RawBody) << "every attempt sends the same bytes";
    }
}

TEST(QuillmarchClient, AnUploadReplyThatDoesNotReadIsAnError) {
    const QString unreadable = "The server's reply to the upload could not be read.";
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool ok;
        QString error;
        // Separate from ok: a refusal whose JSON can be read still yields a value, so a result may
        // carry both a value and an error.
        bool decoded;
        const char* logged;  // the detail logged for an acceptance that does not read; empty: nothing
    };
    // An acceptance needs a body that reads, so status 200 with HTML, nothing or null is an error.
    // For a refusal the error text comes first, then the message, and when both are empty the
    // status line stands in.
    const Case cases[] = {
        {"json", 200, R"({"success":true,"batchId":"b","received":1,"staged":1,"failed":0})", true, "", true, ""},
        {"html", 200, "<html>ok</html>", false, unreadable, false, "[json.exception.parse_error.101]"},
        {"empty", 200, "", false, unreadable, false, "[json.exception.parse_error.101]"},
        {"null", 200, "null", false, unreadable, false, "the reply was empty (null)"},
        {"refused-with-empty-error", 400, R"({"success":false,"error":"","message":""})", false,
         "The server returned 400 Bad Request.", true, ""},
        {"refused-with-message", 500, R"({"success":false,"error":null,"message":"disk full"})", false, "disk full", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](const RecordedRequest&) { return Json(c.status, c.body); });
        const auto r = Await(rig.client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2));
        EXPECT_EQ(r.Ok(), c.ok);
        EXPECT_EQ(r.Error.value_or(QString()), c.error);
        EXPECT_EQ(r.Value.has_value(), c.decoded);
        // An empty `logged` starts with the terminating zero, so the test of its first character
        // chooses between expecting this entry and expecting an empty log.
        if (*c.logged) EXPECT_NE(rig.Log().find(std::string("/api/v1/nina/upload/bulk?location=1&equipment=2: the reply could not be read: ") + c.logged), std::string::npos) << rig.Log();
        else EXPECT_EQ(rig.Log(), "") << "a refused upload is not logged";
    }
}

TEST(QuillmarchClient, CreationRefusalsAndUnreadableRepliesAreNamed) {
    struct Case {
        const char* name;
        QByteArray body;
        QString error;
    };
    // All replies have status 200, so the body alone decides. Success without a location counts as
    // a refusal, with the message as the reason or "no details" when there is none; a body that is
    // not JSON gets a different sentence.
    const Case cases[] = {
        {"success-false-without-message", R"({"success":false})", "Could not create the location: no details"},
        {"success-without-record", R"({"success":true,"message":"quota"})", "Could not create the location: quota"},
        {"null", "null", "Could not create the location: no details"},
        {"not-json", "oops", "Could not read the created location: the service's reply could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](const RecordedRequest&) { return Json(200, c.body); });
        const auto r = Await(rig.client.CreateLocationAsync(CreateLocationRequest{"x", "", 1, 2, 3}));
        EXPECT_FALSE(r.Value);
        EXPECT_EQ(r.Error.value_or(QString()), c.error);
    }
}

TEST(QuillmarchClient, RedirectsStayOnTheSameOrigin) {
    // Answers any request with a valid list, so a followed redirect would look like a success; its
    // request count shows whether anything arrived.
    FakeService other([](const RecordedRequest&) { return Json(200, R"({"success":true,"locations":[]})"); });
    const QString otherPort = other.BaseUrl();  // this computer, another port
    QString where;  // the Location of the list call's redirect
    // Locations redirects to the address under test, equipments to a relative path on the same
    // service, and projects to itself without end. The moved equipments path matches none of these
    // and gets the real list.
    Rig rig([&](const RecordedRequest& r) {
        FakeReply reply{302, "", "", {}, false};
        if (r.Target.endsWith("locations")) reply.Headers.append({QByteArray("Location"), where.toLatin1()});
        else if (r.Target == "/api/v1/list/equipments") reply.Headers.append({QByteArray("Location"), QByteArray("/moved/equipments")});
        else if (r.Target == "/api/v1/list/projects") reply.Headers.append({QByteArray("Location"), QByteArray("/api/v1/list/projects")});
        else return Json(200, R"({"success":true,"equipments":[{"id":3,"name":"R"}]})");
        return reply;
    });
    const QString port = QString::number(rig.svc.Port());
    struct Case {
        const char* name;
        QString location;
        QString origin;  // as the refusal names it
    };
    // "localhost" is another origin than "127.0.0.1", even on the same machine; so are another
    // port and another scheme.
    const Case cases[] = {
        {"another-host", "http://localhost:" + port + "/api/v1/list/locations", "http://localhost:" + port},
        {"another-port", otherPort + "/api/v1/list/locations", otherPort},
        {"another-scheme", "https://127.0.0.1:" + port + "/api/v1/list/locations", "https://127.0.0.1:" + port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        where = c.location;
        const auto cross = Await(rig.client.GetLocationsAsync());
        EXPECT_EQ(cross.Error, "Could not reach " + rig.base + ": the server redirected to another address (" + c.origin +
                                   "); the redirect was not followed");
        EXPECT_EQ(other.Count(), 0u) << "the bearer token never reaches another address";
    }

    // A relative Location stays on the same origin, so it is followed, and the second request must
    // carry the token again.
    const auto same = Await(rig.client.GetEquipmentsAsync());
    ASSERT_TRUE(same.Ok()) << same.Error->toStdString();
    ASSERT_EQ(same.Value.size(), 1u);
    EXPECT_EQ(rig.svc.Requests().back().Target, "/moved/equipments");
    EXPECT_EQ(rig.svc.Requests().back().Header("Authorization"), "Bearer tok-123");

    // A redirect to itself has to end in an error instead of running forever. Only the beginning
    // of the text is compared, so the reason after it may be worded freely.
    const auto loop = Await(rig.client.GetProjectsAsync());
    ASSERT_TRUE(loop.Error);
    EXPECT_TRUE(loop.Error->startsWith("Could not reach " + rig.base + ": ")) << loop.Error->toStdString();
}

TEST(QuillmarchClient, AWholeRequestTimeLimitEndsAHangingReplyAndSaysItTimedOut) {
    // The last member set to true makes the service leave the reply hanging.
    Rig rig([](const RecordedRequest&) { return FakeReply{200, "", "", {}, true}; });
    rig.http.SetTimeout(200ms);
    EXPECT_EQ(Await(rig.client.GetLocationsAsync()).Error, "No answer from " + rig.base + " in time - the request timed out.");
    // The upload has its own wording because the records may have been taken although no answer
    // came, and sending them again could store them twice.
    EXPECT_EQ(Await(rig.client.UploadBulkAsync({Record("a", 1)}, 1, 2)).Error,
              "The upload timed out: no answer from " + rig.base +
                  " in time. It may have arrived - check the website before uploading again.");
}

TEST(QuillmarchClient, AReplyLargerThanItsCapIsRefusedUnread) {
    // A list just under the cap still reads; one over it is not read into memory at all.
    QByteArray fits = R"({"success":true,"locations":[)";
    // One record with its comma is 63 bytes. The loop stops while the text is still below the cap
    // minus 16, and closing it adds one byte net: the last comma is removed and two brackets are
    // appended.
    const QByteArray one = R"({"id":1,"name":"Hill","latitude":1,"longitude":2,"altitude":3},)";
    while (fits.size() + one.size() < QuillmarchClient::MaxReplyBytes - 16) fits += one;
    fits.chop(1);
    fits += "]}";
    // One byte over the cap, the smallest size that must be refused.
    const QByteArray huge(QuillmarchClient::MaxReplyBytes + 1, ' ');
    struct Case {
        const char* name;
        FakeReply reply;
        bool ok;
    };
    // The third case sends no length in advance, so the cap must also hold while bytes arrive and
    // not only against the announced size. The last shows that an error reply is limited as well,
    // and that the size message replaces the one for status 500.
    const Case cases[] = {
        {"just-under-the-cap", Json(200, fits), true},
        {"announced-too-large", Json(200, huge), false},
        {"too-large-without-a-length", FakeReply{200, huge, "application/json", {}, false, true}, false},
        {"too-large-refusal", Json(500, huge), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](const RecordedRequest&) { return c.reply; });
        const auto r = Await(rig.client.GetLocationsAsync(), 30000);
        if (c.ok) {
            ASSERT_TRUE(r.Ok()) << r.Error->toStdString();
            // At 63 bytes a record, a list close to 4 MB holds more than 60,000 of them, so this
            // bound fails if only part of the list was read.
            EXPECT_GT(r.Value.size(), 50000u);
            continue;
        }
        EXPECT_EQ(r.Error, "The reply from " + rig.base + " was not read: it is larger than 4 MB.");
        EXPECT_TRUE(r.Value.empty());
        // The staging call is held to the same cap with the same words, although its reply is a
        // single record and not a list.
        const auto staging = Await(rig.client.GetStagingProgressAsync("b"), 30000);
        EXPECT_EQ(staging.Error, "The reply from " + rig.base + " was not read: it is larger than 4 MB.");
    }
}

TEST(QuillmarchClient, RetryWaitsAreAtLeastWhatTheServiceAskedMeasuredAtTheService) {
    // The real clock: Qt's coarse timers (its default for 2 s and more) fire up to 5 % early.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    Rig rig([&](const RecordedRequest&) {
        // Taken when the request reaches the service, so the test measures the gap the service
        // sees and not what the client believes it waited.
        arrivals.push_back(std::chrono::steady_clock::now());
        if (arrivals.size() == 1) return FakeReply{429, "", "application/json", {{"Retry-After", "2"}}, false};
        return Json(200, R"({"success":true,"batchId":"b","received":1,"staged":1,"failed":0})");
    });
    // Made without a clock argument, so this client waits in real time, unlike the rig's own.
    QuillmarchClient client(&rig.http, &rig.auth);
    const auto r = Await(client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2), 20000);
    ASSERT_TRUE(r.Ok()) << r.Error.value_or(QString()).toStdString();
    ASSERT_EQ(arrivals.size(), 2u);
    // A timer firing 5 % early would turn 2000 ms into 1900 ms, so the client has to make up the
    // difference. There is no upper bound, since a busy computer may delay the retry.
    EXPECT_GE(arrivals[1] - arrivals[0], 2000ms);
}

// Sets the process's time zone for the life of the object (local-time arithmetic follows TZ).
class TimeZone {
public:
    // The old value is read before it is overwritten. tzset makes the C library take up the new
    // zone at once.
    explicit TimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone() {
        if (had_) qputenv("TZ", old_);
        else qunsetenv("TZ");
        tzset();
    }

private:
    // Kept apart from the value because an unset TZ and an empty one both read as an empty byte
    // array, yet must be restored differently.
    bool had_;
    QByteArray old_;
};

TEST(QuillmarchClient, RetryAfterIsReadInSecondsAndEveryHttpDateForm) {
    // The wait the first rate-limited upload attempt takes, as the service sent it. Dates are UTC
    // whatever the computer's zone: 29 March 2026 02:30 does not exist in Berlin's local time
    // (the clocks went from 02:00 to 03:00), and 1926 had no summer time there at all.
    const QDateTime gap(QDate(2026, 3, 29), QTime(2, 30, 0), Qt::UTC);
    const QDateTime december(QDate(2026, 12, 8), QTime(1, 51, 51), Qt::UTC);
    struct Case {
        const char* name;
        QDateTime now;
        QByteArray header;
        std::chrono::milliseconds wait;
    };
    // From 01:51:51 to 01:52:03 is 12 s, and 01:53:51 is 120 s ahead and so capped at 60 s. A
    // two-digit year is placed near the present: 26 means 2026, but 77 would be 51 years ahead and
    // is read as 1977, which is past. Zero, past dates and text that is no date all fall back to
    // the first retry wait of 2 s.
    const Case cases[] = {
        {"seconds", gap, "12", 12s},
        {"imf-fixdate", gap, "Sun, 29 Mar 2026 02:30:12 GMT", 12s},
        {"rfc-850", gap, "Sunday, 29-Mar-26 02:30:12 GMT", 12s},
        {"asctime", gap, "Sun Mar 29 02:30:12 2026", 12s},
        {"asctime-one-digit-day", december, "Tue Dec  8 01:52:03 2026", 12s},
        {"rfc-850-one-digit-day", december, "Tuesday, 08-Dec-26 01:52:03 GMT", 12s},
        {"imf-month-in-capitals", december, "Tue, 08 DEC 2026 01:52:03 GMT", 12s},
        {"more-than-a-minute-ahead", december, "Tue, 08 Dec 2026 01:53:51 GMT", 60s},
        {"zero-seconds", december, "0", 2s},
        {"date-in-the-past", december, "Tue, 08 Dec 2026 01:50:00 GMT", 2s},
        {"rfc-850-year-read-as-1977", december, "Thursday, 08-Dec-77 01:52:03 GMT", 2s},
        {"not-a-date", december, "soon", 2s},
        {"impossible-date", december, "Tue, 31 Feb 2026 01:52:03 GMT", 2s},
    };
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        // Set before the rig is built and restored at the end of each round, so the whole table
        // runs once per zone.
        TimeZone tz(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.name);
            Rig rig([&](const RecordedRequest&) {
                // The lambda names the rig it is being passed to; that works because it runs only
                // when a request arrives, after construction. The request is already counted by
                // then, so a count of 1 means the first attempt.
                if (rig.svc.Count() == 1) return FakeReply{429, "", "application/json", {{"Retry-After", c.header}}, false};
                return Json(200, R"({"success":true,"batchId":"b","received":1,"staged":1,"failed":0})");
            });
            // Must come before the upload, because a date in Retry-After is turned into a wait by
            // comparing it with this clock.
            rig.clock.SetUtc(c.now);
            const auto r = Await(rig.client.UploadBulkAsync({Record("a.fits", 1)}, 1, 2));
            EXPECT_TRUE(r.Ok()) << r.Error.value_or(QString()).toStdString();
            std::vector<std::chrono::milliseconds> waits;
            for (auto w : rig.clock.Waits())
                if (w != 160ms) waits.push_back(w);
            EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{c.wait});
        }
    }
}

}  // namespace
}  // namespace qm
