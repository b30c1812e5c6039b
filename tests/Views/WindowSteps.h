#pragma once
// Steps the window tests share beyond the session: laying the window out at a size and scale and
// waiting for it to settle, keeping the pointer out of the way, an account on a fake service with
// one site and one rig, signed in by a pasted token, camera frames for the upload rows, every
// overlay shown and hidden, and a grid's header cells.
#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Views/WindowSession.h"
#include "tests/batching/UploadFits.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/FakeService.h"
#include "workflow/MainViewModel.h"

namespace qm::test {

// Waits until nothing is left to lay out.
inline void Settle(QQuickWindow* w) {
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !QQuickTest::qIsPolishScheduled(w);
    }));
}

inline void Resize(Session& s, int width, int height, double scale) {
    s.Vm().SetUiScale(scale);
    s.W()->resize(width, height);
    ASSERT_TRUE(WaitUntil([&] { return s.W()->width() == width && s.W()->height() == height; }));
    Settle(s.W());
}

// The pointer rests outside the window: nothing shows a hover or a tool tip of its own accord.
inline void ParkPointer(QQuickWindow* w) { QTest::mouseMove(w, QPoint(-20, -20)); }

inline FakeReply AccountJson(const QByteArray& body) { return FakeReply{200, body, "application/json", {}, false}; }
inline FakeReply ServeAccount(const RecordedRequest& r) {
    if (r.Target == "/api/auth/validate") return AccountJson(R"({"username":"ada"})");
    if (r.Target == "/api/v1/list/locations")
        return AccountJson(R"({"success":true,"locations":[{"id":1,"name":"Home","latitude":47.5,"longitude":8.5,"altitude":400}]})");
    if (r.Target == "/api/v1/list/equipments")
        return AccountJson(
            R"({"success":true,"equipments":[{"id":10,"telescope":"Refractor 80","camera":"TestCam","focalLength":480,"pixelSize":3.76}]})");
    if (r.Target == "/api/v1/list/projects") return AccountJson(R"({"success":true,"projects":[]})");
    return FakeReply{404, "", "application/json", {}, false};
}

// Signs in with a pasted token and waits for the account's lists.
inline void SignIn(MainViewModel& vm) {
    vm.Publish()->SetApiTokenInput(QStringLiteral("token"));
    vm.Publish()->UseTokenCommand()->execute();
    ASSERT_TRUE(WaitUntil([&] { return vm.Publish()->IsSignedIn() && vm.Publish()->Locations().size() == 1; }, 20000));
}

// Camera frames of the farm, a site the account does not know (a row that asks for a new
// location), and with `home` of the site it knows, in `folder`.
inline void WriteUploadLights(const std::filesystem::path& folder, bool home) {
    std::filesystem::create_directories(folder);
    UploadLight farm;
    farm.Site = "Farm";
    farm.Lat = "-22.5";
    farm.Lon = "17.1";
    for (int i = 0; i < 3; ++i) {
        if (home) WriteUploadLight(folder / ("home_" + std::to_string(i) + ".fits"), i);
        WriteUploadLight(folder / ("farm_" + std::to_string(i) + ".fits"), i, farm);
    }
}

// One modal panel or dialog: its overlay's and card's object names, and how it is shown and
// hidden through the view models.
struct OverlayCase {
    const char* Name;
    const char* Overlay;
    const char* Card;
    std::function<void(bool)> Show;
};
// Every overlay: the move dialog for `moving`, the new-location dialog for the first upload row
// (signed in), the folder picker listing `pickerRoot`, the confirmation asking `message`.
inline std::vector<OverlayCase> EveryOverlay(MainViewModel& vm, std::vector<FrameRowPtr> moving, const std::filesystem::path& pickerRoot,
                                             const QString& message) {
    BatchViewModel* batch = vm.Batch();
    return {
        {"screening", "ScreeningOverlay", "ScreeningCard", [&vm](bool on) { vm.SetIsScreeningVisible(on); }},
        {"save-profile", "SaveProfileOverlay", "SaveProfileCard", [&vm](bool on) { on ? vm.SaveProfile() : vm.CancelSaveProfile(); }},
        {"move", "MoveOverlay", "MoveCard", [&vm, moving](bool on) {
             if (on) vm.OpenMove(moving, QStringLiteral("rejected"));
             else vm.SetIsMoveVisible(false);
         }},
        {"confirm", "ConfirmOverlay", "ConfirmCard", [&vm, message](bool on) {
             if (on) vm.RequestConfirm(QStringLiteral("Forget every stored scan?"), message, [] {}, QStringLiteral("Forget"), true);
             else vm.CancelConfirm();
         }},
        {"new location", "NewLocationOverlay", "NewLocationCard", [batch](bool on) {
             if (on) batch->OpenNewLocation({batch->Rows().front()});
             else batch->CancelNewLocationCommand()->execute();
         }},
        {"folder picker", "FolderPickerOverlay", "FolderPickerCard", [&vm, pickerRoot](bool on) {
             if (on) {
                 vm.FolderPicker()->SetIsVisible(true);
                 vm.FolderPicker()->SetRootAsync(QString::fromStdString(pickerRoot.string()));
             } else {
                 vm.FolderPicker()->Cancel();
             }
         }},
        {"welcome", "WelcomeOverlay", "WelcomeCard", [&vm](bool on) { vm.SetWelcomeVisible(on); }},
    };
}

// The header cell of `column` below a header view.
inline QQuickItem* HeaderCell(QQuickItem* item, int column) {
    const QVariant c = item->property("column");
    if (c.isValid() && c.toInt() == column && item->property("columnSpec").isValid() && item->isVisible() && item->width() > 0)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = HeaderCell(child, column)) return found;
    return nullptr;
}

}  // namespace qm::test
