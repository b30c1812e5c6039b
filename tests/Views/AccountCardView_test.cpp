// The account card offscreen over a real main view model, with two fake services on two loopback
// addresses: what the user types into the address box is where a pasted token goes, Enter or not.
// Any QML warning fails.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/sync/FakeService.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

class AccountCardViewTest : public test::WindowTest {};

test::FakeReply Serve(const test::RecordedRequest& r) {
    auto json = [](const QByteArray& body) { return test::FakeReply{200, body, "application/json", {}, false}; };
    if (r.Target == "/api/auth/validate") return json(R"({"username":"ada"})");
    if (r.Target == "/api/v1/list/locations") return json(R"({"success":true,"locations":[{"id":1,"name":"Home","latitude":1,"longitude":2,"altitude":3}]})");
    if (r.Target == "/api/v1/list/equipments") return json(R"({"success":true,"equipments":[]})");
    if (r.Target == "/api/v1/list/projects") return json(R"({"success":true,"projects":[]})");
    return test::FakeReply{404, "", "application/json", {}, false};
}

QString Text(QQuickItem* item) { return item->property("text").toString(); }

TEST_F(AccountCardViewTest, APastedTokenGoesToTheAddressTypedIntoTheBoxEvenWithoutEnter) {
    test::FakeService first(&Serve);
    test::FakeService second(&Serve, QHostAddress(QStringLiteral("127.0.0.2")));
    qputenv("QUILLMARCH_BASE_URL", first.BaseUrl().toUtf8());
    Session s(*home_ / "account.db");
    qunsetenv("QUILLMARCH_BASE_URL");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    vm.ShowBatch();
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("AccountCard")->isVisible(); }));
    ASSERT_EQ(Text(s.Item("BaseUrlBox")), first.BaseUrl());

    auto typeAddress = [&](const QString& address) {
        ASSERT_TRUE(s.Click("BaseUrlBox", [&] { return s.Item("BaseUrlBox")->hasActiveFocus(); }));
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : address) QTest::keyClick(w, c.toLatin1());
        ASSERT_EQ(Text(s.Item("BaseUrlBox")), address);
    };
    ASSERT_TRUE(s.Click("TroubleSigningInButton", [&] { return s.Item("ApiTokenBox")->isVisible(); }));
    ASSERT_TRUE(s.Click("ApiTokenBox", [&] { return s.Item("ApiTokenBox")->hasActiveFocus(); }));
    for (const char c : std::string("pasted-token")) QTest::keyClick(w, c);

    // An edit that is no usable address: the sign-in is refused and the box shows the address in force.
    typeAddress(QStringLiteral("http://example.com"));
    ASSERT_TRUE(s.Click("UseTokenButton", [&] { return Text(s.Item("AccountStatus")).startsWith("Not signed in: "); }))
        << Text(s.Item("AccountStatus")).toStdString();
    EXPECT_EQ(Text(s.Item("AccountStatus")),
              "Not signed in: the service address must start with https:// (plain http only to this computer).");
    EXPECT_EQ(Text(s.Item("BaseUrlBox")), first.BaseUrl());
    EXPECT_FALSE(vm.Publish()->IsSignedIn());

    // Another service's address, typed without Enter: the token is checked there, and only there.
    typeAddress(second.BaseUrl());
    EXPECT_EQ(vm.Publish()->Auth()->BaseUrl(), first.BaseUrl()) << "typing alone applies nothing";
    ASSERT_TRUE(s.Click("UseTokenButton", [&] { return vm.Publish()->IsSignedIn() && vm.Publish()->Locations().size() == 1; }))
        << Text(s.Item("AccountStatus")).toStdString();
    EXPECT_EQ(first.Count(), 0u) << "nothing went to the address shown before";
    ASSERT_EQ(second.Count(), 4u);
    EXPECT_EQ(second.Requests()[0].Target, "/api/auth/validate");
    EXPECT_EQ(second.Requests()[0].Header("Authorization"), "Bearer pasted-token");
    EXPECT_EQ(Text(s.Item("BaseUrlBox")), second.BaseUrl());
    EXPECT_TRUE(s.Item("BaseUrlBox")->property("readOnly").toBool());
    EXPECT_EQ(vm.Publish()->Auth()->BaseUrl(), second.BaseUrl());
    EXPECT_EQ(Text(s.Item("AccountStatus")), "Signed in as ada. 1 locations, 0 equipment sets.");
}

}  // namespace
}  // namespace qm
