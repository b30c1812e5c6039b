/*
 * Gets an API token for the web service in two ways, from a browser sign-in or from a pasted
 * token, and holds it together with the address that issued it. A browser sign-in records a
 * pending attempt under a random state; its callback returns through a local listener or as a URL
 * handed in. Both routes meet in MatchAttempt, which uses the attempt up, and then in
 * ExchangeAsync, which trades the one-time token for an API token. Credentials are saved to the
 * store before the copy in memory changes, and Changed is emitted before the waiting future gets
 * its outcome.
 */
#include "sync/QuillmarchAuth.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

#include "sync/Promises.h"
#include "sync/ReplyText.h"
#include "sync/SyncJson.h"
#include "sync/SyncStore.h"

namespace qm {
namespace {

using promises::Fulfil;
using promises::Ready;

const QString kStarted = QStringLiteral("Signing in - finish in the browser. This window completes it automatically.");
const QString kLoopbackSignedIn = QStringLiteral("Signed in. You can close this tab and go back to the app.");
const QString kWaiting = QStringLiteral("Waiting for the sign-in to come back\u2026");
const QString kTimedOut = QStringLiteral("The sign-in timed out - press Sign in again.");
// MatchAttempt chooses between this text, kExpired, kNoState and kMismatch when a callback fits no
// live attempt.
const QString kNoAttempt = QStringLiteral("No sign-in is in progress - press Sign in first.");
const QString kExpired = QStringLiteral("The sign-in expired - press Sign in again.");
const QString kMismatch = QStringLiteral("Sign-in state mismatch - callback rejected.");
const QString kNoState = QStringLiteral("The callback carries no sign-in state - callback rejected.");
const QString kAddressChanged =
    QStringLiteral("Sign-in failed: the service address was changed while signing in - sign in again.");
// Starts in lower case because it is shown after "Sign-in failed: ".
const QString kExchangeUnreadable = QStringLiteral("the service's reply could not be read.");
// Upper bound on what is buffered from one loopback connection; a request line still unfinished at
// this size is parsed as far as it goes.
constexpr qsizetype kMaxRequestBytes = 8192;


void Log(const QString& message) { SyncLog::Write(message.toStdString()); }

// A query name or value as the form encoding gives it ("+" is a blank, then percent-decoded).
QString FormDecoded(const QString& part) {
    // The plus signs must be replaced before percent-decoding: "a%2Bb+c" becomes "a+b c", while
    // the other order would turn the escaped plus into a blank as well.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8().replace('+', ' ')));
}

// A request target as the log holds it: the path and the names of its parameters, decoded as the
// query is read, never their values.
QString LoggedTarget(const QString& target) {
    // "/callback?token=abc&state=xyz" is logged as "/callback (parameters: token, state)", so the
    // one-time token stays out of the log. A target without "?" is returned as it is.
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    if (q < 0) return target;
    QStringList names;
    for (const QString& pair : target.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts))
        names << FormDecoded(pair.left(pair.indexOf(QLatin1Char('=')) < 0 ? pair.size() : pair.indexOf(QLatin1Char('='))));
    return target.left(q) + QStringLiteral(" (parameters: ") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// application/x-www-form-urlencoded value of `name` ("+" is a blank); none when absent.
std::optional<QString> FormValue(const QString& query, const QString& name) {
    // The first matching name wins when a parameter is repeated. Splitting comes before decoding,
    // so an escaped "%26" inside a value does not end it.
    for (const QString& pair : query.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (FormDecoded(eq < 0 ? pair : pair.left(eq)) != name) continue;
        // A name without "=" counts as present with an empty value, unlike an absent one, which
        // gives nullopt. The callers here fold both into an empty string with value_or.
        if (eq < 0) return QString();
        return FormDecoded(pair.mid(eq + 1));
    }
    return std::nullopt;
}

QString InsecureMessage(const QString& baseUrl) {
    return QStringLiteral("The service address must start with https:// (plain http only to this computer): ") +
           AddressText(baseUrl);
}

QByteArray ResponsePage(const QString& message) {
    // The text is escaped because a failed exchange can put the service's own words on this page.
    // It is encoded to UTF-8 before the header is built, since Content-Length counts bytes: the
    // ellipsis in kWaiting is one character but three bytes.
    const QByteArray body =
        (QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quillmarch</title></head>\n"
                        "<body style=\"font-family: sans-serif; text-align: center; padding: 60px;\">\n<h1>") +
         message.toHtmlEscaped() + QStringLiteral("</h1>\n</body></html>"))
            .toUtf8();
    // Refusals and waiting notices also go out with status 200; the outcome is told by the text
    // alone.
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    head += QByteArray::number(body.size());
    head += "\r\nConnection: close\r\n\r\n";
    return head + body;
}

// Writes the page and closes the connection once the bytes are out.
void Respond(QTcpSocket* socket, const QString& message) {
    if (!socket) return;
    socket->write(ResponsePage(message));
    // disconnectFromHost lets pending writes finish first, where abort would drop them. The
    // disconnected signal that follows deletes the socket, as connected in WaitForLoopback.
    socket->disconnectFromHost();
}

}  // namespace

