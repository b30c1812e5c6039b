// The upload surface signed in through the real sign-in panel and service client against a fake
// service on 127.0.0.1: the NDJSON records a group sends, replies that must not mark frames as
// sent (an HTML page, partial failures by index), staging that has not added up, and a surface
// closed while it polls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/PublishViewModel.h"
#include "sync/SyncStore.h"
#include "tests/batching/UploadSurfaceSupport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeService;
using test::FrameSpec;
using test::Json;
using test::RecordedRequest;

// A signed-in panel and upload surface over a fake service whose upload and staging replies the
// test scripts.
struct ServiceRig : test::SyncLogDir {
    // The default reply accepts all five frames that the constructor loads, so `received` equals
    // the number sent. A test that wants another outcome replaces this handler before it starts
    // the upload.
    std::function<FakeReply(const RecordedRequest&)> upload = [](const RecordedRequest&) {
        return Json(200, R"({"success":true,"batchId":"b-1","received":5,"staged":5,"failed":0})");
    };
    // Five completed out of a total of five adds up, so with this default a run ends with the
    // group reported as filed.
    std::function<FakeReply(const RecordedRequest&)> staging = [](const RecordedRequest&) {
        return Json(200, R"({"success":true,"batchId":"b-1","total":5,"counts":{"completed":5}})");
    };
    // Declared after both handlers, so it is built after them and destroyed before them: Serve
    // calls them while the service is answering.
    FakeService svc;
    test::FakeClock clock;
    AppSettings settings;
    std::unique_ptr<PublishViewModel> publish;
    std::unique_ptr<BatchViewModel> batch;
    // The time the poll deadline is judged by. Real time does not move it; Serve adds a minute per
    // staging request, so a thirty-minute limit runs out after about thirty polls instead of half
    // an hour.
    std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
    // Any value but 200 makes listing the locations fail, while creating one by POST still
    // succeeds.
    int locationsStatus = 200;

    // Builds the signed-in state each test starts from. The order matters: the surface takes a
    // pointer to the panel, and sign-in has to finish before the frames are loaded so that the
    // account's records are there to match against. The lambdas capture `this`, so the rig has to
    // stay where it was built.
    ServiceRig() : svc([this](const RecordedRequest& r) { return Serve(r); }) {
        test::UploadApp();
        PublishViewModel::Options o;
        o.SettingsDirectory = dir.Path().string();
        o.BaseUrlOverride = svc.BaseUrl().toStdString();
        o.OpenUrl = [](const QUrl&) {};
        o.ActivateWindow = [] {};
        o.Clock = &clock;
        publish = std::make_unique<PublishViewModel>(o, nullptr);
        batch = std::make_unique<BatchViewModel>(publish.get(), settings);
        // One millisecond between polls keeps the tests quick, while the thirty-minute limit is
        // measured against `now`.
        batch->SetPollTiming(std::chrono::milliseconds(1), std::chrono::minutes(30), [this] { return now; });
        publish->SetApiTokenInput(QStringLiteral("pasted-token"));
        test::Await(publish->UseTokenAsync());
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and gtest
        // does not allow that in a constructor.
        EXPECT_TRUE(publish->IsSignedIn()) << publish->AccountStatus().toStdString();
        EXPECT_EQ(publish->Locations().size(), 2u);
        // Five frames are enough for the group to start ticked; a group of four would start
        // unticked and not be ready to upload.
        batch->SetFrames(test::Frames(FrameSpec{}, 5));
        batch->Rebuild();
    }
    // The surface holds a raw pointer to the panel, so it goes first. Resetting both here also
    // means they are gone while the service, the clock and `now` still exist.
    ~ServiceRig() {
        batch.reset();
        publish.reset();
    }

