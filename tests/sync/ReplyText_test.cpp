#include <gtest/gtest.h>

#include "sync/ReplyText.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

HttpReply Reply(const QByteArray& contentType, const QByteArray& body) {
    HttpReply r;
    r.Result = HttpReply::Outcome::Answered;
    r.Status = 400;
    r.ContentType = contentType;
    r.Body = body;
    r.Text = QString::fromUtf8(body);
    return r;
}

TEST(ReplyOutline, AReplyIsLoggedByItsShapeNeverByItsValues) {
    struct Case {
        const char* name;
        QByteArray contentType, body;
        bool texts;  // "message" and "error" texts told
        QString entry;
    };
    const Case cases[] = {
        {"json-error-with-values-at-every-depth", "application/json; charset=utf-8",
         R"({"error":"project 'M31' not found","message":"use token=abc123","details":{"apiToken":"a8Kd93jdLq0wPz7xQ","tries":3,"ok":false,"next":null},"items":[{"id":1},{"id":22},{"id":3},{"id":4}]})",
         true,
         R"(content type "application/json; charset=utf-8", 187 bytes, JSON {"error" text(23) "project 'M31' not found", )"
         R"("message" text(16) "use token=<6 chars>", "details" {"apiToken" text(17), "tries" number(1), "ok" bool, )"
         R"("next" null}, "items" list(4) [{"id" number(1)}, {"id" number(2)}, {"id" number(1)}, …]})"},
        {"an-error-object-tells-its-message-only", "application/problem+json", R"({"error":{"code":"E42","message":"quota reached"}})",
         true, R"(content type "application/problem+json", 50 bytes, JSON {"error" {"code" text(3), "message" text(13) "quota reached"}})"},
        {"a-secret-as-a-member-name", "application/json", R"({"a8Kd93jdLq0wPz7xQ":true,"pass word":"x"})", true,
         R"(content type "application/json", 42 bytes, JSON {"<17 chars>" bool, "pass word" text(1)})"},
        {"the-exchange-tells-no-text-at-all", "application/json", R"({"apiToken":"a8Kd93jdLq0wPz7xQ","username":"ada","message":"welcome"})",
         false, R"(content type "application/json", 69 bytes, JSON {"apiToken" text(17), "username" text(3), "message" text(7)})"},
        {"a-json-text-alone", "text/plain", R"("hunter2 is the password")", true, R"(content type "text/plain", 25 bytes, JSON text(23))"},
        // Not JSON: nothing of the body, whatever it holds.
        {"html-page", "text/html", "<html><body>token=abcdefg password: hunter2</body></html>", true, R"(content type "text/html", 57 bytes)"},
        {"plain-text", "text/plain", "Bad request: pass=hunter2\nsecond line", true, R"(content type "text/plain", 37 bytes)"},
        {"xml-message", "application/xml", "<error><message>denied</message><sig>hunter2</sig></error>", true,
         R"(content type "application/xml", 58 bytes)"},
        {"empty-without-a-type", "", "", true, "no content type, 0 bytes"},
        {"a-type-with-a-secret-in-it", "text/plain; sig=a8Kd93jdLq0wPz7xQ", "", true, R"(content type "text/plain; <21 chars>", 0 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = ReplyOutline(Reply(c.contentType, c.body), c.texts);
        EXPECT_EQ(entry, c.entry);
        EXPECT_EQ(QString::fromStdString(SyncLog::Redact(entry.toStdString())), entry) << "the log writes it as it is";
        for (const char* value : {"hunter2", "abc123", "a8Kd93jdLq0wPz7xQ", "welcome", "E42"})
            if (!c.entry.contains(QLatin1String(value))) EXPECT_FALSE(entry.contains(QLatin1String(value))) << value;
    }
}

TEST(AddressText, AnAddressShowsNoPasswordEvenWhereItIsNotAValidAddress) {
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"Could not reach https://ada:hunter2@svc.example/api: refused", "Could not reach https://ada:<7 chars>@svc.example/api: refused"},
        {"http://ada:pa/ss?w@127.0.0.1:8080", "http://ada:<7 chars>@127.0.0.1:8080"},
        {"https://tok3n@svc.example and ftp://bob:x@files", "https://<5 chars>@svc.example and ftp://bob:<1 chars>@files"},
        {"https://svc.example/cb?token=abc for a@b.example", "https://svc.example/cb?token=<3 chars> for a@b.example"},
        {"https://svc.example:8443/api", "https://svc.example:8443/api"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressText(c.in), c.out) << c.in.toStdString();
        EXPECT_EQ(AddressText(c.out), c.out) << "applying it twice changes nothing";
    }
}

TEST(ReplyOutline, AHugeReplyGivesAShortEntry) {
    QByteArray body = "{";
    for (int i = 0; i < 20000; ++i) body += (i ? "," : "") + QByteArray("\"member") + QByteArray::number(i) + "\":[1,2,3,4,5]";
    body += "}";
    const QString entry = ReplyOutline(Reply("application/json", body), true);
    EXPECT_LT(entry.size(), 2300);
    EXPECT_TRUE(entry.endsWith(QStringLiteral(", \u2026}"))) << entry.right(40).toStdString();
}

TEST(ReplyOutline, AParserFailureLeavesOutWhatItQuotesOfTheReply) {
    EXPECT_EQ(ParserFailure("[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - "
                            "invalid literal; last read: 'hunter2 a8Kd93jdLq0wPz7xQ'; expected value"),
              "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - invalid literal");
    EXPECT_EQ(ParserFailure("\"locations\" must be a list"), "\"locations\" must be a list");
}

}  // namespace
}  // namespace qm