QString TrimmedBaseUrl(const QString& url) {
    QString s = url;
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

// Starts signed out at the default address; a stored credential is taken up only when Load is
// called.
QuillmarchAuth::QuillmarchAuth(HttpTransport* http, QObject* parent)
    : QObject(parent), http_(http), baseUrl_(QString::fromStdString(DefaultBaseUrl())) {}

QuillmarchAuth::~QuillmarchAuth() = default;

// Governs the expiry of attempts only. The loopback limits run on QTimer, so a substituted clock
// does not move them.
QDateTime QuillmarchAuth::UtcNow() const {
    return clock_ ? clock_->UtcNow() : QDateTime::currentDateTimeUtc();
}

// Worked out on each call from the held token and the two addresses. Moving to another address
// therefore signs the user out without losing the token, and moving back signs them in again.
QString QuillmarchAuth::Token() const {
    if (token_.isEmpty()) return {};
    // The token belongs to the service that issued it.
    if (TrimmedBaseUrl(tokenBaseUrl_) != TrimmedBaseUrl(baseUrl_)) return {};
    return token_;
}

void QuillmarchAuth::SetBaseUrl(const QString& url) {
    if (baseUrl_ == url) return;
    const bool before = IsSignedIn();
    baseUrl_ = url;
    if (before != IsSignedIn()) emit Changed();
}

QUrl QuillmarchAuth::Endpoint(const QString& baseUrl, const QString& path) const {
    // StrictMode makes a malformed address an invalid URL instead of having QUrl repair it into
    // something else.
    return QUrl(TrimmedBaseUrl(baseUrl) + path, QUrl::StrictMode);
}

// Changes memory only. Callers do the saving or deleting and emit Changed themselves, and the
// three values are set together so that a token is not paired with another service's address.
void QuillmarchAuth::SetCredential(const QString& token, const QString& username, const QString& baseUrl) {
    token_ = token;
    username_ = username;
    tokenBaseUrl_ = baseUrl;
}

void QuillmarchAuth::Load() {
    const auto stored = CredentialStore::Load(credentialDir_);
    if (!stored) return;
    // The token stays with the service that issued it: when that is not the address in force,
    // it is held but not used (signed out until the user signs in again or returns to it).
    const QString base = QString::fromStdString(stored->BaseUrl);
    // A stored address that is empty or blank is replaced by the current one; otherwise Token
    // would compare against nothing and hold the credential back.
    SetCredential(QString::fromStdString(stored->ApiToken), QString::fromStdString(stored->Username),
                  base.trimmed().isEmpty() ? baseUrl_ : base);
    emit Changed();
}

void QuillmarchAuth::SignOut() {
    SetCredential({}, {}, {});
    CredentialStore::Delete(credentialDir_);
    // Emitted last, so that listeners find the credential gone from both memory and the store.
    emit Changed();
}

QString QuillmarchAuth::GenerateState() {
    // Eight 32-bit words are 32 random bytes, which become 64 hex digits. The system generator is
    // used because the state must not be guessable: it is what ties a callback to its attempt.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex()).toLower();
}

bool QuillmarchAuth::FixedTimeEquals(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    // Differences are gathered over the whole length instead of stopping at the first one, so the
    // time taken does not tell how many leading characters were right. Only a difference in length
    // returns early.
    unsigned diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i) diff |= static_cast<unsigned>(static_cast<unsigned char>(x[i]) ^ static_cast<unsigned char>(y[i]));
    return diff == 0;
}

