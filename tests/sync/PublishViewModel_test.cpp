/*
 * Runs the account panel's view model against fake HTTP services on loopback addresses and checks
 * the texts it shows, what it saves and logs, and which requests go out. Account answers the
 * requests, and PanelRig ties it to a service, a scratch directory, a clock and a view model. A
 * sign-in begins from a stored token, a pasted token or a browser callback; a callback is matched
 * by its state and its one-time token exchanged, then the account is validated and the lists are
 * loaded. That work finishes on the Qt event loop, so a test has to Await or WaitFor before it
 * checks the results. The callback router is shared by the whole process and is reset around each
 * rig.
 */
#include <gtest/gtest.h>

#include <QJSEngine>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <thread>

#include "shell/SingleInstance.h"
#include "sync/AuthCallbackRouter.h"
#include "sync/PublishViewModel.h"
#include "sync/SyncStore.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/SecretForms.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

// A service with two locations, one equipment record and one project; each list can be made to fail.
struct Account {
    // Each number is the HTTP status its list answers with. 200 serves the canned records; any
    // other value is sent back as the status together with an error body, so Account{200, 200,
    // 503} fails the project list alone.
    int locations = 200, equipments = 200, projects = 200;
    FakeReply operator()(const RecordedRequest& r) const {
        // The exchange and the validation succeed whatever token is sent, and both name ada. A
        // test that wants a token refused has to replace the service's handler.
        if (r.Target == "/api/auth/exchange") return Json(200, R"({"apiToken":"api-token-from-exchange","username":"ada"})");
        if (r.Target == "/api/auth/validate") return Json(200, R"({"username":"ada"})");
        if (r.Target == "/api/v1/list/locations")
            return locations != 200 ? Json(locations, R"({"error":"locations down"})")
                                    : Json(200, R"({"success":true,"locations":[{"id":1,"name":"Hill","latitude":1,"longitude":2,"altitude":3},{"id":2,"name":"Dale","latitude":1,"longitude":2,"altitude":3}]})");
        if (r.Target == "/api/v1/list/equipments")
            return equipments != 200 ? Json(equipments, R"({"error":"equipment down"})")
                                     : Json(200, R"({"success":true,"equipments":[{"id":5,"name":"Rig"}]})");
        if (r.Target == "/api/v1/list/projects")
            return projects != 200 ? Json(projects, R"({"error":"projects down"})")
                                   : Json(200, R"({"success":true,"projects":[{"id":8,"name":"M31"}]})");
        return Json(404, "");
    }
};

// One panel with everything it talks to. The constructor leaves it ready to use, and a stored
// token makes it start signed in; the lists arrive later, once the event loop runs.
struct PanelRig : SyncLogDir {
    // The handler reads the account member afresh for each request rather than copying it, so a
    // test can assign a new Account in mid-run and the next request is answered by it.
    explicit PanelRig(bool storedToken = false, ServiceClock* clockOverride = nullptr) : svc([this](const RecordedRequest& r) { return account(r); }) {
        test::SyncTestApp();
        AuthCallbackRouter::ResetForTests();
        // This has to come before the view model is built, because the constructor picks the
        // stored sign-in up. It is saved under the fake service's own address, since a token
        // stored for another address does not sign in.
        if (storedToken) CredentialStore::Save("stored-token", "ada", svc.BaseUrl().toStdString(), dir.Path().string());
        PublishViewModel::Options o;
        o.SettingsDirectory = dir.Path().string();
        o.BaseUrlOverride = svc.BaseUrl().toStdString();
        // The pages are collected here instead of being opened, so no real browser starts. A test
        // plays the browser itself, with a socket or a pasted callback.
        o.OpenUrl = [this](const QUrl& u) { opened.push_back(u); };
        o.ActivateWindow = [this] { ++activations; };
        // A test that moves time by hand passes its own clock. The options hold a bare pointer, so
        // that clock must be declared before the rig and outlive it.
        o.Clock = clockOverride ? clockOverride : &clock;
        vm = std::make_unique<PublishViewModel>(o, nullptr);
    }
    ~PanelRig() {
        // The panel goes first, while the service, the clock and the members its callbacks write
        // to still exist. The router is reset after that, so the next test starts without anything
        // this panel left registered.
        vm.reset();
        AuthCallbackRouter::ResetForTests();
    }
    // Takes the state out of the page address the panel is showing. That address is cleared when a
    // sign-in completes, so a test has to read the state before it finishes the attempt.
    QString StateOfLastPage() const { return QUrlQuery(QUrl(vm->SignInUrl())).queryItemValue("state"); }
    std::vector<std::int64_t> LocationIds() const {
        std::vector<std::int64_t> ids;
        for (const auto& l : vm->Locations()) ids.push_back(l.Id);
        return ids;
    }

    // The order of these members matters. The service's handler reads account, so account is built
    // before svc and destroyed after it; vm comes last because its options point at the clock and
    // write to opened and activations.
    Account account;
    FakeService svc;
    FakeClock clock;
    std::vector<QUrl> opened;
    int activations = 0;
    std::unique_ptr<PublishViewModel> vm;
};