    // Routes one request by its target, and the order of the tests matters: the POST that creates
    // a location shares its target with the listing, so it is checked first. Upload and staging
    // are matched by prefix because their targets carry a query string. Anything else gets a 404.
    FakeReply Serve(const RecordedRequest& r) {
        if (r.Target == "/api/auth/validate") return Json(200, R"({"username":"ada"})");
        if (r.Target == "/api/v1/list/locations" && r.Method == "POST")
            return Json(200, R"({"success":true,"location":{"id":5,"name":"Farm","latitude":-22.5,"longitude":17.1,"altitude":0}})");
        if (r.Target == "/api/v1/list/locations")
            return locationsStatus != 200 ? Json(locationsStatus, R"({"error":"locations down"})")
                                          : Json(200, R"({"success":true,"locations":[{"id":1,"name":"Home","latitude":48.25,"longitude":16.4,"altitude":180},{"id":2,"name":"Club site","latitude":47,"longitude":15,"altitude":400}]})");
        if (r.Target == "/api/v1/list/equipments")
            return Json(200, R"({"success":true,"equipments":[{"id":10,"name":"Esprit","telescope":"Esprit 100","camera":"ASI2600MM","focalLength":550,"pixelSize":3.76}]})");
        if (r.Target == "/api/v1/list/projects") return Json(200, R"({"success":true,"projects":[]})");
        if (r.Target.startsWith("/api/v1/nina/upload/bulk")) return upload(r);
        if (r.Target.startsWith("/api/v1/nina/staging/progress")) {
            now += std::chrono::minutes(1);
            return staging(r);
        }
        return Json(404, "");
    }
    // Returns a copy of the matching requests recorded so far, so a caller that wants newer ones
    // has to ask again.
    std::vector<RecordedRequest> Requests(const char* prefix) const {
        std::vector<RecordedRequest> found;
        for (const auto& r : svc.Requests())
            if (r.Target.startsWith(prefix)) found.push_back(r);
        return found;
    }
    BatchGroupRow* Row() const { return batch->Rows().at(0); }
    // Counts the frames marked as sent in the first row's group; `Row` throws if there is no row.
    int Synced() const {
        int n = 0;
        for (const auto& f : Row()->Group()->Frames) n += f->IsSynced() ? 1 : 0;
        return n;
    }
    // Waits for the whole run, staging polls included, so the assertions after it see the final
    // status texts.
    void Upload() { test::Await(batch->UploadReadyAsync(), 20000); }
};

TEST(UploadService, TheGroupGoesAsNdjsonRecordsOfItsFrames) {
    ServiceRig rig;
    ASSERT_EQ(rig.batch->Rows().size(), 1u);
    ASSERT_TRUE(rig.Row()->IsReady()) << rig.Row()->Flag().toStdString();
    // A name corrected by hand has to reach the records, so each line is expected to carry this
    // label as its target.
    rig.Row()->SetTargetLabel(QStringLiteral("Andromeda"));
    rig.Upload();
    const auto uploads = rig.Requests("/api/v1/nina/upload/bulk");
    ASSERT_EQ(uploads.size(), 1u);
    const auto& up = uploads[0];
    EXPECT_EQ(up.Method, "POST");
    // The ids are those of the records matched to the row: location 1 is "Home" and equipment 10
    // is "Esprit" in Serve's lists.
    EXPECT_EQ(up.Target, "/api/v1/nina/upload/bulk?location=1&equipment=10");
    EXPECT_EQ(up.Header("Authorization"), "Bearer pasted-token");
    // Trimming drops a newline after the last record, which would otherwise give the split an
    // empty sixth element.
    const QList<QByteArray> lines = up.Body.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto j = nlohmann::json::parse(lines[i].toStdString());
        // Line i has to describe frame i, since failures are reported back by index.
        const auto& frame = rig.Row()->Group()->Frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(j["acquisitionMetaDataRecord"]["TargetName"], "Andromeda");
        EXPECT_EQ(j["acquisitionMetaDataRecord"]["CameraName"], frame->Result().Header->at("INSTRUME"));
        EXPECT_EQ(j["imageMetaDataRecord"]["FilePath"], frame->Result().Path);
        EXPECT_EQ(j["imageMetaDataRecord"]["Duration"], 300.0);
    }
    EXPECT_EQ(rig.Synced(), 5);
    EXPECT_EQ(rig.Row()->Status().toStdString(), "Uploaded 5 and filed on Quillmarch.");
    EXPECT_EQ(rig.batch->UploadStatus().toStdString(), "Uploaded 1 group and filed on Quillmarch.");
}