void QuillmarchAuth::ClearAttempts() {
    std::lock_guard lock(attemptsMutex_);
    // Listeners already open are not closed by this. A callback that reaches one while the list is
    // empty is answered with kNoAttempt.
    attempts_.clear();
}

int QuillmarchAuth::PendingAttempts() const {
    std::lock_guard lock(attemptsMutex_);
    // Can include attempts that have expired, since those are dropped only when the next browser
    // sign-in starts.
    return static_cast<int>(attempts_.size());
}

QuillmarchAuth::LoginAttempt QuillmarchAuth::StartBrowserLogin() {
    // Checked before anything is recorded, so a refused start leaves earlier pending attempts as
    // they were.
    if (!HttpTransport::IsSecureOrLoopback(QUrl(TrimmedBaseUrl(baseUrl_)))) {
        Log(QStringLiteral("sign-in refused: insecure service address ") + baseUrl_);
        return LoginAttempt{false, InsecureMessage(baseUrl_), {}, std::nullopt};
    }
    const QString state = GenerateState();
    const QDateTime now = UtcNow();
    int pending = 0;
    {
        std::lock_guard lock(attemptsMutex_);
        // Expired attempts go first, then the oldest live ones: with five pending, a sixth is
        // appended and the one at the front is removed. An attempt whose expiry equals the present
        // moment still counts as live, here and in MatchAttempt.
        std::erase_if(attempts_, [&](const Attempt& a) { return a.Expiry < now; });
        attempts_.push_back(Attempt{state, now.addSecs(AttemptLifetime.count()), baseUrl_});
        while (attempts_.size() > static_cast<std::size_t>(MaxAttempts)) attempts_.erase(attempts_.begin());
        pending = static_cast<int>(attempts_.size());
    }

    auto* server = new QTcpServer(this);
    server->setMaxPendingConnections(1024);
    QString callback;
    // Port 0 lets the system pick a free port, which is read back for the callback address.
    // Listening on the loopback address only keeps the listener out of reach of other machines.
    if (server->listen(QHostAddress::LocalHost, 0)) {
        callback = QStringLiteral("http://127.0.0.1:") + QString::number(server->serverPort()) + QStringLiteral("/callback");
    } else {
        Log(QStringLiteral("loopback listener could not be opened (") + server->errorString() +
            QStringLiteral("); falling back to the quillmarch:// route only"));
        // The sign-in carries on without a listener: the callback parameter is left out,
        // Completion stays empty, and only CompleteLoginAsync can finish the attempt.
        delete server;
        server = nullptr;
    }
    QString url = TrimmedBaseUrl(baseUrl_) + QStringLiteral("/desktop-auth?state=") + EscapeDataString(state);
    // The callback address is itself a value inside this query, so it is escaped like the state.
    if (!callback.isEmpty()) url += QStringLiteral("&callback=") + EscapeDataString(callback);

    LoginAttempt attempt{true, kStarted, url, std::nullopt};
    // The listener's handlers are connected before the browser is opened, so a quick callback
    // finds them ready.
    if (server) attempt.Completion = WaitForLoopback(server);
    Log(QStringLiteral("sign-in started against ") + baseUrl_ + QStringLiteral(", loopback=") +
        (callback.isEmpty() ? QStringLiteral("none") : callback) + QStringLiteral(" (") + QString::number(pending) +
        QStringLiteral(" attempt(s) pending)"));
    // The caller does not wait for the browser; a failure to start it is not ours to report.
    const QUrl target(url);
    UrlOpener opener = opener_;
    // Opening is put off to the next turn of the event loop, so the caller has its LoginAttempt
    // first. The opener and the URL are captured by value because this function has returned by
    // then.
    QTimer::singleShot(0, this, [opener, target] {
        if (opener) opener(target);
        else QDesktopServices::openUrl(target);
    });
    return attempt;
}