TEST(PublishViewModel, AStoredTokenIsValidatedAndTheListsLoadedAtStart) {
    PanelRig rig(true);
    // No event loop has run yet, so this text comes from the stored name alone. The counts are
    // added when the lists arrive, which is why the tests wait for the word \"locations\" as the
    // sign that loading is over.
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed in as ada.");
    EXPECT_TRUE(rig.vm->IsSignedIn());
    ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); }));
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed in as ada. 2 locations, 1 equipment sets.");
    EXPECT_EQ(rig.vm->LocationsModel()->rowCount(), 2);
    EXPECT_EQ(rig.vm->ProjectsModel()->data(rig.vm->ProjectsModel()->index(0), AccountListModel::NameRole), "M31");
    EXPECT_NE(rig.Log().find("lists loaded: 2 locations, 1 equipment, 1 projects\n"), std::string::npos) << rig.Log();
    // The token is checked before any list is asked for, so validation has to be the first request
    // the service sees.
    EXPECT_EQ(rig.svc.Requests()[0].Target, "/api/auth/validate");
}

TEST(PublishViewModel, AnUnreadableSettingsFileIsReportedOnceAndLeftAlone) {
    SyncLogDir logDir;
    const test::TempDir& dir = logDir.dir;
    // A directory with something in it stands where the settings file belongs, so it can neither
    // be read as a file nor be overwritten by one. The entry inside it lets the test see later
    // that nothing was removed.
    std::filesystem::create_directories(dir / "sync.json" / "kept");
    PublishViewModel::Options o;
    o.SettingsDirectory = dir.Path().string();
    o.BaseUrlOverride = std::nullopt;
    PublishViewModel vm(o, nullptr);
    EXPECT_TRUE(vm.SettingsNotice().startsWith("Sync settings cannot be saved: "));
    EXPECT_EQ(vm.AccountStatus(), "Not signed in. " + vm.SettingsNotice());
    // Setting the labels would normally write the settings file, which cannot work here. The log
    // is still expected to hold a single line at the end, so the failure is not reported a second
    // time by this edit.
    vm.SetLabels("m31");
    EXPECT_EQ(vm.Labels(), "m31") << "the edit lives on in memory";
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sync.json" / "kept"));
    const std::string log = test::ReadFile(dir / "signin.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(PublishViewModel, AStoredTokenForAnotherServiceDoesNotSignIn) {
    SyncLogDir logDir;
    const test::TempDir& dir = logDir.dir;
    FakeService svc(Account{});
    // The stored token belongs to another address than the one the panel is started with. The
    // panel must then start signed out and name the address the token is for, so that the user can
    // go back to it.
    CredentialStore::Save("stored-token", "ada", "https://other.example", dir.Path().string());
    PublishViewModel::Options o;
    o.SettingsDirectory = dir.Path().string();
    o.BaseUrlOverride = svc.BaseUrl().toStdString();
    PublishViewModel vm(o, nullptr);
    EXPECT_FALSE(vm.IsSignedIn());
    EXPECT_EQ(vm.AccountStatus(), "Not signed in to " + svc.BaseUrl() +
                                      ": the saved sign-in is for https://other.example. Sign in here, or change the "
                                      "address back to use it.");
    EXPECT_EQ(vm.Auth()->BaseUrl(), svc.BaseUrl()) << "requests go to the address the panel shows";
    // The client refuses the call before it reaches the network. The count of zero below covers
    // the start as well: the stored token was not even sent to this service for validation.
    EXPECT_EQ(Await(vm.Client()->GetLocationsAsync()).Error, QString("Not signed in to Quillmarch."));
    EXPECT_EQ(svc.Count(), 0u);
}

TEST(PublishViewModel, AFailedListKeepsWhatWasLoadedAndEveryErrorIsShown) {
    // The three numbers are the statuses for the second load. The status is compared as a whole,
    // while logTail is the text that must end a line in the log.
    struct Case {
        const char* name;
        int locations, equipments, projects;
        QString status;
        QString logTail;
    };
    // Failed locations replace the counts with the error, whereas a failed project list on its own
    // keeps the counts and adds a sentence: 200, 200, 503 still shows 2 locations and 1 equipment
    // set. When all three fail, the errors are joined with semicolons in the order locations,
    // equipment, projects.
    const Case cases[] = {
        {"locations-fail", 500, 200, 200,
         "Signed in as ada, but the lists failed: The server returned 500 Internal Server Error: {\"error\":\"locations down\"}",
         " - error: The server returned 500 Internal Server Error: {\"error\":\"locations down\"}"},
        {"only-projects-fail", 200, 200, 503,
         "Signed in as ada. 2 locations, 1 equipment sets. The project list failed: The server returned 503 Service Unavailable: {\"error\":\"projects down\"}",
         " - projects: The server returned 503 Service Unavailable: {\"error\":\"projects down\"}"},
        {"all-fail", 502, 502, 502,
         "Signed in as ada, but the lists failed: The server returned 502 Bad Gateway: {\"error\":\"locations down\"}; "
         "The server returned 502 Bad Gateway: {\"error\":\"equipment down\"}; projects: The server returned 502 Bad Gateway: {\"error\":\"projects down\"}",
         " - projects: The server returned 502 Bad Gateway: {\"error\":\"projects down\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig rig(true);
        ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); }));
        // The first load has to succeed before the statuses are swapped, otherwise there would be
        // no earlier lists to keep. The spy is made after that load, so it counts the second one
        // alone.
        rig.account = Account{c.locations, c.equipments, c.projects};
        QSignalSpy changed(rig.vm.get(), &PublishViewModel::ListsChanged);
        Await(rig.vm->LoadListsAsync());
        EXPECT_EQ(rig.vm->AccountStatus(), c.status);
        EXPECT_EQ(rig.LocationIds(), (std::vector<std::int64_t>{1, 2})) << "a failed load keeps the earlier list";
        EXPECT_EQ(rig.vm->Equipments().size(), 1u);
        EXPECT_EQ(rig.vm->Projects().size(), 1u);
        // One load gives one signal, however many of its lists failed, so a listener refreshes
        // once per load and not once per list.
        EXPECT_EQ(changed.count(), 1);
        const std::string log = rig.Log();
        EXPECT_NE(log.find(c.logTail.toStdString() + "\n"), std::string::npos) << log;
    }
}

