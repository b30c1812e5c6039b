// The headless upload_folder tool over a generated folder of 16-bit light frames and a fake
// service on 127.0.0.1: it scans, signs in with the token, applies the given records through the
// bulk bar, uploads and follows the filing, prints one JSON line and exits by the outcome.
#include <gtest/gtest.h>

#include <QProcess>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <nlohmann/json.hpp>

#include "tests/batching/UploadFits.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/FakeService.h"

namespace qm {
namespace {

// A number as the record writes it, with a decimal point whatever the user's locale (std::stod
// would follow the locale the toolkit sets); NaN when the whole text is not one number.
double RecordNumber(const std::string& text) {
    // from_chars reports where it stopped, and both checks are needed: "2.5px" parses without
    // error but ends early, while an empty text fails outright. The NaN returned then makes
    // EXPECT_NEAR fail instead of comparing half a number.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : std::nan("");
}

using test::FakeReply;
using test::RecordedRequest;

FakeReply Json(const QByteArray& body) { return FakeReply{200, body, "application/json", {}, false}; }

TEST(UploadFolderTool, UploadsAGeneratedFolderAndExitsByTheOutcome) {
    // The two cases differ only in what the service says about filing. Both uploads are accepted,
    // so the exit code and status text must come from the staging reply.
    struct Case { const char* name; const char* staging; int exitCode; const char* uploadStatus; };
    const Case cases[] = {
        {"filed", R"({"success":true,"total":6,"counts":{"completed":6}})", 0, "Uploaded 1 group and filed on Quillmarch."},
        {"filing-failed", R"({"success":true,"total":6,"counts":{"completed":0,"failed":6}})", 1,
         "Uploaded 1 group; 1 had frames Quillmarch could not file - upload again to retry them."},
    };
    test::TempDir folder;
    // The index seeds the stars and sets the minute, giving six different frames from 21:10 to
    // 21:15. Both cases read this same folder.
    for (int i = 0; i < 6; ++i) test::WriteUploadLight(folder / ("light_" + std::to_string(i) + ".fits"), i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeService svc([&c](const RecordedRequest& r) {
            if (r.Target == "/api/auth/validate") return Json(R"({"username":"ada"})");
            if (r.Target == "/api/v1/list/locations")
                return Json(R"({"success":true,"locations":[{"id":2,"name":"Other","latitude":1,"longitude":1},{"id":3,"name":"Home","latitude":48.25,"longitude":16.4}]})");
            // The only rig on the account has 1000 mm and 9 µm against the frames' 550 mm and 3.76
            // µm, so equipment 7 can reach the upload only through the command line.
            if (r.Target == "/api/v1/list/equipments")
                return Json(R"({"success":true,"equipments":[{"id":7,"name":"Other rig","focalLength":1000,"pixelSize":9}]})");
            if (r.Target == "/api/v1/list/projects") return Json(R"({"success":true,"projects":[]})");
            // Matched by prefix because the location and equipment ids follow as a query string.
            if (r.Target.startsWith("/api/v1/nina/upload/bulk")) {
                // The body holds one JSON record per line. Trimming first keeps a final newline
                // from counting as a further record, so six frames are reported as 6 received.
                const int n = static_cast<int>(r.Body.trimmed().split('\n').size());
                return Json(R"({"success":true,"batchId":"b1","received":)" + QByteArray::number(n) + R"(,"failed":0})");
            }
            if (r.Target.startsWith("/api/v1/nina/staging/progress")) return Json(c.staging);
            // A path the test did not foresee gets a 404 instead of a reply that would hide the
            // extra request.
            return FakeReply{404, "", "application/json", {}, false};
        });
        QProcess tool;
        tool.setProgram(QStringLiteral(QM_UPLOAD_FOLDER_BIN));
        tool.setArguments({"--base-url", svc.BaseUrl(), "--token", "tok-1", "--labels", "first light, test", "--location-id", "3",
                           "--equipment-id", "7", "--poll-limit", "60", QString::fromStdString(folder.Path().string())});
        tool.start();
        // The fake service lives in this process while the tool runs in its own, so requests have
        // to be answered during this wait.
        ASSERT_TRUE(test::WaitFor([&] { return tool.state() == QProcess::NotRunning; }, 120000));
        // Kept in a variable because reading empties the process buffer, and the text is needed
        // for both the failure message and the parse.
        const QByteArray stdoutText = tool.readAllStandardOutput();
        EXPECT_EQ(tool.exitCode(), c.exitCode) << stdoutText.toStdString() << tool.readAllStandardError().toStdString();
        // The whole output is parsed as one document, so a stray extra line on standard output
        // breaks the test.
        const auto j = nlohmann::json::parse(stdoutText.trimmed().toStdString());
        ASSERT_EQ(j["groups"].size(), 1u) << j.dump();
        EXPECT_EQ(j["groups"][0]["TargetLabel"], "M31");
        EXPECT_EQ(j["groups"][0]["FrameCount"], 6);
        EXPECT_EQ(j["groups"][0]["Flag"], "");
        EXPECT_EQ(j["UploadStatus"], c.uploadStatus);
        // Only filed frames count as synced: in the failing case the service received all six, yet
        // the number is 0.
        EXPECT_EQ(j["synced"], c.exitCode == 0 ? 6 : 0);
        std::vector<RecordedRequest> uploads;
        for (const auto& r : svc.Requests())
            if (r.Target.startsWith("/api/v1/nina/upload/bulk")) uploads.push_back(r);
        // One group has to travel in one request; a retry or a split would show up as a second
        // entry.
        ASSERT_EQ(uploads.size(), 1u);
        // The bulk bar's records, not the automatic matches (which would leave the rig unmatched).
        EXPECT_EQ(uploads[0].Target, "/api/v1/nina/upload/bulk?location=3&equipment=7");
        EXPECT_EQ(uploads[0].Header("Authorization"), "Bearer tok-1");
        const auto first = nlohmann::json::parse(uploads[0].Body.split('\n').front().toStdString());
        // The --labels text "first light, test" is split at the comma and trimmed, while the space
        // inside a label stays.
        EXPECT_EQ(first["labels"], nlohmann::json::array({"first light", "test"}));
        EXPECT_EQ(first["acquisitionMetaDataRecord"]["TargetName"], "M31");
    }
}

// Runs `program` with `arguments` to its end; its standard output.
QByteArray RunTool(const char* program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess tool;
    tool.setProgram(QString::fromUtf8(program));
    tool.setArguments(arguments);
    tool.start();
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
    // returns void. On a timeout the code below still runs and returns whatever was printed so
    // far.
    EXPECT_TRUE(test::WaitFor([&] { return tool.state() == QProcess::NotRunning; }, 120000));
    if (exitCode) *exitCode = tool.exitCode();
    return tool.readAllStandardOutput();
}

TEST(UploadFolderTool, WithMetricsTheRecordsCarryTheMeasuredValues) {
    // Called ahead of the first RunTool, which here runs before any FakeService has been created.
    test::SyncTestApp();
    test::TempDir folder;
    QStringList files;
    // Large enough for the star shapes: FWHM and eccentricity are measured too.
    test::UploadLight light;
    light.Width = 320;
    light.Height = 240;
    light.Stars = 30;
    for (int i = 0; i < 5; ++i) {
        const auto path = folder / ("light_" + std::to_string(i) + ".fits");
        test::WriteUploadLight(path, i, light);
        files << QString::fromStdString(path.string());
    }
    // The measurements as measure_frames makes them, by path.
    std::map<std::string, nlohmann::json> measured;
    const QByteArray measuredText = RunTool(QM_MEASURE_FRAMES_BIN, files).trimmed();
    // Stops before the loop, since splitting an empty text still yields one empty line, and
    // parsing that would throw.
    ASSERT_FALSE(measuredText.isEmpty());
    for (const QByteArray& line : measuredText.split('\n')) {
        const auto j = nlohmann::json::parse(line.toStdString());
        // Keyed by path because the upload's records need not come in the order of the
        // measurements; FilePath finds the partner below.
        measured[j["Path"].get<std::string>()] = j;
    }
    // Fewer than five entries would mean a missing measurement or two lines with the same path.
    ASSERT_EQ(measured.size(), 5u);
    // The same folder is uploaded twice with only the flag changed, so the first run shows that
    // measured values stay out unless asked for.
    for (const bool metrics : {false, true}) {
        SCOPED_TRACE(metrics ? "--metrics" : "headers only");
        test::FakeService svc([](const RecordedRequest& r) {
            if (r.Target == "/api/auth/validate") return Json(R"({"username":"ada"})");
            if (r.Target == "/api/v1/list/locations")
                return Json(R"({"success":true,"locations":[{"id":3,"name":"Home","latitude":48.25,"longitude":16.4}]})");
            if (r.Target == "/api/v1/list/equipments")
                return Json(R"({"success":true,"equipments":[{"id":7,"telescope":"Esprit 100","camera":"ASI2600MM","focalLength":550,"pixelSize":3.76}]})");
            if (r.Target == "/api/v1/list/projects") return Json(R"({"success":true,"projects":[]})");
            // This reply names no batch id, and progress requests are not scripted, so the test
            // covers the records sent and not their filing.
            if (r.Target.startsWith("/api/v1/nina/upload/bulk"))
                return Json(R"({"success":true,"received":)" + QByteArray::number(r.Body.trimmed().split('\n').size()) + R"(,"failed":0})");
            return FakeReply{404, "", "application/json", {}, false};
        });
        QStringList arguments{"--base-url", svc.BaseUrl(), "--token", "tok-1", "--location-id", "3", "--equipment-id", "7"};
        if (metrics) arguments << "--metrics";
        // The folder is added after the optional flag, so it stays the last argument in both runs.
        arguments << QString::fromStdString(folder.Path().string());
        const QByteArray out = RunTool(QM_UPLOAD_FOLDER_BIN, arguments);
        std::vector<RecordedRequest> uploads;
        for (const auto& r : svc.Requests())
            if (r.Target.startsWith("/api/v1/nina/upload/bulk")) uploads.push_back(r);
        ASSERT_EQ(uploads.size(), 1u) << out.toStdString();
        const QList<QByteArray> lines = uploads[0].Body.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 5);
        for (const QByteArray& line : lines) {
            const auto image = nlohmann::json::parse(line.toStdString())["imageMetaDataRecord"];
            const std::string path = image["FilePath"];
            SCOPED_TRACE(path);
            // Both tools must spell the path alike. Without this check, the operator[] below would
            // quietly insert an empty entry for an unknown path.
            ASSERT_EQ(measured.count(path), 1u);
            const auto& m = measured[path];
            if (!metrics) {
                // A value that was not measured may be absent or null; both are accepted, but a
                // zero is not, as it would read as a real measurement.
                for (const char* member : {"DetectedStars", "HFR", "HFRStDev", "FWHM", "Eccentricity"})
                    EXPECT_TRUE(!image.contains(member) || image[member].is_null()) << member << " " << image.dump();
                continue;
            }
            ASSERT_TRUE(m["Measured"].get<bool>()) << m.dump();
            // Sizes are scaled by the analysis bin before they are sent: an HFR of 1.5 measured at
            // bin 2 must arrive as 3.0. The star count is a plain number and is not scaled.
            const double bin = m["AnalysisBin"];
            EXPECT_EQ(image["DetectedStars"], m["NStars"]);
            // The tolerance is half a unit of the second decimal plus a little slack, which allows
            // for a value rounded to two decimals: 3.146 sent as 3.15 is off by 0.004.
            EXPECT_NEAR(image["HFR"].get<double>(), m["MedianHfr"].get<double>() * bin, 0.0051);
            EXPECT_NEAR(image["HFRStDev"].get<double>(), m["HfrStDev"].get<double>() * bin, 0.0051);
            ASSERT_FALSE(m["PsfFwhm"].is_null()) << m.dump();
            // FWHM and eccentricity travel as strings, unlike HFR, so the type is checked before
            // RecordNumber reads the text.
            ASSERT_TRUE(image["FWHM"].is_string()) << image.dump();
            EXPECT_NEAR(RecordNumber(image["FWHM"].get<std::string>()), m["PsfFwhm"].get<double>() * bin, 0.0051);
            const double e = m["WEllipMedian"];
            ASSERT_TRUE(image["Eccentricity"].is_string()) << image.dump();
            // With e = (a² - b²) / (a² + b²) for axes a and b, this equals the usual sqrt(1 -
            // b²/a²). For a = 2 and b = 1, e is 0.6, and 1.2 / 1.6 = 0.75 gives 0.866. The tighter
            // tolerance fits three decimals.
            EXPECT_NEAR(RecordNumber(image["Eccentricity"].get<std::string>()), std::sqrt(2 * e / (e + 1)), 0.00051);
        }
    }
}

TEST(UploadFolderTool, AWrongCommandLineSaysHow) {
    test::SyncTestApp();
    QProcess tool;
    tool.setProgram(QStringLiteral(QM_UPLOAD_FOLDER_BIN));
    // The --base-url option is left out, and no service is started because the tool should stop
    // before it needs one.
    tool.setArguments({"--token", "t", "/nowhere"});
    tool.start();
    ASSERT_TRUE(test::WaitFor([&] { return tool.state() == QProcess::NotRunning; }, 30000));
    // Code 2 keeps a wrong command line apart from code 1, which the first test expects for frames
    // that could not be filed. The usage text goes to standard error, away from the JSON on
    // standard output.
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().startsWith("usage: upload_folder"));
}

}  // namespace
}  // namespace qm