QuillmarchAuth::Match QuillmarchAuth::MatchAttempt(const QString& state) {
    const QDateTime now = UtcNow();
    Match m;
    // These two flags tell an empty list from one that holds only expired attempts. Expired
    // entries are skipped and not erased here, so that a late callback is told kExpired and not
    // kNoAttempt.
    bool hadAny = false;
    bool anyLive = false;
    {
        std::lock_guard lock(attemptsMutex_);
        hadAny = !attempts_.empty();
        for (const Attempt& a : attempts_) {
            if (a.Expiry < now) continue;
            anyLive = true;
            // A callback must name its attempt: matching a missing state to the newest one would
            // let any page sign the user into another account.
            if (!m.Chosen && !state.isEmpty() && FixedTimeEquals(a.State, state)) m.Chosen = a;
        }
        // An attempt works once: it is removed under the same lock that found it, so a repeated
        // callback cannot start a second exchange. Chosen is a copy and stays valid after the
        // erase. If the exchange then fails, the user has to start a new sign-in.
        if (m.Chosen) std::erase_if(attempts_, [&](const Attempt& a) { return a.State == m.Chosen->State; });
    }
    // The order matters, as each test assumes the ones before it failed: a callback without a
    // state, arriving when nothing is pending, gets kNoAttempt and not kNoState.
    if (!hadAny) m.Refusal = kNoAttempt;
    else if (!anyLive) m.Refusal = kExpired;
    else if (state.isEmpty()) m.Refusal = kNoState;
    else if (!m.Chosen) m.Refusal = kMismatch;
    return m;
}

// Logs the refusal and builds the outcome but completes no future, so the loopback listener can
// turn one request away and keep waiting.
SignInOutcome QuillmarchAuth::Refuse(const QString& message) {
    Log(QStringLiteral("callback refused: ") + message);
    return SignInOutcome{false, message};
}