TEST(PublishViewModel, ABaseUrlEditAppliesWhenCommittedAndTheTokenStaysWithItsService) {
    PanelRig rig(true);
    ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); }));
    FakeService other(Account{});
    QSignalSpy signedIn(rig.vm.get(), &PublishViewModel::isSignedInChanged);

    // Typing does nothing until the edit is committed.
    rig.vm->SetBaseUrl("http://127.0.0.1:1");
    EXPECT_EQ(rig.vm->Auth()->BaseUrl(), rig.svc.BaseUrl());
    EXPECT_TRUE(rig.vm->IsSignedIn());

    // Three ways to be refused: plain http to another machine, a scheme that is not http at all,
    // and text that is no address. The field goes back to the address in force each time, so every
    // round starts from the same state.
    for (const char* bad : {"http://svc.example", "ftp://127.0.0.1", "not a url"}) {
        rig.vm->SetBaseUrl(bad);
        EXPECT_FALSE(rig.vm->CommitBaseUrl()) << bad;
        EXPECT_EQ(rig.vm->BaseUrl(), rig.svc.BaseUrl()) << "the field springs back";
        EXPECT_TRUE(rig.vm->IsSignedIn());
    }

    rig.vm->SetBaseUrl(other.BaseUrl());
    ASSERT_TRUE(rig.vm->CommitBaseUrl());
    EXPECT_FALSE(rig.vm->IsSignedIn()) << "a token issued by one service is not used with another";
    EXPECT_EQ(rig.vm->AccountStatus(), "Not signed in to " + other.BaseUrl() + ": the saved sign-in is for " +
                                           rig.svc.BaseUrl() + ". Sign in here, or change the address back to use it.");
    EXPECT_TRUE(rig.vm->Locations().empty());
    // The spy was set up before the refused edits, so a count of one shows that they did not
    // flicker the sign-in state. The one change comes from moving to the other service.
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(Await(rig.vm->Client()->GetLocationsAsync()).Error, QString("Not signed in to Quillmarch."));
    EXPECT_EQ(other.Count(), 0u);
    // A second store over the same directory reads what is really on disk. Loading it with no
    // override keeps the address the rig was started with out of the comparison.
    SyncSettingsStore saved(rig.dir.Path().string());
    saved.Load(std::nullopt);
    EXPECT_EQ(saved.Saved().BaseUrl, other.BaseUrl().toStdString()) << "a committed edit is saved";

    // The added slash must not make this a different service. The stored sign-in was kept while
    // the panel pointed elsewhere, so it applies again here, and the lists emptied above are
    // loaded anew without being asked for.
    rig.vm->SetBaseUrl(rig.svc.BaseUrl() + "/");
    ASSERT_TRUE(rig.vm->CommitBaseUrl());
    EXPECT_TRUE(rig.vm->IsSignedIn()) << "back at the service that issued it";
    ASSERT_TRUE(test::WaitFor([&] { return rig.vm->Locations().size() == 2; }));
}

