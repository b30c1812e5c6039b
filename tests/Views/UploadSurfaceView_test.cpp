// The upload surface offscreen over a real main view model, signed in with a pasted API token to a
// fake service on 127.0.0.1: rows with their flags, selection and merge, the new-location dialog
// and the upload button, all driven by clicks and keys. Any QML warning fails.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/batching/UploadFits.h"
#include "tests/batching/UploadSurfaceSupport.h"
#include "tests/sync/FakeService.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

class UploadSurfaceViewTest : public test::WindowTest {};

QQuickItem* FindIn(QQuickItem* item, const QString& name, int nth, int& seen) {
    if (item->objectName() == name && item->isVisible()) {
        if (seen == nth) return item;
        ++seen;
    }
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = FindIn(child, name, nth, seen)) return found;
    return nullptr;
}

// The nth visible item of that name (rows repeat their cells' names).
QQuickItem* Nth(QQuickWindow* w, const char* name, int nth) {
    int seen = 0;
    return FindIn(w->contentItem(), QString::fromLatin1(name), nth, seen);
}

test::FakeReply Json(const QByteArray& body) { return test::FakeReply{200, body, "application/json", {}, false}; }

// The account: one location near home, one rig; creates the location it is sent and accepts uploads.
test::FakeReply Serve(const test::RecordedRequest& r) {
    if (r.Target == "/api/auth/validate") return Json(R"({"username":"ada"})");
    if (r.Target == "/api/v1/list/locations" && r.Method == "GET")
        return Json(R"({"success":true,"locations":[{"id":1,"name":"Home","latitude":48.25,"longitude":16.4,"altitude":180}]})");
    if (r.Target == "/api/v1/list/locations")
        return Json(R"({"success":true,"location":{"id":5,"name":"Farm","latitude":-22.5,"longitude":17.1,"altitude":180}})");
    if (r.Target == "/api/v1/list/equipments")
        return Json(R"({"success":true,"equipments":[{"id":10,"telescope":"Esprit 100","camera":"ASI2600MM","focalLength":550,"pixelSize":3.76}]})");
    if (r.Target == "/api/v1/list/projects") return Json(R"({"success":true,"projects":[]})");
    if (r.Target.startsWith("/api/v1/nina/upload/bulk")) {
        const int n = static_cast<int>(r.Body.trimmed().split('\n').size());
        return Json(R"({"success":true,"received":)" + QByteArray::number(n) + R"(,"failed":0})");
    }
    return test::FakeReply{404, "", "application/json", {}, false};
}

std::vector<test::RecordedRequest> Sent(const test::FakeService& svc, const char* method, const char* prefix) {
    std::vector<test::RecordedRequest> found;
    for (const auto& r : svc.Requests())
        if (r.Method == method && r.Target.startsWith(prefix)) found.push_back(r);
    return found;
}

bool Near(QColor a, QColor b, int tolerance = 12) { return test::NearColour(a, b, tolerance); }