QFuture<SignInOutcome> QuillmarchAuth::WaitForLoopback(QTcpServer* server) {
    auto promise = promises::Started<SignInOutcome>();
    // Shared by the timer, the connection handlers and the exchange continuation. "exchanging"
    // means a callback has been accepted; "done" means the future has its outcome.
    struct Wait {
        bool done = false;
        bool exchanging = false;
    };
    auto wait = std::make_shared<Wait>();
    QPointer<QTcpServer> guard(server);
    // The single way the wait finishes. The done flag keeps the promise from being fulfilled
    // twice, and the guarded pointer covers a listener that was already destroyed. Deletion is
    // deferred because this can run from the listener's own timer.
    auto end = [promise, wait, guard](SignInOutcome outcome) {
        if (wait->done) return;
        wait->done = true;
        if (guard) {
            guard->close();
            guard->deleteLater();
        }
        Fulfil(promise, std::move(outcome));
    };

    // A child of the listener, so it goes when the listener does.
    auto* whole = new QTimer(server);
    whole->setSingleShot(true);
    connect(whole, &QTimer::timeout, server, [wait, end] {
        // An exchange under way is not cut short.
        if (wait->exchanging) return;
        Log(QStringLiteral("loopback callback timed out"));
        end(SignInOutcome{false, kTimedOut});
    });
    whole->start(loopbackWait_);

    const auto readLimit = loopbackRead_;
    connect(server, &QTcpServer::newConnection, server, [this, server, wait, end, readLimit] {
        // One signal may stand for several queued connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // Every connection has its own short read limit, so an idle one (a browser's
            // pre-connect) never holds up the callback.
            auto* limit = new QTimer(socket);
            limit->setSingleShot(true);
            connect(limit, &QTimer::timeout, socket, [socket] { socket->abort(); });
            limit->start(readLimit);
            // Covers both a normal close after Respond and the abort by the read limit.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A request may arrive in pieces, so the bytes are kept between readyRead signals.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, limit, buffer, wait, end] {
                // Reads no more than the room left: with 8000 bytes held, at most 192 are taken.
                // Parsing starts at the first line feed, as only the request line is needed.
                buffer->append(socket->read(kMaxRequestBytes - buffer->size()));
                if (!buffer->contains('\n') && buffer->size() < kMaxRequestBytes) return;
                limit->stop();
                // Later header bytes would otherwise run this handler again for a request already
                // dealt with.
                disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                // A second request during or after the exchange must not use up another attempt,
                // so it only gets the waiting page.
                if (wait->done || wait->exchanging) {
                    Respond(socket, kWaiting);
                    return;
                }
                const QString text = QString::fromLatin1(*buffer);
                const qsizetype lf = text.indexOf(QLatin1Char('\n'));
                const QString line = lf < 0 ? text : text.left(lf);
                // "GET /callback?token=T&state=S HTTP/1.1" splits into three fields, the second
                // being the target. A line with fewer than two fields gives an empty target and so
                // no token.
                const QStringList fields = line.split(QLatin1Char(' '));
                const QString target = fields.size() >= 2 ? fields[1] : QString();
                const qsizetype q = target.indexOf(QLatin1Char('?'));
                const QString query = q < 0 ? QString() : target.mid(q + 1);
                const QString token = FormValue(query, QStringLiteral("token")).value_or(QString());
                const QString state = FormValue(query, QStringLiteral("state")).value_or(QString());
                Log(QStringLiteral("loopback request: ") + LoggedTarget(target));
                // Browsers also ask for things such as an icon; such a request is answered and the
                // wait goes on.
                if (token.isEmpty()) {
                    Respond(socket, kWaiting);
                    return;
                }
                Match m = MatchAttempt(state);
                // A wrong or expired state ends this connection only. The listener stays open for
                // the right callback until its time is up.
                if (!m.Chosen) {
                    Respond(socket, Refuse(m.Refusal).Message);
                    return;
                }
                // Exchange first, so the browser is told the real outcome.
                wait->exchanging = true;
                // The browser may close the connection, and so delete the socket, while the
                // exchange runs.
                QPointer<QTcpSocket> peer(socket);
                // Sockets are children of the listener, and end deletes the listener right after
                // the page is written. Without a parent the socket lives on until its disconnected
                // signal deletes it.
                socket->setParent(nullptr);  // outlives the listener until its reply is out
                ExchangeAsync(token, m.Chosen->BaseUrl).then(this, [peer, end](SignInOutcome outcome) {
                    if (peer) Respond(peer, outcome.Ok ? kLoopbackSignedIn : outcome.Message);
                    // Runs even if the browser has gone, so the app still learns the outcome.
                    end(outcome);
                });
            });
        }
    });
    return promise->future();
}

QFuture<SignInOutcome> QuillmarchAuth::CompleteLoginAsync(const QString& callbackUrl) {
    static const QString quotes = QStringLiteral("\"'<>");
    QString text = callbackUrl.trimmed();
    qsizetype a = 0, b = text.size();
    while (a < b && quotes.contains(text[a])) ++a;
    while (b > a && quotes.contains(text[b - 1])) --b;
    text = text.mid(a, b - a).trimmed();
    Log(QStringLiteral("callback received: ") + AddressText(text));
    if (text.isEmpty()) return Ready(Refuse(QStringLiteral("Paste the callback URL first.")));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return Ready(Refuse(QStringLiteral("That does not look like a valid callback URL.")));
    // The escapes are kept so that FormValue decodes exactly once: "%2526" becomes "%26" and not
    // "&".
    const QString query = url.query(QUrl::FullyEncoded);
    const QString token = FormValue(query, QStringLiteral("token")).value_or(QString());
    // Tested before MatchAttempt, so that a URL without a token does not use up the pending
    // attempt.
    if (token.isEmpty()) return Ready(Refuse(QStringLiteral("The callback URL has no token.")));
    Match m = MatchAttempt(FormValue(query, QStringLiteral("state")).value_or(QString()));
    if (!m.Chosen) return Ready(Refuse(m.Refusal));
    return ExchangeAsync(token, m.Chosen->BaseUrl);
}