// Two services on two loopback addresses: a sign-in with an edit still in the address box goes to
// the edited address or nowhere, never with the new credential to the address shown before.
TEST(PublishViewModel, EverySignInGoesToTheAddressTheBoxShows) {
    // The first two routes begin after the address was edited and should end at the new one. The
    // last two begin before the edit: a callback pasted by hand is refused, and one arriving at
    // the listener by itself completes at the old address.
    enum class Route { PastedToken, Browser, PastedCallbackOfAnEarlierStart, LoopbackWhileEditing };
    for (Route route : {Route::PastedToken, Route::Browser, Route::PastedCallbackOfAnEarlierStart, Route::LoopbackWhileEditing}) {
        SCOPED_TRACE(static_cast<int>(route));
        PanelRig rig;
        // A second loopback address gives the two services different hosts as well as different
        // ports. Plain http is still accepted, because the address belongs to this computer.
        FakeService second(Account{}, QHostAddress(QStringLiteral("127.0.0.2")));
        const QString first = rig.svc.BaseUrl();
        QString callback, state;
        if (route == Route::PastedCallbackOfAnEarlierStart || route == Route::LoopbackWhileEditing) {
            rig.vm->SignIn();  // begun at the first address
            state = rig.StateOfLastPage();
            // The callback address is itself percent-encoded inside the page's query. It has to be
            // fully decoded before QUrl can read the port from it.
            callback = QUrlQuery(QUrl(rig.vm->SignInUrl())).queryItemValue("callback", QUrl::FullyDecoded);
        }
        rig.vm->SetBaseUrl(second.BaseUrl());  // typed, Enter not pressed

        QTcpSocket browser;
        switch (route) {
        case Route::PastedToken:
            // UseTokenAsync is expected to apply the typed address before it sends the token.
            // Otherwise the token would go to the address that is no longer in the box.
            rig.vm->SetApiTokenInput("pasted-token");
            Await(rig.vm->UseTokenAsync());
            break;
        case Route::Browser: {
            rig.vm->SignIn();
            // Pressing Sign in applies the pending edit first, so the page already belongs to the
            // second service. The state is read after this press, since each attempt has its own.
            EXPECT_TRUE(rig.vm->SignInUrl().startsWith(second.BaseUrl() + "/desktop-auth?state=")) << rig.vm->SignInUrl().toStdString();
            rig.vm->SetCallbackUrl("quillmarch://auth?token=one-time&state=" + rig.StateOfLastPage());
            Await(rig.vm->CompleteSignInAsync());
            break;
        }
        case Route::PastedCallbackOfAnEarlierStart:
            // This state belongs to an attempt begun at the first address while the box shows the
            // second. Exchanging the token at either one would be wrong, so the user is told to
            // start again.
            rig.vm->SetCallbackUrl("quillmarch://auth?token=one-time&state=" + state);
            Await(rig.vm->CompleteSignInAsync());
            break;
        case Route::LoopbackWhileEditing:
            // The browser comes back without the user pressing anything.
            browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(callback).port()));
            // The request is written while the socket is still connecting. Qt holds the bytes and
            // sends them once the event loop runs in the WaitFor below.
            browser.write("GET /callback?token=one-time&state=" + state.toLatin1() + " HTTP/1.1\r\n\r\n");
            break;
        }
        if (route == Route::LoopbackWhileEditing) {
            ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); })) << rig.vm->AccountStatus().toStdString();
            EXPECT_EQ(rig.vm->BaseUrl(), first) << "signed in where it began; the edit that was never applied is dropped";
            EXPECT_EQ(rig.vm->Auth()->BaseUrl(), first);
            EXPECT_EQ(second.Count(), 0u);
            continue;
        }
        // The refusal still applies the edit: box and auth both hold the second address
        // afterwards, so pressing Sign in is all that is left to do. The pasted callback is
        // cleared because its attempt is of no more use.
        if (route == Route::PastedCallbackOfAnEarlierStart) {
            EXPECT_FALSE(rig.vm->IsSignedIn());
            EXPECT_EQ(rig.vm->AccountStatus(), "The service address is now " + second.BaseUrl() + ": press Sign in to sign in there.");
            EXPECT_TRUE(rig.vm->CallbackUrl().isEmpty());
            EXPECT_EQ(rig.svc.Count(), 0u) << "the one-time token went nowhere";
            EXPECT_EQ(second.Count(), 0u);
            EXPECT_EQ(rig.vm->BaseUrl(), second.BaseUrl());
            EXPECT_EQ(rig.vm->Auth()->BaseUrl(), second.BaseUrl());
            continue;
        }
        ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); })) << rig.vm->AccountStatus().toStdString();
        EXPECT_TRUE(rig.vm->IsSignedIn());
        EXPECT_EQ(rig.svc.Count(), 0u) << "nothing reaches the address that was shown before";
        std::vector<QByteArray> targets;
        for (const auto& r : second.Requests()) targets.push_back(r.Target);
        // The list is exact and in order, so an extra or repeated request fails the test as well.
        // A pasted token makes these four requests; the browser route puts the exchange in front
        // and makes five.
        std::vector<QByteArray> expected{"/api/auth/validate", "/api/v1/list/locations", "/api/v1/list/equipments", "/api/v1/list/projects"};
        if (route == Route::Browser) expected.insert(expected.begin(), "/api/auth/exchange");
        EXPECT_EQ(targets, expected);
        EXPECT_EQ(rig.vm->BaseUrl(), second.BaseUrl());
        EXPECT_EQ(rig.vm->Auth()->BaseUrl(), second.BaseUrl());
        EXPECT_EQ(CredentialStore::Load(rig.dir.Path().string())->BaseUrl, second.BaseUrl().toStdString());
        SyncSettingsStore saved(rig.dir.Path().string());
        saved.Load(std::nullopt);
        EXPECT_EQ(saved.Saved().BaseUrl, second.BaseUrl().toStdString()) << "the address signed in to is the one saved";
    }
}

TEST(PublishViewModel, AnAddressChangedWhileATokenIsCheckedDoesNotSignIn) {
    PanelRig rig;
    FakeService second(Account{}, QHostAddress(QStringLiteral("127.0.0.2")));
    rig.vm->SetApiTokenInput("pasted-token");
    // Nothing is awaited here, so the address changes while the check is still pending. The fake
    // service accepts any token, which leaves the changed address as the one reason to refuse.
    auto pending = rig.vm->UseTokenAsync();
    rig.vm->SetBaseUrl(second.BaseUrl());
    ASSERT_TRUE(rig.vm->CommitBaseUrl());
    Await(pending);
    EXPECT_FALSE(rig.vm->IsSignedIn());
    EXPECT_EQ(rig.vm->AccountStatus(), "Sign-in failed: the service address was changed while signing in - sign in again.");
    EXPECT_EQ(rig.vm->Auth()->BaseUrl(), second.BaseUrl());
    EXPECT_EQ(second.Count(), 0u);
    EXPECT_FALSE(CredentialStore::Load(rig.dir.Path().string()));
}