TEST(UploadService, RepliesThatDoNotAcceptTheFramesMarkNone) {
    // `line`: the run's final line; empty where the group must not count as uploaded.
    struct Case { const char* name; FakeReply reply; int synced; const char* line; };
    // All of these arrive with status 200, so the body has to decide. Two failures at indexes 0
    // and 4 leave three frames to mark. Two failures without indexes leave it open which frames
    // were refused, so none is marked, and the same holds when 2 are received of 5 sent.
    const Case cases[] = {
        {"proxy-html-page", FakeReply{200, "<html><body>Welcome to the hotel wifi</body></html>", "text/html", {}, false}, 0, ""},
        {"empty-2xx", Json(200, ""), 0, ""},
        {"success-false", Json(200, R"({"success":false,"error":"Quota exceeded"})"), 0, ""},
        {"partial-by-index", Json(200, R"({"success":true,"batchId":"b-1","received":5,"failed":2,"failures":[{"index":0,"error":"bad"},{"index":4,"error":"bad"}]})"), 3,
         "Uploaded 1 group and filed on Quillmarch; 1 had frames that failed at upload: bad."},
        {"failed-without-indexes", Json(200, R"({"success":true,"batchId":"b-1","received":5,"failed":2})"), 0, ""},
        {"received-below-sent", Json(200, R"({"success":true,"batchId":"b-1","received":2,"failed":0})"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRig rig;
        rig.upload = [&c](const RecordedRequest&) { return c.reply; };
        // A total of three fits the partial case, where three of five frames were accepted, so
        // filing is confirmed there and the refused frames are what the final line complains
        // about.
        rig.staging = [](const RecordedRequest&) {
            return Json(200, R"({"success":true,"batchId":"b-1","total":3,"counts":{"completed":3}})");
        };
        rig.Upload();
        EXPECT_EQ(rig.Synced(), c.synced);
        if (*c.line) EXPECT_EQ(rig.batch->UploadStatus().toStdString(), c.line);
        else EXPECT_FALSE(rig.batch->UploadStatus().startsWith(QStringLiteral("Uploaded 1 group"))) << rig.batch->UploadStatus().toStdString();
        EXPECT_TRUE(rig.Row()->StatusIsError()) << rig.Row()->Status().toStdString();
        if (c.synced == 3) {
            const auto& frames = rig.Row()->Group()->Frames;
            EXPECT_FALSE(frames[0]->IsSynced());
            EXPECT_FALSE(frames[4]->IsSynced());
        }
    }
}

// The upload is accepted in each case, so all five frames count as sent whatever staging says;
// what changes is how much the row and the final line claim.
TEST(UploadService, FilingIsClaimedOnlyWhenStagingConfirmsIt) {
    // `rowEnd` is compared with the end of the row's status, `line` with the whole final line.
    struct Case { const char* name; FakeReply upload; FakeReply staging; const char* rowEnd; const char* line; };
    const FakeReply accepted = Json(200, R"({"success":true,"batchId":"b-1","received":5,"failed":0})");
    // In "some-unfiled", 3 completed and 2 failed add up to the total of 5, so staging is
    // finished, though not with everything filed. Without a batch id there is nothing to ask
    // staging about, so filing stays unconfirmed.
    const Case cases[] = {
        {"filed", accepted, Json(200, R"({"success":true,"total":5,"counts":{"completed":5}})"), "Uploaded 5 and filed on Quillmarch.",
         "Uploaded 1 group and filed on Quillmarch."},
        {"staging-500", accepted, Json(500, R"({"error":"db down"})"), ")",
         "Uploaded 1 group, filing not confirmed yet (check the website)."},
        {"staging-unreadable", accepted, Json(200, "{\"success\":tru"), "could not be read.)",
         "Uploaded 1 group, filing not confirmed yet (check the website)."},
        {"no-batch-id", Json(200, R"({"success":true,"received":5,"failed":0})"), Json(404, ""), "Uploaded 5 frames.",
         "Uploaded 1 group, filing not confirmed yet (check the website)."},
        {"some-unfiled", accepted, Json(200, R"({"success":true,"total":5,"counts":{"completed":3,"failed":2}})"),
         "Check the 2 unfiled frames on the website.",
         "Uploaded 1 group; 1 had frames Quillmarch could not file - check the unfiled frames on the website."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRig rig;
        rig.upload = [&c](const RecordedRequest&) { return c.upload; };
        rig.staging = [&c](const RecordedRequest&) { return c.staging; };
        rig.Upload();
        EXPECT_EQ(rig.Synced(), 5);
        EXPECT_TRUE(rig.Row()->Status().endsWith(QString::fromUtf8(c.rowEnd))) << rig.Row()->Status().toStdString();
        // The library's exception texts contain "json.exception", so finding it would mean a raw
        // parser message reached the user.
        EXPECT_EQ(rig.Row()->Status().indexOf(QStringLiteral("json.exception")), -1) << "the parser's own words stay out of the row";
        EXPECT_EQ(rig.batch->UploadStatus().toStdString(), c.line);
    }
}

TEST(UploadService, TheAccountLineCountsRecordsCreatedOnTheSurface) {
    ServiceRig rig;
    EXPECT_EQ(rig.publish->AccountStatus().toStdString(), "Signed in as ada. 2 locations, 1 equipment sets.");
    rig.batch->OpenNewLocation({});
    rig.batch->SetNewLocationName(QStringLiteral("Farm"));
    rig.batch->SetNewLocationLatitude(QStringLiteral("-22.5"));
    rig.batch->SetNewLocationLongitude(QStringLiteral("17.1"));
    test::Await(rig.batch->CreateNewLocationAsync());
    // Serve's listing still returns two locations, so the third can only come from adding the
    // record in the create reply.
    ASSERT_EQ(rig.publish->Locations().size(), 3u) << rig.batch->NewLocationError().toStdString();
    EXPECT_EQ(rig.publish->AccountStatus().toStdString(), "Signed in as ada. 3 locations, 1 equipment sets.");
}

TEST(UploadService, ChoicesByHandSurviveAReloadAndAFailedOne) {
    ServiceRig rig;
    ASSERT_TRUE(rig.Row()->SelectedLocation());
    EXPECT_EQ(rig.Row()->SelectedLocation()->Id, 1);
    rig.Row()->SetLocationIndex(1);  // the club site, which the matching would never pick
    ASSERT_EQ(rig.Row()->SelectedLocation()->Id, 2);
    test::Await(rig.publish->LoadListsAsync());
    EXPECT_EQ(rig.Row()->SelectedLocation()->Id, 2) << "a reload gives new record objects, the same records";
    // Only the location listing fails from here on; equipment and projects still load.
    rig.locationsStatus = 500;
    test::Await(rig.publish->LoadListsAsync());
    ASSERT_TRUE(rig.Row()->SelectedLocation());
    EXPECT_EQ(rig.Row()->SelectedLocation()->Id, 2) << "a failed reload changes nothing";
    EXPECT_EQ(rig.batch->LocationChoices()->Count(), 2);
}

TEST(UploadService, StagingThatNeverAddsUpEndsAtTheDeadline) {
    ServiceRig rig;
    // A total of zero with no counts does not say that anything was filed, so polling goes on
    // until the deadline.
    rig.staging = [](const RecordedRequest&) { return Json(200, R"({"success":true,"batchId":"b-1","total":0,"counts":{}})"); };
    rig.Upload();
    EXPECT_EQ(rig.Synced(), 5);
    EXPECT_TRUE(rig.Row()->Status().endsWith(QStringLiteral("(staging still running after 30 minutes)"))) << rig.Row()->Status().toStdString();
    EXPECT_GE(rig.Requests("/api/v1/nina/staging/progress?batchId=b-1").size(), 30u);
}

TEST(UploadService, ClosingTheWindowWhilePollingStopsThePolls) {
    ServiceRig rig;
    // Five frames stay pending, so the run is still polling when the surface is destroyed.
    rig.staging = [](const RecordedRequest&) { return Json(200, R"({"success":true,"batchId":"b-1","total":5,"counts":{"pending":5}})"); };
    auto done = rig.batch->UploadReadyAsync();
    ASSERT_TRUE(test::WaitFor([&] { return rig.Requests("/api/v1/nina/staging").size() >= 2; }));
    rig.batch.reset();
    // Destroying the surface has to finish the future as well, or whoever waits for the run would
    // hang.
    EXPECT_TRUE(done.isFinished());
    const auto polls = rig.Requests("/api/v1/nina/staging").size();
    // With a millisecond between polls, a loop that outlived the surface would show up here as
    // several more requests.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_LE(rig.Requests("/api/v1/nina/staging").size(), polls + 1) << "at most the one already on its way";
}

}  // namespace
}  // namespace qm
