/*
 * Tests the sign-in logic below the panel: starting a browser attempt, completing it from a
 * callback, the loopback listener, pasted tokens and the check of a stored one. AuthRig joins a
 * QuillmarchAuth to a fake service, a scratch directory, a clock moved by hand and a list in place
 * of the browser. StartBrowserLogin gives a page address holding a state and a callback address; a
 * callback that brings this state back has its one-time token exchanged for an API token, which is
 * then stored. The tests compare the outcome's text with the requests counted at the service, the
 * credential on disk and the log, so a refusal must also leave no trace in the other places.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <regex>

#include "sync/QuillmarchAuth.h"
#include "sync/SyncStore.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

// The arguments are pasted into the JSON as they are, so they must not hold quotes or backslashes.
FakeReply Exchanged(const QByteArray& apiToken = "api-secret-token-0123456789", const QByteArray& user = "ada") {
    return Json(200, R"({"apiToken":")" + apiToken + R"(","userId":7,"username":")" + user + R"("})");
}

// An auth against a fake service, with its files in a scratch folder and the browser replaced.
struct AuthRig : SyncLogDir {
    // The default handler gives the exchange reply to every request, whatever its path. Tests that
    // care about the path look at the recorded requests instead.
    explicit AuthRig(FakeService::Handler handler = [](const RecordedRequest&) { return Exchanged(); })
        : svc(std::move(handler)) {
        http.SetDefaultHeader("Accept", "application/json");
        auth.SetBaseUrl(svc.BaseUrl());
        auth.SetInstallId("0123456789abcdef0123456789abcdef");
        // Credentials go to the scratch directory, so a test neither reads nor overwrites the
        // sign-in of the person running it.
        auth.SetCredentialDirectory(dir.Path().string());
        auth.SetClock(&clock);
        auth.SetUrlOpener([this](const QUrl& url) { opened.push_back(url); });
    }
    static QString StateOf(const QString& url) { return QUrlQuery(QUrl(url)).queryItemValue("state"); }

    FakeService svc;
    // The transport is declared before auth because auth is given a pointer to it and must be
    // destroyed first. Tests that need a quick timeout shorten the 30 seconds.
    HttpTransport http{30s};
    QuillmarchAuth auth{&http};
    FakeClock clock{false};
    std::vector<QUrl> opened;
};

TEST(QuillmarchAuth, TheBrowserPageNamesTheStateAndTheLoopbackCallback) {
    AuthRig rig;
    const auto attempt = rig.auth.StartBrowserLogin();
    EXPECT_TRUE(attempt.Ok);
    EXPECT_EQ(attempt.Message, "Signing in - finish in the browser. This window completes it automatically.");
    ASSERT_TRUE(attempt.Completion);
    const QString state = AuthRig::StateOf(attempt.Url);
    // Sixty-four hex digits stand for 32 bytes.
    EXPECT_TRUE(std::regex_match(state.toStdString(), std::regex("[0-9a-f]{64}")));
    // The callback is percent-encoded so that it remains one query value: %3A is the colon and %2F
    // the slash. The port is matched as digits because it differs from one run to the next.
    EXPECT_TRUE(std::regex_match(attempt.Url.toStdString(),
                                 std::regex(rig.svc.BaseUrl().toStdString() +
                                            "/desktop-auth\\?state=[0-9a-f]{64}&callback=http%3A%2F%2F127\\.0\\.0\\.1%3A\\d+%2Fcallback")))
        << attempt.Url.toStdString();
    // The browser may be opened after StartBrowserLogin has returned, so the test waits for the
    // page before it reads the list.
    ASSERT_TRUE(test::WaitFor([&] { return rig.opened.size() == 1; }));
    EXPECT_EQ(rig.opened[0].toString(QUrl::FullyEncoded), attempt.Url);
    EXPECT_NE(AuthRig::StateOf(rig.auth.StartBrowserLogin().Url), state) << "every attempt has its own state";

    rig.auth.SetBaseUrl("http://svc.example");
    const auto refused = rig.auth.StartBrowserLogin();
    EXPECT_FALSE(refused.Ok) << "no sign-in over plain http to another machine";
    EXPECT_FALSE(refused.Completion);
}

TEST(QuillmarchAuth, ACallbackMustCarryTheStateOfALiveAttempt) {
    struct Case {
        const char* name;
        int starts;                      // attempts started before the callback
        std::chrono::minutes wait;       // time passed after the starts
        // Receives the states of the started attempts, oldest first, and builds the query from
        // them. An empty result leaves the state parameter out altogether, which is a different
        // case from a state with no value.
        std::function<QString(const std::vector<QString>&)> state;  // the callback's state query (or none)
        QString message;
    };
    auto none = [](const std::vector<QString>&) { return QString(); };
    // The limits show in the numbers: after 4 minutes an attempt still counts and after 6 it has
    // expired, and of six attempts the oldest is dropped. The right case uses the older of two, so
    // a newer attempt does not cancel it. One-character-off turns a final 0 into 1 and any other
    // digit into 0, so it differs while keeping its 64 characters.
    const Case cases[] = {
        {"no-attempt-ever", 0, 0min, none, "No sign-in is in progress - press Sign in first."},
        {"state-missing", 1, 0min, none, "The callback carries no sign-in state - callback rejected."},
        {"state-empty", 1, 0min, [](auto&) { return QString("state="); }, "The callback carries no sign-in state - callback rejected."},
        {"expired", 1, 6min, [](auto& s) { return "state=" + s[0]; }, "The sign-in expired - press Sign in again."},
        {"wrong-length", 1, 0min, [](auto& s) { return "state=" + s[0].left(63); }, "Sign-in state mismatch - callback rejected."},
        {"one-character-off", 1, 0min, [](auto& s) { return "state=" + s[0].left(63) + (s[0].endsWith('0') ? "1" : "0"); },
         "Sign-in state mismatch - callback rejected."},
        {"fell-out-of-the-newest-five", 6, 0min, [](auto& s) { return "state=" + s[0]; }, "Sign-in state mismatch - callback rejected."},
        {"right", 2, 4min, [](auto& s) { return "state=" + s[0]; }, "Signed in as ada."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig;
        std::vector<QString> states;
        for (int i = 0; i < c.starts; ++i) states.push_back(AuthRig::StateOf(rig.auth.StartBrowserLogin().Url));
        // The time passes after all the attempts have been started, so they all age by the same
        // amount.
        rig.clock.Advance(c.wait);
        const QString query = c.state(states);
        const auto outcome = Await(rig.auth.CompleteLoginAsync("quillmarch://auth?token=one-time-xyz" +
                                                               (query.isEmpty() ? QString() : "&" + query)));
        EXPECT_EQ(outcome.Message, c.message);
        EXPECT_EQ(outcome.Ok, c.message.startsWith("Signed in"));
        EXPECT_EQ(rig.svc.Count(), outcome.Ok ? 1u : 0u) << "a refused callback is never exchanged";
        EXPECT_EQ(rig.auth.IsSignedIn(), outcome.Ok);
    }
}

TEST(QuillmarchAuth, AChosenAttemptIsUsedOnce) {
    AuthRig rig;
    const QString state = AuthRig::StateOf(rig.auth.StartBrowserLogin().Url);
    const QString url = "quillmarch://auth?token=t&state=" + state;
    EXPECT_TRUE(Await(rig.auth.CompleteLoginAsync(url)).Ok);
    // The first completion used the attempt up. As no other is open, the second is told that
    // nothing is in progress, and not that its state is wrong.
    EXPECT_EQ(Await(rig.auth.CompleteLoginAsync(url)).Message, "No sign-in is in progress - press Sign in first.");
}

TEST(QuillmarchAuth, PastedCallbacksAreTrimmedOfQuotesAndBrackets) {
    const char* wrappers[][2] = {{"", ""}, {"  \"", "\"  "}, {"'", "'"}, {" <", "> "}};
    for (const auto& w : wrappers) {
        AuthRig rig;
        const QString state = AuthRig::StateOf(rig.auth.StartBrowserLogin().Url);
        // The token holds an encoded plus: t%2Bx must reach the service as t+x, not as a blank.
        // Port 1 is not where the listener is, which does not matter, because a pasted address is
        // read for its query and not visited.
        const QString url = QString(w[0]) + "http://127.0.0.1:1/callback?token=t%2Bx&state=" + state + w[1];
        EXPECT_TRUE(Await(rig.auth.CompleteLoginAsync(url)).Ok) << url.toStdString();
        ASSERT_EQ(rig.svc.Count(), 1u);
        EXPECT_EQ(QJsonDocument::fromJson(rig.svc.Requests()[0].Body).object().value("token").toString(), "t+x");
    }
    // No attempt is started on this rig, yet none of the three answers says so. The text is
    // examined first, and the state is looked up after that.
    AuthRig rig;
    EXPECT_EQ(Await(rig.auth.CompleteLoginAsync("  ")).Message, "Paste the callback URL first.");
    EXPECT_EQ(Await(rig.auth.CompleteLoginAsync("just words")).Message, "That does not look like a valid callback URL.");
    EXPECT_EQ(Await(rig.auth.CompleteLoginAsync("quillmarch://auth?state=abc")).Message, "The callback URL has no token.");
}

TEST(QuillmarchAuth, TheExchangeSendsItsRecordAndReadsTheReply) {
    struct Case {
        const char* name;
        FakeReply reply;
        SignInOutcome outcome;
    };
    // Success depends on the API token and not on the status alone: a 200 with an empty token
    // fails. A missing name is filled in. The error text of a JSON reply is shown after the
    // status, while an HTML body is left out.
    const Case cases[] = {
        {"accepted", Exchanged(), {true, "Signed in as ada."}},
        {"no-username", Json(200, R"({"apiToken":"abc"})"), {true, "Signed in as Quillmarch user."}},
        {"empty-api-token", Json(200, R"({"apiToken":"","username":"ada"})"),
         {false, "Sign-in failed: the server returned no API token."}},
        {"400-with-error", Json(400, R"({"error":"token used"})"),
         {false, "Sign-in failed: the server returned 400 Bad Request - token used"}},
        {"500-html", FakeReply{500, "<html>oops</html>", "text/html", {}, false},
         {false, "Sign-in failed: the server returned 500 Internal Server Error."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig([&](const RecordedRequest&) { return c.reply; });
        const QString state = AuthRig::StateOf(rig.auth.StartBrowserLogin().Url);
        // The link says x where other tests say auth; the token and the state are read all the
        // same.
        EXPECT_EQ(Await(rig.auth.CompleteLoginAsync("quillmarch://x?token=one&state=" + state)), c.outcome);
        ASSERT_EQ(rig.svc.Count(), 1u);
        const RecordedRequest& r = rig.svc.Requests()[0];
        EXPECT_EQ(r.Method, "POST");
        EXPECT_EQ(r.Target, "/api/auth/exchange");
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        const QJsonObject body = QJsonDocument::fromJson(r.Body).object();
        EXPECT_EQ(body.value("token").toString(), "one");
        EXPECT_TRUE(body.value("deviceName").toString().startsWith("Quillmarch app on "));
        EXPECT_EQ(body.value("installId").toString(), "0123456789abcdef0123456789abcdef");
        // A credential is written on success and not otherwise, so a failed exchange leaves the
        // directory without one.
        EXPECT_EQ(CredentialStore::Load(rig.dir.Path().string()).has_value(), c.outcome.Ok);
        EXPECT_NE(rig.Log().find("token exchange: " + std::to_string(c.reply.Status)), std::string::npos);
    }
}

TEST(QuillmarchAuth, TheExchangeGoesToTheServiceTheAttemptWasStartedAgainst) {
    AuthRig rig;
    // This service would grant the exchange if it were asked, so its count of zero shows that the
    // request was held back rather than refused.
    FakeService other([](const RecordedRequest&) { return Exchanged("other-token"); });
    const QString state = AuthRig::StateOf(rig.auth.StartBrowserLogin().Url);
    rig.auth.SetBaseUrl(other.BaseUrl());  // edited while the browser was open
    const SignInOutcome outcome = Await(rig.auth.CompleteLoginAsync("quillmarch://x?token=one&state=" + state));
    EXPECT_EQ(outcome.Message, "Sign-in failed: the service address was changed while signing in - sign in again.");
    EXPECT_EQ(other.Count(), 0u) << "the one-time token never goes to an address edited since";
    EXPECT_EQ(rig.svc.Count(), 0u) << "nor is the account signed in at an address no longer shown";
    EXPECT_EQ(rig.auth.BaseUrl(), other.BaseUrl());
    EXPECT_FALSE(rig.auth.IsSignedIn());
    EXPECT_FALSE(CredentialStore::Load(rig.dir.Path().string()));

    // Changed while the exchange itself is on the wire: the answer is not used either.
    AuthRig late;
    const QString lateState = AuthRig::StateOf(late.auth.StartBrowserLogin().Url);
    // The exchange has already left for the first service when the address changes, as the count
    // of one below shows. The address must therefore be compared again when the answer arrives,
    // and an answer for the old one is dropped.
    auto pending = late.auth.CompleteLoginAsync("quillmarch://x?token=one&state=" + lateState);
    late.auth.SetBaseUrl(other.BaseUrl());
    EXPECT_FALSE(Await(pending).Ok);
    EXPECT_EQ(late.svc.Count(), 1u);
    EXPECT_FALSE(late.auth.IsSignedIn());
    EXPECT_EQ(late.auth.BaseUrl(), other.BaseUrl());
    EXPECT_FALSE(CredentialStore::Load(late.dir.Path().string()));
}


TEST(QuillmarchAuth, TheLoopbackListenerServesEachConnectionOnItsOwnAndRepliesAfterTheExchange) {
    struct Case {
        const char* name;
        FakeReply exchange;
        QByteArray page;  // heading shown to the browser
        bool ok;
    };
    const Case cases[] = {
        {"accepted", Exchanged(), "Signed in. You can close this tab and go back to the app.", true},
        {"refused-by-the-service", Json(500, R"({"message":"down"})"),
         "Sign-in failed: the server returned 500 Internal Server Error - down", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig([&](const RecordedRequest&) { return c.exchange; });
        const auto attempt = rig.auth.StartBrowserLogin();
        const QUrl callback(QUrlQuery(QUrl(attempt.Url)).queryItemValue("callback", QUrl::FullyDecoded));
        const QString state = AuthRig::StateOf(attempt.Url);

        // A browser's pre-connect that never sends anything must not hold up the callback.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
        ASSERT_TRUE(idle.waitForConnected(5000));

        QTcpSocket icon;
        icon.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
        // Browsers ask for an icon on their own. The request gets a waiting page and must not use
        // the attempt up, because the real callback follows on a later connection.
        icon.write("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(ReadUntilClosed(icon).contains("<h1>Waiting for the sign-in to come back\xE2\x80\xA6</h1>"));

        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
        browser.write("GET /callback?token=one-time&state=" + state.toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray page;
        // Stops at the first bytes of the page so that the count below is taken at that moment. If
        // the listener answered before the exchange, the service could still stand at zero.
        test::WaitFor([&] {
            page += browser.readAll();
            return !page.isEmpty();
        });
        EXPECT_EQ(rig.svc.Count(), 1u) << "the browser is answered only after the exchange";
        page += ReadUntilClosed(browser);
        // The page is sent with status 200 even when the sign-in failed; the heading is what tells
        // the two apart.
        EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
        EXPECT_TRUE(page.contains("<h1>" + c.page + "</h1>")) << page.constData();
        // The attempt's own result has to agree with the page, since the app learns of the outcome
        // from it.
        EXPECT_EQ(Await(*attempt.Completion).Ok, c.ok);
        EXPECT_EQ(rig.auth.IsSignedIn(), c.ok);
    }
}

TEST(QuillmarchAuth, TheLoopbackLogNamesThePathAndParametersNeverTheirValues) {
    // The listener reads the query as a form does, names decoded; the log must judge it the same way.
    const QByteArray secret = "SECRET-ONE-TIME-XYZ";
    struct Case {
        const char* name;
        QByteArray tokenName, stateName;
    };
    // The escapes spell the same names: %65 is e and %61 is a, so tok%65n reads as token and
    // st%61te as state. Hex digits may be in either case.
    const Case cases[] = {
        {"plain", "token", "state"},
        {"one-letter-encoded", "tok%65n", "st%61te"},
        {"every-letter-encoded", "%74%6F%6B%65%6E", "%73%74%61%74%65"},
        {"lower-case-escapes", "%74%6f%6b%65%6e", "state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig;
        const auto attempt = rig.auth.StartBrowserLogin();
        const QUrl callback(QUrlQuery(QUrl(attempt.Url)).queryItemValue("callback", QUrl::FullyDecoded));
        const QByteArray state = AuthRig::StateOf(attempt.Url).toLatin1();
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
        browser.write("GET /callback?" + c.tokenName + "=" + secret + "&" + c.stateName + "=" + state + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ReadUntilClosed(browser);
        ASSERT_TRUE(Await(*attempt.Completion).Ok);
        ASSERT_EQ(rig.svc.Count(), 1u);
        EXPECT_TRUE(rig.svc.Requests()[0].Body.contains("\"" + secret + "\"")) << "the decoded name is the token's";
        const std::string log = rig.Log();
        // The names are logged decoded, so the line is the same for all four spellings. Checking
        // the exact line also shows that the request was logged at all before its values are
        // looked for.
        EXPECT_NE(log.find("  loopback request: /callback (parameters: token, state)\n"), std::string::npos) << log;
        EXPECT_EQ(log.find(secret.toStdString()), std::string::npos) << log;
        EXPECT_EQ(log.find(state.toStdString()), std::string::npos) << log;
    }
}

TEST(QuillmarchAuth, AnIdleLoopbackConnectionIsDroppedAfterItsReadLimit) {
    AuthRig rig;
    // Only the first limit is made short. The silent connection is dropped after 300 ms, while the
    // attempt as a whole stays open far longer than this test runs.
    rig.auth.SetLoopbackLimits(300ms, 60s);
    const auto attempt = rig.auth.StartBrowserLogin();
    const QUrl callback(QUrlQuery(QUrl(attempt.Url)).queryItemValue("callback", QUrl::FullyDecoded));
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
    ASSERT_TRUE(idle.waitForConnected(5000));
    EXPECT_TRUE(test::WaitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(attempt.Completion->isFinished()) << "the listener keeps waiting for the real callback";
}

TEST(QuillmarchAuth, ThePastedTokenTakesTheValidatedAccountsName) {
    struct Case {
        const char* name;
        FakeReply validate;
        SignInOutcome outcome;
    };
    // Any status other than 200 here refuses the token, even a 304. The large reply is one byte
    // over the limit, so it tests the boundary itself, and its 200 does not help it.
    const Case cases[] = {
        {"named-account", Json(200, R"({"valid":true,"username":"neo"})"), {true, "Signed in as neo."}},
        {"no-name-in-the-reply", FakeReply{200, "", "", {}, false}, {true, "Signed in as Quillmarch user."}},
        {"rejected", Json(403, ""), {false, "The server rejected the token (403 Forbidden)."}},
        // A status is told by its number and reason phrase, or by its number once when it has none.
        {"not-modified", FakeReply{304, "", "", {}, false}, {false, "The server rejected the token (304 Not Modified)."}},
        {"a-code-without-a-name", Json(999, "{}"), {false, "The server rejected the token (999)."}},
        // Sign-in replies are small: a long one is not read, whatever it says.
        {"reply-too-large", Json(200, QByteArray(QuillmarchAuth::MaxReplyBytes + 1, ' ')),
         {false, "The reply from BASE was not read: it is larger than 256 KB."}},
        {"too-slow", FakeReply{200, "", "", {}, true}, {false, "No answer from BASE in time - the request timed out."}},
    };
    // The case is copied, not referenced, because its message is edited: BASE stands for the
    // service's address, whose port is known only once the rig runs.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig([&](const RecordedRequest&) { return c.validate; });
        // The too-slow case waits for this timeout, so it is cut to one second.
        rig.http.SetTimeout(1s);
        c.outcome.Message.replace("BASE", rig.svc.BaseUrl());
        // An earlier sign-in is in place before the new token is tried. A refused token must leave
        // it as it was, which the name and token below confirm.
        CredentialStore::Save("old-token", "previous user", rig.svc.BaseUrl().toStdString(), rig.dir.Path().string());
        rig.auth.Load();
        EXPECT_EQ(Await(rig.auth.UseApiTokenAsync("  new-token \n")), c.outcome);
        ASSERT_EQ(rig.svc.Count(), 1u);
        EXPECT_EQ(rig.svc.Requests()[0].Target, "/api/auth/validate");
        EXPECT_EQ(rig.svc.Requests()[0].Header("Authorization"), "Bearer new-token");
        // Takes the name out of the message: \"Signed in as \" has 13 characters, so mid(13)
        // leaves \"neo.\" and chopped(1) drops the full stop.
        EXPECT_EQ(rig.auth.Username(), c.outcome.Ok ? c.outcome.Message.mid(13).chopped(1) : QString("previous user"));
        EXPECT_EQ(rig.auth.Token(), c.outcome.Ok ? "new-token" : "old-token");
    }
    // Line breaks at the ends are trimmed, as with new-token above. One inside the token is
    // refused, because it would end the header and begin another.
    AuthRig rig;
    EXPECT_EQ(Await(rig.auth.UseApiTokenAsync(" ")).Message, "Paste an API token first.");
    // A token that cannot go into a header is refused as such, and nothing is sent.
    for (const char* broken : {"abc\ndef", "abc\r\nX-Evil: 1"})
        EXPECT_EQ(Await(rig.auth.UseApiTokenAsync(broken)), (SignInOutcome{false, "The API token was refused: it holds a line break."}));
    EXPECT_EQ(rig.svc.Count(), 0u);
}

TEST(QuillmarchAuth, ValidationForgetsTheTokenOnlyOnA401) {
    struct Case {
        const char* name;
        int status;  // 0: the service is unreachable
        bool valid, kept;
    };
    // Only a 401 says that the token itself is no longer good. A 403 or a service that cannot be
    // reached fails the validation but keeps the sign-in for a later try.
    const Case cases[] = {{"ok", 200, true, true}, {"forbidden", 403, false, true}, {"unauthorized", 401, false, false},
                         {"unreachable", 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig([&](const RecordedRequest&) { return Json(c.status, "{}"); });
        QString base = rig.svc.BaseUrl();
        if (c.status == 0) {
            // Listening on port 0 makes the system pick a free port. The server is closed at the
            // end of this block, so the address is a real one with nobody behind it.
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost, 0);
            base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }
        CredentialStore::Save("tok", "ada", base.toStdString(), rig.dir.Path().string());
        // The address is set before Load, because a stored sign-in counts for the service it was
        // saved with.
        rig.auth.SetBaseUrl(base);
        rig.auth.Load();
        EXPECT_EQ(Await(rig.auth.ValidateAsync()), c.valid);
        EXPECT_EQ(rig.auth.IsSignedIn(), c.kept);
        EXPECT_EQ(CredentialStore::Load(rig.dir.Path().string()).has_value(), c.kept);
    }
}

TEST(QuillmarchAuth, AnExchangeReplyThatDoesNotReadIsToldPlainlyAndLoggedInDetail) {
    // The string in this reply is never closed, so the parser fails although the status is 200.
    // The user gets a plain sentence, and the parser's own words go to the log.
    AuthRig rig([](const RecordedRequest&) { return Json(200, R"({"apiToken": "abc)"); });
    const QString state = AuthRig::StateOf(rig.auth.StartBrowserLogin().Url);
    const SignInOutcome outcome = Await(rig.auth.CompleteLoginAsync("quillmarch://auth?token=one&state=" + state));
    EXPECT_EQ(outcome.Message, "Sign-in failed: the service's reply could not be read.");
    EXPECT_NE(rig.Log().find("token exchange threw JsonError: [json.exception.parse_error"), std::string::npos) << rig.Log();
    EXPECT_FALSE(rig.auth.IsSignedIn());
}

TEST(QuillmarchAuth, AFullSignInLeavesNoSecretInTheLog) {
    AuthRig rig([](const RecordedRequest&) {
        // Only apiToken and username are needed to sign in. The other fields are there because the
        // log must hide secrets under many names, not just the one that is used.
        return Json(200, R"({"apiToken":"api-secret-token-0123456789","username":"ada","refresh_token":"refresh-secret-99",)"
                         R"("refreshToken":"refresh-secret-98","idToken":"id-secret-97","sessionToken":"session-secret-96",)"
                         R"("jwt":"jwt-secret-95","clientSecret":"client-secret-94"})");
    });
    const auto attempt = rig.auth.StartBrowserLogin();
    const QString state = AuthRig::StateOf(attempt.Url);
    EXPECT_TRUE(Await(rig.auth.CompleteLoginAsync("quillmarch://auth?token=one-time-secret-42&state=" + state)).Ok);
    const std::string log = rig.Log();
    // Checked first so that the searches below mean something: an empty log would hold no secrets
    // either. The state is in the list too, since it is what ties a callback to its attempt.
    EXPECT_NE(log.find("signed in as ada"), std::string::npos) << log;
    for (const QString& secret : {QString("api-secret-token-0123456789"), QString("refresh-secret-99"),
                                  QString("refresh-secret-98"), QString("id-secret-97"), QString("session-secret-96"),
                                  QString("jwt-secret-95"), QString("client-secret-94"), QString("one-time-secret-42"), state})
        EXPECT_EQ(log.find(secret.toStdString()), std::string::npos) << secret.toStdString() << "\n" << log;
}

}  // namespace
}  // namespace qm