TEST(PublishViewModel, AnEditThatIsNotAnAddressRefusesTheSignInUntilAGoodOneIsCommitted) {
    PanelRig rig;
    FakeService second(Account{}, QHostAddress(QStringLiteral("127.0.0.2")));
    const QString refused = "Not signed in: the service address must start with https:// (plain http only to this computer).";
    struct Case {
        const char* name;
        std::function<void()> signIn;
    };
    // The token and the state in these cases are made up, yet the expected text is about the
    // address. That fixes the order of the checks: the address is judged before the token or the
    // callback is looked at.
    const Case cases[] = {
        {"browser", [&] { rig.vm->SignIn(); }},
        {"pasted-token", [&] { rig.vm->SetApiTokenInput("pasted"); Await(rig.vm->UseTokenAsync()); }},
        {"pasted-callback", [&] { rig.vm->SetCallbackUrl("quillmarch://auth?token=t&state=s"); Await(rig.vm->CompleteSignInAsync()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad text has to be typed again for each case, because the refusal before it put the
        // address in force back into the box.
        rig.vm->SetBaseUrl("http://example.com");
        c.signIn();
        EXPECT_EQ(rig.vm->AccountStatus(), refused);
        EXPECT_EQ(rig.vm->BaseUrl(), rig.svc.BaseUrl()) << "the box springs back to the address in force";
        EXPECT_TRUE(rig.vm->SignInUrl().isEmpty());
        EXPECT_TRUE(rig.opened.empty());
    }
    EXPECT_EQ(rig.svc.Count(), 0u);

    rig.vm->SetBaseUrl(second.BaseUrl());
    ASSERT_TRUE(rig.vm->CommitBaseUrl());
    EXPECT_EQ(rig.vm->AccountStatus(), "Not signed in.") << "the refusal no longer holds";
}

TEST(PublishViewModel, AnInsecureAddressInForceSaysWhyNothingWasSent) {
    SyncLogDir logDir;
    PublishViewModel::Options o;
    o.SettingsDirectory = logDir.dir.Path().string();
    // An address given as an override is in force from the start without passing through
    // CommitBaseUrl. The rule about https must therefore also hold at the moment a request would
    // be made.
    o.BaseUrlOverride = "http://example.com";
    PublishViewModel vm(o, nullptr);
    vm.SetApiTokenInput("pasted");
    Await(vm.UseTokenAsync());
    EXPECT_EQ(vm.AccountStatus(), "The service address must start with https:// (plain http only to this computer): http://example.com");
    EXPECT_FALSE(vm.AccountStatus().contains("Could not reach")) << "no request was made";
}

TEST(PublishViewModel, ASettingsFileResetToItsDefaultsIsTold) {
    SyncLogDir logDir;
    // The comma before the closing brace makes this invalid JSON. Nothing is rescued from the
    // file, not even the address a person could still read in it; the whole file is set aside and
    // the defaults are used.
    test::WriteFile(logDir.dir / "sync.json", "{\"BaseUrl\": \"https://mine.example\",}");
    PublishViewModel::Options o;
    o.SettingsDirectory = logDir.dir.Path().string();
    o.BaseUrlOverride = std::nullopt;
    PublishViewModel vm(o, nullptr);
    const std::string path = (logDir.dir / "sync.json").string();
    EXPECT_EQ(vm.SettingsNotice().toStdString(), "\"" + path + "\" could not be read, so the sync settings were reset to their "
                                                 "defaults; the old file was kept as \"" + path + ".unreadable\".");
    EXPECT_EQ(vm.AccountStatus(), "Not signed in. " + vm.SettingsNotice());
    EXPECT_NE(logDir.Log().find("could not be read, so the sync settings were reset"), std::string::npos);
}

TEST(PublishViewModel, ListTextsHideParserWordsAndSecretsAndFollowCreatedRecords) {
    PanelRig rig(true);
    ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); }));

    // Records created on the upload surface join the counts on the account line.
    rig.vm->AddLocation(Location{3, "Farm", std::nullopt, 1, 2, 3});
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed in as ada. 3 locations, 1 equipment sets.");
    // Despite its name this is an equipment record and not a second panel.
    Equipment rig2;
    rig2.Id = 6;
    rig2.Name = "Refractor";
    rig.vm->AddEquipment(rig2);
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed in as ada. 3 locations, 2 equipment sets.");

    // Three kinds of reply in one load: a location list cut off in the middle under status 200, an
    // error body with a token field in it, and an ordinary equipment list from the account.
    rig.svc.SetHandler([&](const RecordedRequest& r) {
        if (r.Target == "/api/v1/list/locations") return Json(200, "{\"locations\": [oops");
        if (r.Target == "/api/v1/list/projects") return Json(500, R"({"error":"db down","token":"LEAKY"})");
        return rig.account(r);
    });
    Await(rig.vm->LoadListsAsync());
    // The window says plainly that the reply could not be read and leaves the parser's message
    // out. The value LEAKY has five letters, so it is shown as <5 chars>.
    EXPECT_EQ(rig.vm->AccountStatus(),
              "Signed in as ada, but the lists failed: Could not read the location list: the service's reply could not be read.; "
              "projects: The server returned 500 Internal Server Error: {\"error\":\"db down\",\"token\":\"<5 chars>\"}");
    const std::string log = rig.Log();
    EXPECT_EQ(log.find("LEAKY"), std::string::npos) << log;
    // The counts show both rules at work. The failed location list keeps the earlier three,
    // including the one added by hand, while the equipment list did load and replaced its two
    // records with the one the service knows.
    EXPECT_NE(log.find("lists loaded: 3 locations, 1 equipment, 1 projects - error: Could not read the location list: "
                       "the service's reply could not be read. - projects: The server returned 500 Internal Server Error: "
                       "{\"error\":\"db down\",\"token\":\"<5 chars>\"}\n"),
              std::string::npos)
        << log;
    // What the parser said is kept in the log together with the path, since the window's text
    // alone would not tell a maintainer what was wrong with the reply.
    EXPECT_NE(log.find("/api/v1/list/locations: the reply could not be read: [json.exception.parse_error"), std::string::npos) << log;

    // Said since: a record created now leaves the account line alone.
    rig.vm->SignOut();
    rig.vm->AddLocation(Location{4, "Dune", std::nullopt, 1, 2, 3});
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed out.");
}