QFuture<SignInOutcome> QuillmarchAuth::ExchangeAsync(const QString& oneTimeToken, const QString& baseUrl) {
    // The attempt's own service: the one-time token never goes to an address edited since, and
    // the sign-in never moves requests back to an address that is no longer the one in force.
    if (TrimmedBaseUrl(baseUrl) != TrimmedBaseUrl(baseUrl_)) return Ready(Refuse(kAddressChanged));
    if (!HttpTransport::IsSecureOrLoopback(QUrl(TrimmedBaseUrl(baseUrl))))
        return Ready(SignInOutcome{false, QStringLiteral("Sign-in failed: ") + InsecureMessage(baseUrl)});
    TokenExchangeRequest request;
    request.Token = oneTimeToken.toStdString();
    request.DeviceName = "Quillmarch app on " + QSysInfo::machineHostName().toStdString();
    request.InstallId = installId_.toStdString();
    const QByteArray body = QByteArray::fromStdString(sync_json::Write(request));
    auto promise = promises::Started<SignInOutcome>();
    http_->Send("POST", Endpoint(baseUrl, QStringLiteral("/api/auth/exchange")),
                {{"Content-Type", "application/json"}}, body, MaxReplyBytes)
        .then(this, [this, promise, baseUrl](const HttpReply& reply) {
            // Splits a failure in two: kind and message go to the log, and only shown reaches the
            // user.
            auto fail = [&](const QString& kind, const QString& message, const QString& shown) {
                Log(QStringLiteral("token exchange threw ") + kind + QStringLiteral(": ") + message);
                Fulfil(promise, SignInOutcome{false, QStringLiteral("Sign-in failed: ") + shown});
            };
            if (reply.Result != HttpReply::Outcome::Answered) {
                const QString kind = reply.Result == HttpReply::Outcome::TimedOut   ? QStringLiteral("TimedOut")
                                     : reply.Result == HttpReply::Outcome::TooLarge ? QStringLiteral("ReplyTooLarge")
                                     : reply.Result == HttpReply::Outcome::Cancelled ? QStringLiteral("Cancelled")
                                                                                      : QStringLiteral("NetworkError");
                QString shown = NoReplyText(reply, TrimmedBaseUrl(baseUrl));
                // The text continues the sentence begun by "Sign-in failed: ".
                shown[0] = shown[0].toLower();
                fail(kind, reply.Error, shown);
                return;
            }
            // Its outline only, without a single value: the reply carries the account's token.
            Log(QStringLiteral("token exchange: ") + StatusText(reply.Status) + QStringLiteral(", ") + ReplyOutline(reply, false));
            if (!reply.IsSuccess()) {
                QString m;
                const QJsonDocument doc = QJsonDocument::fromJson(reply.Body);
                if (doc.isObject()) {
                    // "message" is preferred to "error"; a value that is not a string, or is
                    // empty, is passed over. When neither helps, the outcome gives the status
                    // alone.
                    for (const char* key : {"message", "error"}) {
                        const QJsonValue v = doc.object().value(QLatin1String(key));
                        if (v.isString() && !v.toString().isEmpty()) {
                            m = v.toString();
                            break;
                        }
                    }
                }
                // The service's own words are shown (also on the browser's page), so only what is safe of them.
                m = ReplyText(m);
                Fulfil(promise, SignInOutcome{false, QStringLiteral("Sign-in failed: the server returned ") +
                                                         StatusText(reply.Status) +
                                                         (m.isEmpty() ? QStringLiteral(".") : QStringLiteral(" - ") + m)});
                return;
            }
            try {
                const auto response = sync_json::Read<TokenExchangeResponse>(reply.Text.toStdString());
                // An absent token and an empty one are treated alike: an empty token_ means signed
                // out, so it must not be reported as a success.
                if (!response || !response->ApiToken || response->ApiToken->empty()) {
                    Log(QStringLiteral("token exchange returned no apiToken"));
                    Fulfil(promise, SignInOutcome{false, QStringLiteral("Sign-in failed: the server returned no API token.")});
                    return;
                }
                const QString name = response->Username ? QString::fromStdString(*response->Username)
                                                        : QStringLiteral("Quillmarch user");
                const QString token = QString::fromStdString(*response->ApiToken);
                if (const auto why = HeaderValueFault(token.toUtf8())) {
                    // Stored, it would fail every request after; refused now, it is never kept.
                    Log(QStringLiteral("token exchange returned an API token that cannot be sent: ") + *why);
                    Fulfil(promise, SignInOutcome{false, QStringLiteral("Sign-in failed: the server returned an API token "
                                                                        "that cannot be used (") + *why + QStringLiteral(").")});
                    return;
                }
                if (TrimmedBaseUrl(baseUrl_) != TrimmedBaseUrl(baseUrl)) {
                    // The address was changed while the exchange ran: signing in now would send
                    // this account's token to the address the panel shows instead.
                    Log(QStringLiteral("token exchange answered after the service address changed; not used"));
                    Fulfil(promise, SignInOutcome{false, kAddressChanged});
                    return;
                }
                // Saved before memory changes: if Save throws, the handlers below report the
                // failure and the previous credential stays in use.
                CredentialStore::Save(token.toStdString(), name.toStdString(), baseUrl.toStdString(), credentialDir_);
                SetCredential(token, name, baseUrl);
                // The two addresses were just found equal apart from trailing slashes, so this can
                // change no more than those.
                baseUrl_ = baseUrl;
                Log(QStringLiteral("signed in as ") + name);
                // Listeners see the new state before the future's outcome arrives.
                emit Changed();
                Fulfil(promise, SignInOutcome{true, QStringLiteral("Signed in as ") + name + QStringLiteral(".")});
            } catch (const json::JsonError& e) {
                // The parser's own text is for the log, not for the user.
                fail(QStringLiteral("JsonError"), ParserFailure(QString::fromStdString(e.what())), kExchangeUnreadable);
            } catch (const std::exception& e) {
                fail(QStringLiteral("CredentialError"), QString::fromStdString(e.what()), QString::fromStdString(e.what()));
            }
        });
    return promise->future();
}