TEST_F(UploadSurfaceViewTest, RowsSelectionMergeNewLocationAndUpload) {
    test::FakeService svc(&Serve);
    qputenv("QUILLMARCH_BASE_URL", svc.BaseUrl().toUtf8());
    Session s(*home_ / "upload.db");
    qunsetenv("QUILLMARCH_BASE_URL");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1600, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    vm.ShowBatch();
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("UploadSurface")->isVisible(); }));

    // Sign in by hand with an API token: the box never shows it, the lists load.
    ASSERT_TRUE(s.Click("TroubleSigningInButton", [&] { return s.Item("ApiTokenBox")->isVisible(); }));
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = s.Item("ApiTokenBox"); return Centre(b, 40, b->height() / 2); },
                             [&] { return s.Item("ApiTokenBox")->hasActiveFocus(); }));
    for (const char c : std::string("pasted-token")) QTest::keyClick(w, c);
    EXPECT_EQ(s.Item("ApiTokenBox")->property("displayText").toString(), QString(12, QChar(0x2022)));
    ASSERT_TRUE(s.Click("UseTokenButton", [&] { return vm.Publish()->IsSignedIn() && vm.Publish()->Locations().size() == 1; }))
        << vm.Publish()->AccountStatus().toStdString();
    EXPECT_FALSE(s.Item("TroubleSigningInButton")->isVisible());
    EXPECT_TRUE(s.Item("BaseUrlBox")->property("readOnly").toBool()) << "the address is fixed while signed in";
    BatchViewModel* batch = vm.Batch();

    test::FrameSpec m31, m33, far;
    m31.Target = "M31";
    m33.Target = "M33";
    m33.Date = "2024-10-06T21:00:00";
    far.Target = "M42";
    far.Date = "2024-10-07T01:00:00";
    far.Lat = "-22.5";
    far.Lon = "17.1";
    far.Site = "Farm";
    batch->SetFrames(test::Concat({test::Frames(m31, 5), test::Frames(m33, 3), test::Frames(far, 6)}));
    batch->Rebuild();
    ASSERT_EQ(batch->Rows().size(), 3u);
    ASSERT_TRUE(test::WaitUntil([&] { return Nth(w, "StatusText", 2) != nullptr; }));

    // The rows show their problems: M42's site is not in the account, M33 is small.
    EXPECT_EQ(Nth(w, "StatusText", 0)->property("text").toString().toStdString(), "ready");
    EXPECT_EQ(Nth(w, "StatusText", 1)->property("text").toString().toStdString(), "ready - only 3 frames, so unticked by default");
    EXPECT_EQ(Nth(w, "StatusText", 2)->property("text").toString().toStdString(), "no matching location - pick or create one");
    EXPECT_TRUE(Nth(w, "CreateButton", 0) != nullptr) << "only the row without a location offers Create";
    EXPECT_EQ(Nth(w, "CreateButton", 1), nullptr);
    EXPECT_EQ(s.Item("UploadButton")->property("text").toString().toStdString(), "Upload 1 group");
    EXPECT_FALSE(s.Item("MergeButton")->isEnabled());

    // Click the first row's gear cell, Ctrl-click the second: two selected, Merge enabled.
    auto gearCell = [&](int row) {
        QQuickItem* gear = Nth(w, "GearCell", row);
        return Centre(gear, gear->width() / 2, gear->height() / 2);
    };
    ASSERT_TRUE(s.ClickUntil([&] { return gearCell(0); }, [&] { return batch->SelectedGroupCount() == 1; }));
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
    QTest::mouseClick(w, Qt::LeftButton, Qt::ControlModifier, gearCell(1));
    ASSERT_TRUE(test::WaitUntil([&] { return batch->SelectedGroupCount() == 2; }));
    EXPECT_EQ(s.Item("SelectionHint")->property("text").toString().toStdString(), "2 rows selected");
    ASSERT_TRUE(s.Click("MergeButton", [&] { return batch->Rows().size() == 2; }));
    EXPECT_EQ(s.Item("UploadStatusText")->property("text").toString().toStdString(), "Merged 2 rows into \"M31\" (8 frames).");
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("UploadButton")->property("text").toString() == "Upload 1 group"; }));

    // The row without a location: Create… opens the dialog prefilled from its headers.
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = Nth(w, "CreateButton", 0); return Centre(b, b->width() / 2, b->height() / 2); },
                             [&] { return batch->IsNewLocationVisible(); }));
    EXPECT_EQ(s.Item("NewLocationNameBox")->property("text").toString().toStdString(), "Farm");
    EXPECT_EQ(s.Item("NewLocationLatitudeBox")->property("text").toString().toStdString(), "-22.5");
    // A latitude typed with the wrong hemisphere letter is refused before anything is sent.
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = s.Item("NewLocationLatitudeBox"); return Centre(b, 40, b->height() / 2); },
                             [&] { return s.Item("NewLocationLatitudeBox")->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    for (const char c : std::string("22 30 00 E")) QTest::keyClick(w, c);
    ASSERT_TRUE(s.Click("NewLocationCreateButton", [&] { return !batch->NewLocationError().isEmpty(); }));
    EXPECT_TRUE(s.Item("NewLocationError")->isVisible());
    EXPECT_TRUE(Sent(svc, "POST", "/api/v1/list/locations").empty());
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = s.Item("NewLocationLatitudeBox"); return Centre(b, 40, b->height() / 2); },
                             [&] { return s.Item("NewLocationLatitudeBox")->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    for (const char c : std::string("22 30 00 S")) QTest::keyClick(w, c);

    const QImage dialog = w->grabWindow();
    if (qEnvironmentVariableIsSet("QM_SHOT_DIALOG")) dialog.save(qEnvironmentVariable("QM_SHOT_DIALOG"));

    ASSERT_TRUE(s.Click("NewLocationCreateButton", [&] { return !batch->IsNewLocationVisible(); }));
    const auto created = Sent(svc, "POST", "/api/v1/list/locations");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].Body.indexOf(R"("latitude":-22.5)"), -1) << created[0].Body.toStdString();
    EXPECT_EQ(batch->UploadStatus().toStdString(), "Created location \"Farm\" and assigned it to 1 row.");
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("UploadButton")->property("text").toString() == "Upload 2 groups"; }));

    // Upload: both rows go, one request each.
    ASSERT_TRUE(s.Click("UploadButton", [&] { return Sent(svc, "POST", "/api/v1/nina/upload/bulk").size() == 2 && !batch->IsUploading(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return batch->UploadStatus() == "Uploaded 2 groups, filing not confirmed yet (check the website)."; }))
        << batch->UploadStatus().toStdString();
    EXPECT_EQ(Nth(w, "StatusText", 0)->property("text").toString().toStdString(), "Uploaded 8 frames.");

    // The pointer leaves the button it pressed, so the button shows its resting colour.
    QTest::mouseMove(w, Centre(s.Item("UploadCounts"), 2, 2));
    QImage shot;
    auto pixel = [&](QPoint p) {
        const double ratio = shot.devicePixelRatio();
        return shot.pixelColor(QPoint(int(p.x() * ratio), int(p.y() * ratio)));
    };
    QQuickItem* upload = s.Item("UploadButton");
    // The hover colour fades out: wait for the resting accent rather than a fixed time.
    EXPECT_TRUE(test::WaitUntil([&] {
        shot = w->grabWindow();
        return !shot.isNull() && Near(pixel(Centre(upload, 12, upload->height() / 2)), QColor("#7C5CBF"));
    })) << "the accent upload button";
    if (qEnvironmentVariableIsSet("QM_SHOT")) shot.save(qEnvironmentVariable("QM_SHOT"));
    EXPECT_TRUE(Near(pixel(Centre(s.Item("AccountCard"), 4, 20)), QColor("#11151D")));

    // The Target header sorts what the grid shows, twice for the other direction; the view
    // model's rows keep their order.
    auto header = [&] {
        QQuickItem* h = s.Item("BatchGridHeader");
        return Centre(h, 36 + 60, h->height() / 2);
    };
    ASSERT_TRUE(s.ClickUntil(header, [&] { return batch->GridRows()->SortKey() == BatchGridView::Target; }));
    ASSERT_TRUE(s.ClickUntil(header, [&] { return batch->GridRows()->SortDescending(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return Nth(w, "TargetBox", 0)->property("text").toString() == "M42"; }));
    EXPECT_EQ(batch->Rows()[0]->TargetLabel().toStdString(), "M31");

    // Ctrl+A in the grid selects every row; Untick leaves nothing to upload.
    ASSERT_TRUE(s.ClickUntil([&] { return gearCell(0); }, [&] { return batch->SelectedGroupCount() == 1; }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitUntil([&] { return batch->SelectedGroupCount() == 2; }));
    ASSERT_TRUE(s.Click("UntickButton", [&] { return batch->ReadyCount() == 0; }));
    EXPECT_EQ(s.Item("UploadButton")->property("text").toString().toStdString(), "Upload 0 groups");
    EXPECT_FALSE(s.Item("UploadButton")->isEnabled());

    vm.ShowReview();
    test::ExpectNoQtMessages();
}

// Every visible item of that name under `item`, in tree order.
void AllIn(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
    if (item->objectName() == name && item->isVisible()) found.push_back(item);
    for (QQuickItem* child : item->childItems()) AllIn(child, name, found);
}

// The item's box in window coordinates.
QRectF SceneBox(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The text of the tool tip on show, or empty.
QString ShownToolTip(QQuickWindow* w) {
    for (QQuickItem* layer : w->contentItem()->childItems())
        if (layer->inherits("QQuickOverlay"))
            for (QQuickItem* item : layer->childItems())
                if (item->isVisible() && item->parent() && item->parent()->inherits("QQuickToolTip") && item->opacity() == 1)
                    return item->parent()->property("text").toString();
    return {};
}

// Uploads answer 500 with a reason; the rest as Serve.
test::FakeReply ServeRefusingUploads(const test::RecordedRequest& r) {
    if (r.Target.startsWith("/api/v1/nina/upload/bulk")) return test::FakeReply{500, R"({"error":"Quota exceeded"})", "application/json", {}, false};
    return Serve(r);
}

TEST_F(UploadSurfaceViewTest, AtTheDefaultSizeWithTheRailEveryColumnAndStatusIsInSight) {
    test::FakeService svc(&ServeRefusingUploads);
    qputenv("QUILLMARCH_BASE_URL", svc.BaseUrl().toUtf8());
    Session s(*home_ / "upload-1280.db");
    qunsetenv("QUILLMARCH_BASE_URL");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    vm.Publish()->SetApiTokenInput(QStringLiteral("pasted-token"));
    QFuture<void> signIn = vm.Publish()->UseTokenAsync();
    ASSERT_TRUE(test::WaitUntil([&] { return signIn.isFinished() && vm.Publish()->Locations().size() == 1; }));

    // A night at home and one at a farm the account does not know: the farm's row carries a long problem.
    test::TempDir folder;
    test::UploadLight farm;
    farm.Target = "M42";
    farm.Site = "Farm";
    farm.Lat = "-22.5";
    farm.Lon = "17.1";
    farm.Night = "2024-10-06";
    for (int i = 0; i < 6; ++i) {
        test::WriteUploadLight(folder / ("home_" + std::to_string(i) + ".fits"), i);
        test::WriteUploadLight(folder / ("farm_" + std::to_string(i) + ".fits"), i, farm);
    }
    ASSERT_NO_FATAL_FAILURE(Scan(vm, folder.Path(), 12));
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("SessionsRail")->isVisible(); })) << "the rail is shown";
    vm.ShowBatch();
    BatchViewModel* batch = vm.Batch();
    ASSERT_TRUE(test::WaitUntil([&] { return batch->Rows().size() == 2 && Nth(w, "StatusText", 1) != nullptr; }));
    QQuickItem* grid = s.Item("BatchGrid");
    ASSERT_TRUE(test::WaitUntil([&] { return grid->width() > 0; }));
    if (qEnvironmentVariableIsSet("QM_SHOT_DIR")) w->grabWindow().save(qEnvironmentVariable("QM_SHOT_DIR") + "/upload-1280-rail.png");

    // Every header, whole, and each row's status inside the grid as it stands, without scrolling;
    // waited for, as the body row lays the rail out after the scan.
    std::vector<QQuickItem*> headers;
    AllIn(w->contentItem(), QStringLiteral("BatchGridHeaderCell"), headers);
    ASSERT_EQ(headers.size(), 9u);
    QRectF inSight;
    auto allInSight = [&] {
        inSight = SceneBox(grid).intersected(QRectF(0, 0, w->width(), w->height()));
        const QRectF loose = inSight.adjusted(-0.5, -0.5, 0.5, 0.5);
        for (QQuickItem* h : headers)
            if (!loose.contains(SceneBox(h))) return false;
        return loose.contains(SceneBox(Nth(w, "StatusText", 0))) && loose.contains(SceneBox(Nth(w, "StatusText", 1)));
    };
    EXPECT_TRUE(test::WaitUntil(allInSight));
    for (QQuickItem* h : headers) {
        const QRectF box = SceneBox(h);
        EXPECT_TRUE(inSight.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
            << "header " << h->property("index").toInt() << " at " << box.left() << ".." << box.right() << " of " << inSight.right();
    }
    for (int i = 0; i < 2; ++i) {
        QQuickItem* status = Nth(w, "StatusText", i);
        const QRectF box = SceneBox(status);
        EXPECT_TRUE(inSight.contains(box)) << "status " << i << " at " << box.left() << ".." << box.right() << " of " << inSight.right();
        EXPECT_GE(box.width(), 120) << "room to read the status";
        EXPECT_FALSE(status->property("text").toString().isEmpty());
    }
    // A status cut short carries its whole text as a tool tip.
    QQuickItem* problem = Nth(w, "StatusText", 1);
    EXPECT_EQ(problem->property("text").toString().toStdString(), "no matching location - pick or create one");
    if (problem->property("truncated").toBool()) {
        // The pointer comes into the window first, then onto the status.
        QTest::mouseMove(w, Centre(grid, grid->width() / 2, grid->height() - 30));
        QTest::mouseMove(w, Centre(problem, problem->width() / 2, problem->height() / 2));
        QString tip;
        EXPECT_TRUE(test::WaitUntil([&] { return !(tip = ShownToolTip(w)).isEmpty(); }));
        EXPECT_EQ(tip, problem->property("text").toString());
        QTest::mouseMove(w, Centre(grid, grid->width() / 2, grid->height() - 30));
    }

    // Ctrl+A after a click on the grid's empty space below the rows selects every row.
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(grid, grid->width() / 2, grid->height() - 30); },
                             [&] { return grid->hasActiveFocus() || grid->property("activeFocus").toBool(); }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(test::WaitUntil([&] { return batch->SelectedGroupCount() == 2; })) << batch->SelectedGroupCount();
    batch->SetSelection({});

    // A failed upload reads in the error colour, not dimmed like a ready row's note.
    ASSERT_TRUE(s.Click("UploadButton", [&] { return !batch->IsUploading() && batch->Rows()[0]->StatusIsError(); }))
        << batch->Rows()[0]->Status().toStdString();
    QQuickItem* failed = Nth(w, "StatusText", 0);
    EXPECT_EQ(failed->property("text").toString().toStdString(), "Quota exceeded");
    EXPECT_TRUE(Near(failed->property("color").value<QColor>(), QColor("#F85149"), 2)) << failed->property("color").value<QColor>().name().toStdString();
    if (qEnvironmentVariableIsSet("QM_SHOT_DIR")) w->grabWindow().save(qEnvironmentVariable("QM_SHOT_DIR") + "/upload-1280-failed.png");

    vm.ShowReview();
    test::ExpectNoQtMessages();
}

}  // namespace
}  // namespace qm