TEST(PublishViewModel, LabelsAreSaved) {
    PanelRig rig;
    // Unlike the address, the labels need no commit: they are on disk as soon as they are set.
    rig.vm->SetLabels("m31, widefield");
    SyncSettingsStore saved(rig.dir.Path().string());
    saved.Load(std::nullopt);
    EXPECT_EQ(saved.Saved().Labels, "m31, widefield");
    EXPECT_EQ(saved.Saved().BaseUrl, DefaultBaseUrl()) << "the run's override is not saved";
}

TEST(PublishViewModel, TheManualBoxAppearsOnlyWhenTheBrowserStalls) {
    FakeClock manual(false);
    PanelRig rig(false, &manual);
    rig.vm->SignIn();
    EXPECT_FALSE(rig.vm->SignInUrl().isEmpty());
    manual.Advance(10s);
    rig.vm->SignIn();  // a second press times the watch from here
    // The presses come at 0 and 10 seconds. Now it is 25, which is 15 after the second press, and
    // the box must stay hidden; ten seconds later, 25 after that press, it must show. A watch left
    // over from the first press would have had its 25 seconds already.
    manual.Advance(15s);
    EXPECT_FALSE(rig.vm->IsManualSignInVisible()) << "the first press's watch was cancelled";
    manual.Advance(10s);
    EXPECT_TRUE(rig.vm->IsManualSignInVisible());
    EXPECT_EQ(rig.vm->AccountStatus(),
              "The browser has not come back yet. If it showed you a link to copy, paste it below - or use an API token.");

    // A sign-in that completes in time settles the panel and the watch never fires.
    PanelRig quick(false, &manual);
    quick.vm->SignIn();
    quick.vm->SetCallbackUrl("quillmarch://auth?token=one&state=" + quick.StateOfLastPage());
    // The result is not awaited, so the wait below has to run the event loop until the exchange
    // has come back and the panel is signed in.
    quick.vm->CompleteSignInAsync();
    ASSERT_TRUE(test::WaitFor([&] { return quick.vm->IsSignedIn(); }));
    EXPECT_TRUE(quick.vm->SignInUrl().isEmpty());
    // Thirty seconds is longer than the 25 that brought the box up on the first panel, so a watch
    // that had not been cancelled would show itself here.
    manual.Advance(30s);
    EXPECT_FALSE(quick.vm->IsManualSignInVisible());
}

