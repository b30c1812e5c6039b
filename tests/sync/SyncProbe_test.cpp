#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "tests/support/TestSupport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

FakeReply Service(const RecordedRequest& r) {
    const QByteArray auth = r.Header("Authorization");
    if (r.Target.startsWith("/search")) return Json(200, R"([{"lat":"48.85","lon":"2.35","display_name":"Paris"}])");
    if (r.Target == "/api/auth/validate") return auth == "Bearer good" ? Json(200, R"({"username":"ada"})") : Json(401, "");
    if (auth != "Bearer good") return Json(401, R"({"error":"no"})");
    if (r.Target == "/api/v1/list/locations" && r.Method == "GET")
        return Json(200, R"({"success":true,"locations":[{"id":1,"name":"Hill","latitude":1.5,"longitude":2,"altitude":3}]})");
    if (r.Target == "/api/v1/list/equipments" && r.Method == "GET") return Json(200, R"({"success":true,"equipments":[]})");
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

struct ProbeRun {
    int Exit = -1;
    QJsonObject Out;
    QByteArray Raw;
};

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

TEST(SyncProbe, EachCommandRunsAgainstTheServiceAndPrintsOneLine) {
    FakeService svc(Service);
    test::TempDir dir;
    test::WriteFile(dir / "two.ndjson", "{\"Checksum\":\"a\"}\n\n{\"Checksum\":\"b\"}\n");
    const QString base = svc.BaseUrl();
    struct Case {
        const char* name;
        QStringList args;
        int exit;
        std::function<void(const QJsonObject&)> check;
    };
    const Case cases[] = {
        {"validate", {"--token", "good", "validate"}, 0, [](const QJsonObject& o) {
             EXPECT_TRUE(o["valid"].toBool());
             EXPECT_EQ(o["username"].toString(), "ada");
         }},
        {"validate-rejected-token", {"--token", "bad", "validate"}, 1, [](const QJsonObject& o) {
             EXPECT_EQ(o["error"].toString(), "The server rejected the token (401 Unauthorized).");
         }},
        {"validate-without-a-token", {"validate"}, 1, [](const QJsonObject& o) { EXPECT_FALSE(o["valid"].toBool()); }},
        {"lists-with-a-failed-project-list", {"--token", "good", "lists"}, 1, [](const QJsonObject& o) {
             EXPECT_EQ(o["locations"].toArray().size(), 1);
             EXPECT_EQ(o["locations"].toArray()[0].toObject()["latitude"].toDouble(), 1.5);
             EXPECT_EQ(o["error"].toString(), "The server returned 500 InternalServerError.");
         }},
        {"create-location", {"--token", "good", "create-location", "Dale", "-10.5", "20", "100"}, 0, [](const QJsonObject& o) {
             EXPECT_EQ(o["location"].toObject()["id"].toInt(), 9);
         }},
        {"create-location-bad-number", {"--token", "good", "create-location", "Dale", "nan", "20", "100"}, 1, {}},
        {"create-equipment", {"--token", "good", "create-equipment", "Rig"}, 0, [](const QJsonObject& o) {
             EXPECT_EQ(o["equipment"].toObject()["id"].toInt(), 4);
         }},
        {"upload", {"--token", "good", "upload", QString::fromStdString((dir / "two.ndjson").string()), "12", "34"}, 0,
         [](const QJsonObject& o) {
             EXPECT_EQ(o["response"].toObject()["batchId"].toString(), "b-1");
             EXPECT_EQ(o["response"].toObject()["received"].toInt(), 2);
         }},
        {"staging", {"--token", "good", "staging", "b 1"}, 0, [](const QJsonObject& o) {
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
        EXPECT_TRUE(r.Raw.endsWith("\n") && r.Raw.count('\n') == 1) << r.Raw.constData();
        ASSERT_TRUE(r.Out.contains("ok") && r.Out.contains("error")) << r.Raw.constData();
        EXPECT_EQ(r.Out["ok"].toBool(), c.exit == 0);
        EXPECT_EQ(r.Out["error"].isNull(), c.exit == 0);
        if (c.check) c.check(r.Out);
        for (std::size_t i = before; i < svc.Count(); ++i) {
            const RecordedRequest& q = svc.Requests()[i];
            if (q.Target.startsWith("/search")) continue;
            EXPECT_EQ(q.Header("X-Client-Id"), "quillmarch-app");
            EXPECT_EQ(q.Header("User-Agent"), "QuillmarchApp/0.1");
        }
        if (std::string(c.name) == "upload") {
            const RecordedRequest& q = svc.Requests().back();
            EXPECT_EQ(q.Target, "/api/v1/nina/upload/bulk?location=12&equipment=34");
            EXPECT_EQ(q.Body, "{\"Checksum\":\"a\"}\n{\"Checksum\":\"b\"}\n");
        }
    }
}

}  // namespace
}  // namespace qm
