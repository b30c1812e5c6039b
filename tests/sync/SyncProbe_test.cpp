/*
 * Runs the probe executable as a child process against a fake service and checks its exit code,
 * its printed JSON and the requests it sent. Most runs go through Probe, which collects the output
 * once the process has stopped; the sign-in test drives its own process because it must act on the
 * first line while the probe is still running. One fake service serves many runs within a test, so
 * a request count taken before a run marks where that run's requests begin.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tests/sync/SecretForms.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

// Picks a reply by target, and by method where one path both lists and creates. The order matters:
// the place search comes before the bearer check because lookup runs without a token, and the GET
// branches for locations and equipments come before the branches without a method test, which then
// take the remaining methods.
FakeReply Service(const RecordedRequest& r) {
    const QByteArray auth = r.Header("Authorization");
    if (r.Target.startsWith("/search")) return Json(200, R"([{"lat":"48.85","lon":"2.35","display_name":"Paris"}])");
    if (r.Target == "/api/auth/validate") return auth == "Bearer good" ? Json(200, R"({"username":"ada"})") : Json(401, "");
    if (auth != "Bearer good") return Json(401, R"({"error":"no"})");
    if (r.Target == "/api/v1/list/locations" && r.Method == "GET")
        return Json(200, R"({"success":true,"locations":[{"id":1,"name":"Hill","latitude":1.5,"longitude":2,"altitude":3}]})");
    if (r.Target == "/api/v1/list/equipments" && r.Method == "GET") return Json(200, R"({"success":true,"equipments":[]})");
    // A failing project list next to a working location list lets one run of lists show a partial
    // failure.
    if (r.Target == "/api/v1/list/projects") return Json(500, "<html>down</html>");
    if (r.Target == "/api/v1/list/locations")
        return Json(200, R"({"success":true,"location":{"id":9,"name":"Dale","latitude":-10.5,"longitude":20,"altitude":100}})");
    if (r.Target == "/api/v1/list/equipments") return Json(200, R"({"success":true,"equipment":{"id":4,"name":"Rig"}})");
    if (r.Target.startsWith("/api/v1/nina/upload/bulk"))
        return Json(200, R"({"success":true,"batchId":"b-1","received":2,"staged":2,"failed":0})");
    if (r.Target.startsWith("/api/v1/nina/staging/progress"))
        return Json(200, R"({"success":true,"batchId":"b 1","total":2,"counts":{"completed":2}})");
    return Json(404, "");
}

// Raw keeps the bytes as printed, for the checks on line breaks and leaked text that the parsed
// Out could not answer.
struct ProbeRun {
    int Exit = -1;
    QJsonObject Out;
    QByteArray Raw;
};

// Starts the probe, waits for it to stop and then reads its exit code and standard output. Output
// that is not a single JSON object, two lines of JSON included, leaves Out empty, so callers look
// for a known key before they rely on values.
ProbeRun Probe(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(QM_SYNC_PROBE), args);
    test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000);
    ProbeRun r;
    r.Exit = p.exitCode();
    r.Raw = p.readAllStandardOutput();
    r.Out = QJsonDocument::fromJson(r.Raw).object();
    return r;
}

// Sends a table of commands through one fake service. Whatever the command, the run must print one
// line holding ok and error, with ok true and error null exactly when the exit code is 0; the
// check of a case then looks at the fields special to it.
TEST(SyncProbe, EachCommandRunsAgainstTheServiceAndPrintsOneLine) {
    FakeService svc(Service);
    test::TempDir dir;
    // The blank line in the middle must not reach the service: the upload comparison below expects
    // just the two records.
    test::WriteFile(dir / "two.ndjson", "{\"Checksum\":\"a\"}\n\n{\"Checksum\":\"b\"}\n");
    const QString base = svc.BaseUrl();
    struct Case {
        const char* name;
        QStringList args;
        int exit;
        // May be empty, as for the unknown command, and is then skipped.
        std::function<void(const QJsonObject&)> check;
    };
    const Case cases[] = {
        {"validate", {"--token", "good", "validate"}, 0, [](const QJsonObject& o) {
             EXPECT_TRUE(o["valid"].toBool());
             EXPECT_EQ(o["username"].toString(), "ada");
         }},
        {"validate-rejected-token", {"--token", "bad", "validate"}, 1, [](const QJsonObject& o) {
             // The 401 comes with an empty body, so this sentence cannot have been copied from the
             // service.
             EXPECT_EQ(o["error"].toString(), "The server rejected the token (401 Unauthorized).");
         }},
        {"validate-without-a-token", {"validate"}, 1, [](const QJsonObject& o) { EXPECT_FALSE(o["valid"].toBool()); }},
        {"lists-with-a-failed-project-list", {"--token", "good", "lists"}, 1, [](const QJsonObject& o) {
             // The locations that did arrive are still printed, although the failed project list
             // sets the error and the exit code.
             EXPECT_EQ(o["locations"].toArray().size(), 1);
             EXPECT_EQ(o["locations"].toArray()[0].toObject()["latitude"].toDouble(), 1.5);
             EXPECT_EQ(o["error"].toString(), "The server returned 500 Internal Server Error.");
         }},
        {"create-location", {"--token", "good", "create-location", "Dale", "-10.5", "20", "100"}, 0, [](const QJsonObject& o) {
             EXPECT_EQ(o["location"].toObject()["id"].toInt(), 9);
         }},
        {"create-location-bad-number", {"--token", "good", "create-location", "Dale", "nan", "20", "100"}, 1, [](const QJsonObject& o) {
             // C's strtod accepts "nan" as a number, so a successful parse alone would not be
             // enough to refuse it. Just the start of the message is compared here.
             EXPECT_TRUE(o["error"].toString().startsWith("Latitude: ")) << o["error"].toString().toStdString();
             // isNull is false for a missing key, so this also requires the location key to be
             // printed after a failure.
             EXPECT_TRUE(o["location"].isNull());
         }},
        {"create-equipment", {"--token", "good", "create-equipment", "Rig"}, 0, [](const QJsonObject& o) {
             EXPECT_EQ(o["equipment"].toObject()["id"].toInt(), 4);
         }},
        {"upload", {"--token", "good", "upload", QString::fromStdString((dir / "two.ndjson").string()), "12", "34"}, 0,
         [](const QJsonObject& o) {
             EXPECT_EQ(o["response"].toObject()["batchId"].toString(), "b-1");
             EXPECT_EQ(o["response"].toObject()["received"].toInt(), 2);
         }},
        {"staging", {"--token", "good", "staging", "b 1"}, 0, [](const QJsonObject& o) {
             // The service nests this number under counts; the probe prints it directly under
             // progress.
             EXPECT_EQ(o["progress"].toObject()["completed"].toInt(), 2);
         }},
        {"signed-out-staging", {"staging", "b 1"}, 1, [](const QJsonObject& o) {
             EXPECT_EQ(o["error"].toString(), "Not signed in to Quillmarch.");
         }},
        {"lookup", {"--geocoder-url", base, "lookup", " Paris "}, 0, [](const QJsonObject& o) {
             EXPECT_TRUE(o["found"].toBool());
             EXPECT_DOUBLE_EQ(o["latitude"].toDouble(), 48.85);
             EXPECT_EQ(o["displayName"].toString(), "Paris");
         }},
        {"unknown-command", {"fly"}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = svc.Count();
        const ProbeRun r = Probe(QStringList{"--base-url", base} + c.args);
        EXPECT_EQ(r.Exit, c.exit) << r.Raw.constData();
        // One line break in total, and at the end, so a script can read a result as one line.
        EXPECT_TRUE(r.Raw.endsWith("\n") && r.Raw.count('\n') == 1) << r.Raw.constData();
        // Stops the test here, because the lookups below would otherwise judge default values of
        // an empty object.
        ASSERT_TRUE(r.Out.contains("ok") && r.Out.contains("error")) << r.Raw.constData();
        EXPECT_EQ(r.Out["ok"].toBool(), c.exit == 0);
        EXPECT_EQ(r.Out["error"].isNull(), c.exit == 0);
        if (c.check) c.check(r.Out);
        // Looks at the requests of this run alone. Place searches are skipped, so the two headers
        // are required just for calls to the service itself.
        for (std::size_t i = before; i < svc.Count(); ++i) {
            const RecordedRequest& q = svc.Requests()[i];
            if (q.Target.startsWith("/search")) continue;
            EXPECT_EQ(q.Header("X-Client-Id"), "quillmarch-app");
            EXPECT_EQ(q.Header("User-Agent"), "QuillmarchApp/0.1");
        }
        if (std::string(c.name) == "upload") {
            const RecordedRequest& q = svc.Requests().back();
            // The trailing arguments 12 and 34 become the location and equipment of the query, in
            // that order.
            EXPECT_EQ(q.Target, "/api/v1/nina/upload/bulk?location=12&equipment=34");
            EXPECT_EQ(q.Body, "{\"Checksum\":\"a\"}\n{\"Checksum\":\"b\"}\n");
        }
    }
}

// Feeds refusals full of secrets to lists, upload and staging and searches what the probe prints.
// The token check is answered normally, so the refusals come from the replies under test. The last
// part needs no service: it makes a connection fail on an address that contains a password.
TEST(SyncProbe, PrintsNoValueOfAReplyNorTheCredentialOfItsAddress) {
    // What the program would show, printed: the service's refusals and the words of its replies
    // carry secrets in every form, and the address carries a password.
    const std::uint64_t seed = test::RedactionSeed(20261221);
    test::SecretForms forms(seed);
    test::SecretForms::Body body;
    // body is captured by reference, so the loop can replace it between runs while the same
    // service keeps answering.
    FakeService svc([&](const RecordedRequest& r) {
        // dump quotes and escapes the text as a JSON string, so it can be joined into the replies
        // below even when it holds quotes or line breaks.
        const std::string words = nlohmann::json(body.Text).dump();
        if (r.Target == "/api/auth/validate") return Json(200, R"({"username":"ada"})");
        // The lists return the text as the bare body under its own content type, whereas upload
        // and staging carry it inside JSON fields.
        if (r.Target.startsWith("/api/v1/list/")) return FakeReply{400, QByteArray::fromStdString(body.Text), body.ContentType, {}, false};
        if (r.Target.startsWith("/api/v1/nina/upload"))
            return Json(400, QByteArray::fromStdString(R"({"success":false,"error":)" + words + R"(,"failures":[{"index":0,"error":)" +
                                                       words + R"(,"message":)" + words + "}]}"));
        // Status 200 here: the refusal is told by the body alone.
        return Json(200, QByteArray::fromStdString(R"({"success":false,"batchId":"b","error":)" + words + R"(,"message":)" + words + "}"));
    });
    test::TempDir dir;
    test::WriteFile(dir / "one.ndjson", "{\"Checksum\":\"a\"}\n");
    const QString file = QString::fromStdString((dir / "one.ndjson").string());
    for (int i = 0; i < 12; ++i) {
        body = forms.Next();
        // Seed, index and text are traced so that a failure can be tied to the body that caused
        // it. Twelve bodies with three commands make 36 runs.
        SCOPED_TRACE("seed " + std::to_string(seed) + ", body " + std::to_string(i) + ":\n" + body.Text);
        for (const QStringList& command : {QStringList{"lists"}, QStringList{"upload", file, "1", "2"}, QStringList{"staging", "b"}}) {
            const ProbeRun r = Probe(QStringList{"--base-url", svc.BaseUrl(), "--token", "good"} + command);
            ASSERT_TRUE(r.Out.contains("ok")) << r.Raw.constData();
            // The raw bytes are searched rather than the parsed object, so a secret outside the
            // expected fields is found too.
            for (const std::string& secret : body.Secrets) EXPECT_EQ(test::Piece(r.Raw.toStdString(), secret), "") << r.Raw.constData();
        }
    }
    // Port 0 lets the system choose a free port. Once the server is closed, nothing should be
    // listening there, so the connection fails and the error has to mention the address.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    std::vector<std::string> secrets;
    const std::string password = forms.Secret(secrets);
    const ProbeRun r = Probe({"--base-url", QStringLiteral("http://ada:%1@127.0.0.1:%2").arg(QString::fromStdString(password)).arg(port),
                              "--token", "good", "lists"});
    EXPECT_EQ(r.Exit, 1);
    // The password is replaced by its length, so one of 12 characters shows as <12 chars>, while
    // user name and host stay readable.
    EXPECT_TRUE(r.Out["error"].toString().contains(QStringLiteral("http://ada:<%1 chars>@127.0.0.1:").arg(password.size())))
        << r.Raw.constData();
    for (const std::string& secret : secrets) EXPECT_EQ(test::Piece(r.Raw.toStdString(), secret), "") << r.Raw.constData();
}

// The probe checks the four values itself. A good set leads to two requests, the token check and
// then the location; a bad one gives the message of the failing field and no POST.
TEST(SyncProbe, CreateLocationChecksItsValuesAsTheDialogDoesBeforeSending) {
    FakeService svc(Service);
    const QString lat = QString::fromUtf8("Latitude: decimal degrees (\u221290 to 90) or D M S, e.g. -23.25 or 23 15 00 S.");
    const QString lon = QString::fromUtf8("Longitude: decimal degrees (\u2212180 to 180) or D M S, e.g. 16.36 or 16 21 36 E.");
    const QString elev = QString::fromUtf8("Elevation: metres from \u2212500 to 9000, e.g. 1350 - or leave it empty.");
    struct Case {
        const char* name;
        QStringList values;  // NAME LAT LON ELEV
        QString error;       // empty: sent
        double latitude = 0, longitude = 0, altitude = 0;  // sent, degrees and metres
    };
    // 23 15 00 S is 23 + 15/60 = 23.25, negative for south; 16 21 36 E is 16 + 21/60 + 36/3600 =
    // 16.36. An empty elevation is sent as 0. The limits -90, 180, 9000 and -500 are themselves
    // accepted. With both coordinates empty, the latitude message is the one reported.
    const Case cases[] = {
        {"edges-of-every-range", {" Dale ", "-90", "180", "9000"}, "", -90, 180, 9000},
        {"degrees-minutes-seconds-and-no-elevation", {"Dale", "23 15 00 S", "16 21 36 E", ""}, "", -23.25, 16.36, 0},
        {"lowest-elevation", {"Dale", "31.5", "35.5", "-500"}, "", 31.5, 35.5, -500},
        {"blank-name", {"  ", "10", "20", "100"}, "Give the location a name."},
        {"latitude-past-90", {"Dale", "90.0001", "20", "100"}, lat},
        {"latitude-with-a-longitude-letter", {"Dale", "10 E", "20", "100"}, lat},
        {"longitude-past-180", {"Dale", "10", "-180.5", "100"}, lon},
        {"no-coordinates", {"Dale", "", "", "100"}, lat},
        {"elevation-above-9000", {"Dale", "10", "20", "9000.5"}, elev},
        {"elevation-below-500", {"Dale", "10", "20", "-501"}, elev},
        {"elevation-with-a-comma", {"Dale", "10", "20", "1,350"}, elev},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = svc.Count();
        const ProbeRun r = Probe(QStringList{"--base-url", svc.BaseUrl(), "--token", "good", "create-location"} + c.values);
        ASSERT_TRUE(r.Raw.endsWith("\n") && r.Raw.count('\n') == 1) << r.Raw.constData();
        // The key is present after a refusal too, where its value is null.
        EXPECT_TRUE(r.Out.contains("location")) << r.Raw.constData();
        if (c.error.isEmpty()) {
            EXPECT_EQ(r.Exit, 0) << r.Raw.constData();
            // Must stop on failure: without the second request, back() would return the token
            // check or a request of an earlier case.
            ASSERT_EQ(svc.Count(), before + 2) << "the token check, then the location";
            const QJsonObject sent = QJsonDocument::fromJson(svc.Requests().back().Body).object();
            // The first case passes the name with blanks around it, so this also shows that they
            // are trimmed before sending.
            EXPECT_EQ(sent["name"].toString(), "Dale");
            EXPECT_EQ(sent["description"].toString(), "Created in the Quillmarch app");
            // Degrees computed from minutes and seconds may differ from the decimal literal in the
            // last binary digits, hence the tolerance.
            EXPECT_NEAR(sent["latitude"].toDouble(), c.latitude, 1e-9);
            EXPECT_NEAR(sent["longitude"].toDouble(), c.longitude, 1e-9);
            EXPECT_NEAR(sent["altitude"].toDouble(), c.altitude, 1e-9);
            continue;
        }
        EXPECT_EQ(r.Exit, 1);
        EXPECT_FALSE(r.Out["ok"].toBool());
        EXPECT_EQ(r.Out["error"].toString(), c.error);
        EXPECT_TRUE(r.Out["location"].isNull());
        // Looks for a POST instead of an unchanged count, because a token check may still have
        // reached the service.
        for (std::size_t i = before; i < svc.Count(); ++i)
            EXPECT_NE(svc.Requests()[i].Method, "POST") << "nothing is sent";
    }
}

// Plays the browser for the signin command. The first line printed names the page to open and the
// local listener; the test calls that listener with the state taken from the page address, the
// probe trades the one-time token for an API token, and a second line reports the outcome. The
// settings directory then shows whether the token was stored.
TEST(SyncProbe, SigninNamesThePageAndTheListenerThenWaitsForTheCallback) {
    FakeService svc([](const RecordedRequest& r) {
        if (r.Target == "/api/auth/exchange") return Json(200, R"({"apiToken":"api-from-exchange","username":"ada"})");
        return Json(404, "");
    });
    struct Case {
        const char* name;
        QString base;       // empty: the fake service
        QStringList wait;   // after "signin"
        bool callBack;      // the browser comes back
        int exit;
        QString error;      // empty: signed in
    };
    // The last address is refused before any listener is announced, so that case prints one line
    // where the others print two.
    const Case cases[] = {
        {"signed-in", "", {}, true, 0, ""},
        {"nothing-came-back", "", {"--wait", "1"}, false, 1, "The sign-in timed out - press Sign in again."},
        {"plain-http-to-another-computer", "http://svc.example", {"--wait", "1"}, false, 1,
         "The service address must start with https:// (plain http only to this computer): http://svc.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps the token stored by the first from being found by
        // the next.
        test::TempDir settings;
        const QString base = c.base.isEmpty() ? svc.BaseUrl() : c.base;
        QProcess p;
        p.start(QStringLiteral(QM_SYNC_PROBE),
                QStringList{"--base-url", base, "--settings", QString::fromStdString(settings.Path().string()), "signin"} + c.wait);
        // Collects the output of both reads, since a read from a running process may return part
        // of a line or more than one.
        QByteArray out;
        QJsonObject first;
        if (c.base.isEmpty()) {
            // The first line comes as soon as the listener is up, before anything is waited for.
            ASSERT_TRUE(test::WaitFor([&] {
                out += p.readAllStandardOutput();
                return out.contains('\n');
            }, 30000)) << out.constData();
            // Cut at the first line break, because the second line may already have arrived.
            first = QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object();
            const QUrl page(first["open"].toString());
            const QUrl loopback(first["loopback"].toString());
            EXPECT_TRUE(page.toString().startsWith(base + "/desktop-auth?state=")) << page.toString().toStdString();
            // The callback is itself an address inside a query, so it is fully decoded before
            // being compared with the printed listener.
            EXPECT_EQ(QUrlQuery(page).queryItemValue("callback", QUrl::FullyDecoded), loopback.toString() + "/callback");
            EXPECT_EQ(loopback.host(), "127.0.0.1");
            if (c.callBack) {
                QTcpSocket browser;
                browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(loopback.port()));
                // A hand-written HTTP request; the empty line at its end closes the headers.
                browser.write("GET /callback?token=one-time&state=" + QUrlQuery(page).queryItemValue("state").toLatin1() +
                              " HTTP/1.1\r\nHost: x\r\n\r\n");
                ASSERT_TRUE(browser.waitForBytesWritten(5000));
                // The socket is destroyed at the end of this block, so wait for a reply or a
                // disconnect first to avoid cutting the probe off while it handles the request.
                test::WaitFor([&] { return browser.state() == QAbstractSocket::UnconnectedState || !browser.readAll().isEmpty(); });
            }
        }
        ASSERT_TRUE(test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitCode(), c.exit) << out.constData();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), c.base.isEmpty() ? 2 : 1) << out.constData();
        const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
        EXPECT_EQ(last["ok"].toBool(), c.exit == 0) << out.constData();
        // toString turns a null into an empty string, so an expected empty text also matches a
        // null error. The username gets its own isNull check for that reason.
        EXPECT_EQ(last["error"].toString(), c.error);
        EXPECT_EQ(last["username"].toString(), c.exit == 0 ? "ada" : "");
        EXPECT_EQ(last["username"].isNull(), c.exit != 0);
        // A missing file counts as empty text, since a failed sign-in need not create one. The
        // exchanged token must be in the file exactly when the exit code is 0.
        const std::string stored = std::filesystem::exists(settings / "sync-token.json") ? test::ReadFile(settings / "sync-token.json") : "";
        EXPECT_EQ(stored.find("api-from-exchange") != std::string::npos, c.exit == 0) << stored;
    }
}

}  // namespace
}  // namespace qm