TEST(PublishViewModel, BrowserSignInCompletesThroughEachRoute) {
    enum class Route { Loopback, SchemeThroughASecondInstance, PastedUrl };
    for (Route route : {Route::Loopback, Route::SchemeThroughASecondInstance, Route::PastedUrl}) {
        SCOPED_TRACE(static_cast<int>(route));
        PanelRig rig;
        QSignalSpy signedInEvents(rig.vm.get(), &PublishViewModel::SignedIn);
        rig.vm->SignIn();
        const QString state = rig.StateOfLastPage();
        const QUrl callback(QUrlQuery(QUrl(rig.vm->SignInUrl())).queryItemValue("callback", QUrl::FullyDecoded));
        QTcpSocket idle;  // an extra connection that never speaks
        idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
        // Waiting for the connection puts the silent socket ahead of the real callback. A listener
        // that served its connections one after another would then be stuck on it.
        ASSERT_TRUE(idle.waitForConnected(5000));

        std::unique_ptr<SingleInstance> first;
        QTcpSocket browser;
        switch (route) {
        case Route::Loopback:
            browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
            browser.write("GET /callback?token=one-time&state=" + state.toLatin1() + " HTTP/1.1\r\n\r\n");
            break;
        case Route::SchemeThroughASecondInstance: {
            const std::string socket = (rig.dir / "s").string();
            // The first instance passes each line it receives to the router, which hands it on to
            // the panel. The lock and the socket lie in the rig's own directory, so no other
            // running instance is involved.
            first = std::make_unique<SingleInstance>([](const std::string& line) { AuthCallbackRouter::Dispatch(line); },
                                                     (rig.dir / "lock").string(), socket);
            ASSERT_TRUE(first->Start());
            // Stands in for the second process that the system would start for the link; here it
            // runs inside the test and sends its line over the same socket.
            SingleInstance::Forward(("quillmarch://auth?token=one-time&state=" + state).toStdString(), socket);
            break;
        }
        case Route::PastedUrl:
            // The listener's own address is pasted by hand, with the blanks and angle brackets
            // that copied text often carries. It goes in through the command, as a click on the
            // button would.
            rig.vm->SetCallbackUrl(" <" + callback.toString() + "?token=one-time&state=" + state + "> ");
            rig.vm->CompleteSignInCommand()->execute();
            break;
        }
        ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().contains("locations"); })) << rig.vm->AccountStatus().toStdString();
        EXPECT_EQ(rig.vm->AccountStatus(), "Signed in as ada. 2 locations, 1 equipment sets.");
        EXPECT_TRUE(rig.vm->IsSignedIn());
        EXPECT_FALSE(rig.vm->IsManualSignInVisible());
        EXPECT_TRUE(rig.vm->SignInUrl().isEmpty());
        // Only the browser and scheme roads announce the sign-in and raise the window.
        const int announced = route == Route::PastedUrl ? 0 : 1;
        EXPECT_EQ(signedInEvents.count(), announced);
        EXPECT_EQ(rig.activations, announced);
        EXPECT_TRUE(rig.vm->CallbackUrl().isEmpty());
        EXPECT_EQ(rig.Log().find("api-token-from-exchange"), std::string::npos);
        EXPECT_EQ(rig.Log().find("one-time"), std::string::npos);
        if (first) first->Dispose();
    }
}

TEST(PublishViewModel, AFailedSignInShowsOneSafeTextInTheWindowTheBrowserAndTheLog) {
    // The exchange is answered with a secret in a body of any form, or redirected elsewhere with
    // one in the address: the window, the browser's page and the log show none of it, and the
    // window and the page show the same words.
    const std::uint64_t seed = test::RedactionSeed(20261220);
    test::SecretForms forms(seed);
    for (int i = 0; i < 40; ++i) {
        const test::SecretForms::Body body = forms.Next();
        std::vector<std::string> secrets = body.Secrets;
        FakeReply reply{i % 3 == 0 ? 500 : 400, QByteArray::fromStdString(body.Text), body.ContentType, {}, false};
        // Every fourth reply, 3, 7, 11 and so on up to 39, becomes a redirect instead. (i / 4) % 4
        // walks through the four address shapes: reply 3 takes the first, 7 the second, 15 the
        // last, and 19 the first again.
        if (i % 4 == 3) {
            const std::string s = forms.Secret(secrets);
            const std::string locations[] = {"x:?token=" + s, "https://elsewhere.example/cb?sig=" + s, "https://ada:" + s + "@elsewhere.example/",
                                             "/" + s};
            reply = FakeReply{302, {}, {}, {{"Location", QByteArray::fromStdString(locations[(i / 4) % 4])}}, false};
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", reply " + std::to_string(i) + ":\n" + body.Text);
        PanelRig rig;
        // Only the exchange gets the prepared reply. The handler refers to it without copying, so
        // reply is declared before the rig and outlives the service.
        rig.svc.SetHandler([&](const RecordedRequest& r) { return r.Target == "/api/auth/exchange" ? reply : rig.account(r); });
        rig.vm->SignIn();
        const QString state = rig.StateOfLastPage();
        const QUrl callback(QUrlQuery(QUrl(rig.vm->SignInUrl())).queryItemValue("callback", QUrl::FullyDecoded));
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
        browser.write("GET /callback?token=one-time&state=" + state.toLatin1() + " HTTP/1.1\r\n\r\n");
        const QByteArray page = ReadUntilClosed(browser);
        ASSERT_TRUE(test::WaitFor([&] { return rig.vm->AccountStatus().startsWith("Sign-in failed"); }))
            << rig.vm->AccountStatus().toStdString();
        const QString shown = rig.vm->AccountStatus();
        // The page carries the window's text escaped for HTML, because an error text may hold
        // quotes or angle brackets. Comparing it with the unescaped text would fail on those.
        EXPECT_TRUE(page.contains("<h1>" + shown.toHtmlEscaped().toUtf8() + "</h1>")) << page.constData() << "\n" << shown.toStdString();
        const std::string log = rig.Log();
        for (const std::string& secret : secrets) {
            EXPECT_EQ(test::Piece(shown.toStdString(), secret), "") << shown.toStdString();
            EXPECT_EQ(test::Piece(page.toStdString(), secret), "") << page.constData();
            EXPECT_EQ(test::Piece(log, secret), "") << log;
        }
    }
}