// Takes the token as an argument because a pasted one is checked before it is held. With an
// insecure address, done runs before this function returns; otherwise it runs when the reply
// arrives.
void QuillmarchAuth::Validate(const QString& token, std::function<void(const HttpReply&)> done) {
    const QUrl url = Endpoint(baseUrl_, QStringLiteral("/api/auth/validate"));
    if (!HttpTransport::IsSecureOrLoopback(url)) {
        HttpReply r;
        r.Error = InsecureMessage(baseUrl_);
        done(r);
        return;
    }
    http_->Send("GET", url, {{"Authorization", "Bearer " + token.toUtf8()}}, {}, MaxReplyBytes).then(this, std::move(done));
}

// Takes the address the request was made for, since baseUrl_ may have changed by the time the
// reply is read.
SignInOutcome QuillmarchAuth::ValidationOutcome(const HttpReply& reply, const QString& baseUrl) const {
    // Not sent at all: say why, never "Could not reach" for a request that was not made.
    if (!HttpTransport::IsSecureOrLoopback(Endpoint(baseUrl, QStringLiteral("/api/auth/validate"))))
        return {false, InsecureMessage(baseUrl)};
    // Status means something only for an answered request, so this test has to come before the two
    // that follow.
    if (reply.Result != HttpReply::Outcome::Answered) return {false, NoReplyText(reply, TrimmedBaseUrl(baseUrl))};
    if (reply.IsSuccess()) return {true, QStringLiteral("OK")};
    return {false, QStringLiteral("The server rejected the token (") + StatusText(reply.Status) + QStringLiteral(").")};
}

