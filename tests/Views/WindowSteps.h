#pragma once
// Steps the window tests share beyond the session: laying the window out at a size and scale and
// waiting for it to settle, keeping the pointer out of the way, and an account on a fake service
// with one site and one rig, signed in by a pasted token.
#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include "tests/Views/WindowSession.h"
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

}  // namespace qm::test