TEST(PublishViewModel, APastedTokenAndSignOut) {
    PanelRig rig;
    rig.vm->SetApiTokenInput("  pasted-token ");
    Await(rig.vm->UseTokenAsync());
    EXPECT_TRUE(rig.vm->ApiTokenInput().isEmpty());
    // No further wait is needed: UseTokenAsync finishes after the lists have loaded, so the counts
    // are already in the text.
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed in as ada. 2 locations, 1 equipment sets.");

    QSignalSpy changed(rig.vm.get(), &PublishViewModel::ListsChanged);
    rig.vm->SignOut();
    EXPECT_EQ(rig.vm->AccountStatus(), "Signed out.");
    EXPECT_TRUE(rig.vm->Locations().empty());
    EXPECT_EQ(rig.vm->LocationsModel()->rowCount(), 0);
    // Signing out empties all the lists but announces it once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(CredentialStore::Load(rig.dir.Path().string()));

    PanelRig refused(false);
    refused.vm->SetApiTokenInput("bad");
    refused.svc.SetHandler([](const RecordedRequest&) { return Json(401, ""); });
    Await(refused.vm->UseTokenAsync());
    EXPECT_EQ(refused.vm->AccountStatus(), "The server rejected the token (401 Unauthorized).");
    EXPECT_EQ(refused.vm->ApiTokenInput(), "bad") << "a failed token stays in the box";
}

TEST(PublishViewModel, ARejectedStoredTokenSaysSo) {
    PanelRig again(true);
    again.svc.SetHandler([](const RecordedRequest&) { return Json(401, ""); });
    // The panel began signed in from the stored token, and this call makes the service judge that
    // token again. The text differs from the one for a pasted token, because here an earlier
    // sign-in has ended.
    Await(again.vm->ValidateAndLoadAsync());
    EXPECT_FALSE(again.vm->IsSignedIn());
    EXPECT_EQ(again.vm->AccountStatus(), "The server no longer accepts the stored sign-in - sign in again.");
}

TEST(PublishViewModel, CallbacksFromManyThreadsAreEachCompletedOnTheUiThread) {
    PanelRig rig;
    rig.vm->SignIn();
    const QString state = rig.StateOfLastPage();
    // Eight threads with 25 callbacks each make 200, and the wait below looks for exactly that
    // many, so neither a lost nor a doubled callback passes.
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                AuthCallbackRouter::Dispatch("quillmarch://auth?token=t" + std::to_string(t) + "&state=wrong" + std::to_string(i));
        });
    // The UI thread is blocked here and runs no events. Dispatch must therefore queue its callback
    // and return; if it waited for the UI thread, this join would never end.
    for (auto& th : threads) th.join();
    auto received = [&] {
        const std::string log = rig.Log();
        std::size_t n = 0;
        for (auto at = log.find("callback received: "); at != std::string::npos; at = log.find("callback received: ", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(test::WaitFor([&] { return received() == kThreads * kEach; })) << received();
    EXPECT_EQ(rig.svc.Count(), 0u) << "no wrong state is ever exchanged";
    EXPECT_EQ(rig.vm->AccountStatus(), "Sign-in state mismatch - callback rejected.");
    // The live attempt is untouched and still completes.
    AuthCallbackRouter::Dispatch(("quillmarch://auth?token=one&state=" + state).toStdString());
    EXPECT_TRUE(test::WaitFor([&] { return rig.vm->IsSignedIn(); }));
}

TEST(PublishViewModel, TheLayoutCanReachEveryBoundMember) {
    PanelRig rig(true);
    ASSERT_TRUE(test::WaitFor([&] { return rig.vm->Locations().size() == 2; }));
    QJSEngine engine;
    // An object without a parent that is handed to the engine would otherwise belong to its
    // garbage collector. The rig's unique_ptr owns this one, and it must not be deleted twice.
    QJSEngine::setObjectOwnership(rig.vm.get(), QJSEngine::CppOwnership);
    engine.globalObject().setProperty("panel", engine.newQObject(rig.vm.get()));
    // The script's result is its last expression, the joined array. A missing command makes the
    // script throw, and a name that is not bound reads as undefined instead of the value expected.
    const QJSValue v = engine.evaluate(R"(
        panel.toggleManualSignInCommand.execute();
        [panel.accountStatus, panel.signInButtonText, panel.baseUrl, panel.labels, panel.callbackUrl, panel.apiTokenInput,
         panel.signInUrl, panel.settingsNotice, panel.isSignedIn, panel.canSignIn, panel.canSignOut,
         panel.isManualSignInVisible, panel.locations.count + panel.equipments.count + panel.projects.count,
         panel.signInCommand.canExecute && panel.signOutCommand.canExecute && panel.completeSignInCommand.canExecute
             && panel.useTokenCommand.canExecute && panel.commitBaseUrlCommand.canExecute].join("|")
    )");
    ASSERT_FALSE(v.isError()) << v.toString().toStdString();
    // The five empty fields are the labels, callback, token input, page address and notice. Then
    // come signed in, cannot sign in, can sign out, and the manual box, which is visible because
    // the script toggled it. The 4 is 2 locations, 1 equipment and 1 project.
    EXPECT_EQ(v.toString(), "Signed in as ada. 2 locations, 1 equipment sets.|Re-sign in|" + rig.svc.BaseUrl() +
                                "||||||true|false|true|true|4|true");
}

}  // namespace
}  // namespace qm