QFuture<SignInOutcome> QuillmarchAuth::UseApiTokenAsync(const QString& pasted) {
    const QString token = pasted.trimmed();
    if (token.isEmpty()) return Ready(SignInOutcome{false, QStringLiteral("Paste an API token first.")});
    // Nothing is sent: a token that cannot go into a header is refused here, saying why.
    if (const auto why = HeaderValueFault(token.toUtf8()))
        return Ready(SignInOutcome{false, QStringLiteral("The API token was refused: ") + *why + QStringLiteral(".")});
    auto promise = promises::Started<SignInOutcome>();
    // The address is copied before sending, so the reply can be compared with whatever is in force
    // when it arrives.
    const QString baseUrl = baseUrl_;
    Validate(token, [this, promise, token, baseUrl](const HttpReply& reply) {
        SignInOutcome outcome = ValidationOutcome(reply, baseUrl);
        if (!outcome.Ok) {
            // A token that fails validation leaves the credential already held untouched.
            Fulfil(promise, outcome);
            return;
        }
        if (TrimmedBaseUrl(baseUrl_) != TrimmedBaseUrl(baseUrl)) {
            // Validated by the service the address named before it was changed.
            Fulfil(promise, SignInOutcome{false, kAddressChanged});
            return;
        }
        // The validated account's own name; never the name of whoever signed in before.
        QString name;
        // The name is optional: a body that is not a JSON object does not fail the sign-in, it
        // only leads to the default name below.
        const QJsonDocument doc = QJsonDocument::fromJson(reply.Body);
        if (doc.isObject()) {
            for (const char* key : {"username", "userName", "name"}) {
                const QJsonValue v = doc.object().value(QLatin1String(key));
                // Trimming is used for the test alone: a name of blanks is passed over for the
                // next key, while " Ann " is kept with its blanks.
                if (v.isString() && !v.toString().trimmed().isEmpty()) {
                    name = v.toString();
                    break;
                }
            }
        }
        if (name.isEmpty()) name = QStringLiteral("Quillmarch user");
        try {
            // As in ExchangeAsync, the store comes first, so a failed save does not leave a token
            // that works only until the app closes.
            CredentialStore::Save(token.toStdString(), name.toStdString(), baseUrl.toStdString(), credentialDir_);
        } catch (const std::exception& e) {
            Fulfil(promise, SignInOutcome{false, QStringLiteral("Sign-in failed: ") + QString::fromStdString(e.what())});
            return;
        }
        SetCredential(token, name, baseUrl);
        baseUrl_ = baseUrl;
        emit Changed();
        Fulfil(promise, SignInOutcome{true, QStringLiteral("Signed in as ") + name + QStringLiteral(".")});
    });
    return promise->future();
}

QFuture<bool> QuillmarchAuth::ValidateAsync() {
    const QString token = Token();
    // Also the case when a token is held for another address: the answer is false, nothing is sent
    // and the token is kept.
    if (token.isEmpty()) return Ready(false);
    auto promise = promises::Started<bool>();
    const QString baseUrl = baseUrl_;
    Validate(token, [this, promise, token, baseUrl](const HttpReply& first) {
        if (ValidationOutcome(first, baseUrl).Ok) {
            Fulfil(promise, true);
            return;
        }
        // Forget the token only when the service says 401 a second time, never for a network
        // failure or another status.
        Validate(token, [this, promise, token](const HttpReply& second) {
            // The comparison with token_ protects a newer sign-in: if the user got another token
            // while this request was under way, a 401 for the old one must not delete the new one.
            if (second.Result == HttpReply::Outcome::Answered && second.Status == 401 && token_ == token) {
                SetCredential({}, {}, {});
                CredentialStore::Delete(credentialDir_);
                emit Changed();
            }
            Fulfil(promise, false);
        });
    });
    return promise->future();
}

}  // namespace qm
