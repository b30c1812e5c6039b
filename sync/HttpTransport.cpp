#include "sync/HttpTransport.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "sync/Promises.h"

namespace qm {
namespace {

class SystemClock final : public ServiceClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
    QDateTime UtcNow() const override { return QDateTime::currentDateTimeUtc(); }
    void After(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        Arm(std::chrono::steady_clock::now() + delay, context, std::move(fn));
    }

private:
    // Precise timers: Qt's default for waits of 2 s and more is a coarse timer, which may fire up
    // to 5 % early, and a service that asked for 3 s must not hear from us after 2.9 s. A timer
    // that still wakes early is armed again for the rest.
    static void Arm(std::chrono::steady_clock::time_point due, QObject* context, std::function<void()> fn) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer, context,
                           [due, context, fn = std::move(fn)]() mutable {
                               if (std::chrono::steady_clock::now() < due) Arm(due, context, std::move(fn));
                               else fn();
                           });
    }
};

// "localhost" or an address of this computer (127.0.0.0/8, ::1); any case.
bool IsLoopbackHost(const QString& host) {
    const QString lower = host.toLower();
    if (lower == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(lower) && address.isLoopback();
}

// The desktop's proxy settings for the service, but never a proxy for this computer itself.
class LoopbackDirectProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        if (IsLoopbackHost(query.peerHostName())) return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

bool SameOrigin(const QUrl& a, const QUrl& b) {
    const int defA = a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int defB = b.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defA) == b.port(defB);
}

QString DecodeBody(const QByteArray& body, const QVariant& contentType) {
    QByteArray charset;
    const QByteArray type = contentType.toByteArray();
    for (const QByteArray& part : type.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) charset = p.mid(8).trimmed().replace('"', QByteArray());
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

}  // namespace

ServiceClock& ServiceClock::System() {
    static SystemClock clock;
    return clock;
}

HttpTransport::HttpTransport(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), timeout_(timeout) {
    manager_->setProxyFactory(new LoopbackDirectProxyFactory());
}

HttpTransport::~HttpTransport() = default;

void HttpTransport::SetDefaultHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& h : defaults_) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    defaults_.append({name, value});
}

bool HttpTransport::IsSecureOrLoopback(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme != QLatin1String("http")) return false;
    return IsLoopbackHost(url.host());
}

QFuture<HttpReply> HttpTransport::Send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                       const QByteArray& body, qint64 maxBodyBytes) {
    auto promise = promises::Started<HttpReply>();
    QFuture<HttpReply> future = promise->future();
    auto finish = [promise](HttpReply r) { promises::Fulfil(promise, std::move(r)); };
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        HttpReply r;
        r.Error = QStringLiteral("\"%1\" is not a valid address").arg(url.toString());
        finish(std::move(r));
        return future;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& h : defaults_) request.setRawHeader(h.first, h.second);
    for (const auto& h : headers) request.setRawHeader(h.first, h.second);

    QNetworkReply* reply = manager_->sendCustomRequest(request, method, body);
    struct State {
        bool timedOut = false;
        bool tooLarge = false;
        QString refusedRedirect;
        QByteArray body;  // read as it arrives, so the cap holds whatever the reply announces
    };
    auto state = std::make_shared<State>();
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, state] {
        state->timedOut = true;
        reply->abort();
    });
    timer->start(timeout_);
    const qint64 cap = std::max<qint64>(maxBodyBytes, 0);
    auto refuseLarge = [reply, state] {
        state->tooLarge = true;
        state->body.clear();
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, cap, refuseLarge] {
        if (state->tooLarge) return;
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > cap) refuseLarge();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, state, cap, refuseLarge] {
        if (state->tooLarge) return;
        state->body.append(reply->read(cap + 1 - state->body.size()));
        if (state->body.size() > cap) refuseLarge();
    });
    const QUrl original = url;
    connect(reply, &QNetworkReply::redirected, reply, [reply, state, original](const QUrl& target) {
        const QUrl resolved = original.resolved(target);
        if (SameOrigin(original, resolved)) {
            state->body.clear();  // the redirect's own page is not the reply
            emit reply->redirectAllowed();
            return;
        }
        // The request's Authorization header must never reach another host.
        state->refusedRedirect = resolved.host().isEmpty() ? resolved.toString() : resolved.host();
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, reply, [reply, state, finish, cap] {
        reply->deleteLater();
        HttpReply r;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!state->tooLarge && reply->isOpen()) {
            state->body.append(reply->read(cap + 1 - state->body.size()));
            if (state->body.size() > cap) {
                state->tooLarge = true;
                state->body.clear();
            }
        }
        if (state->tooLarge) {
            r.Result = HttpReply::Outcome::TooLarge;
            r.Status = status.isValid() ? status.toInt() : 0;
            r.Error = QStringLiteral("it is larger than ") + SizeText(cap);
        } else if (!state->refusedRedirect.isEmpty()) {
            r.Result = HttpReply::Outcome::Failed;
            r.Error = QStringLiteral("the server redirected to another host (%1); the redirect was not followed")
                          .arg(state->refusedRedirect);
        } else if (state->timedOut) {
            r.Result = HttpReply::Outcome::TimedOut;
            r.Error = QStringLiteral("the request timed out");
        } else if (reply->error() == QNetworkReply::OperationCanceledError && !status.isValid()) {
            r.Result = HttpReply::Outcome::Cancelled;
            r.Error = reply->errorString();
        } else if (reply->error() == QNetworkReply::TooManyRedirectsError ||
                   reply->error() == QNetworkReply::InsecureRedirectError) {
            r.Result = HttpReply::Outcome::Failed;
            r.Error = reply->errorString();
        } else if (status.isValid() && status.toInt() < 200) {
            // A redirect loop can end on an interim status; it is no reply at all.
            r.Result = HttpReply::Outcome::Failed;
            r.Error = QStringLiteral("the server sent no final reply (status %1)").arg(status.toInt());
        } else if (status.isValid()) {
            r.Result = HttpReply::Outcome::Answered;
            r.Status = status.toInt();
            r.RetryAfter = reply->rawHeader("Retry-After");
            r.Body = std::move(state->body);
            r.Text = DecodeBody(r.Body, reply->header(QNetworkRequest::ContentTypeHeader));
        } else {
            r.Result = HttpReply::Outcome::Failed;
            r.Error = reply->errorString();
        }
        finish(std::move(r));
    });
    return future;
}

QString NoReplyText(const HttpReply& reply, const QString& base) {
    switch (reply.Result) {
    case HttpReply::Outcome::TimedOut:
        return QStringLiteral("No answer from ") + base + QStringLiteral(" in time - the request timed out.");
    case HttpReply::Outcome::TooLarge:
        return QStringLiteral("The reply from ") + base + QStringLiteral(" was not read: ") + reply.Error + QStringLiteral(".");
    default:
        return QStringLiteral("Could not reach ") + base + QStringLiteral(": ") + reply.Error;
    }
}

QString SizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0) return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString StatusName(int status) {
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 204: return QStringLiteral("NoContent");
    case 301: return QStringLiteral("MovedPermanently");
    case 302: return QStringLiteral("Found");
    case 303: return QStringLiteral("SeeOther");
    case 307: return QStringLiteral("TemporaryRedirect");
    case 308: return QStringLiteral("PermanentRedirect");
    case 400: return QStringLiteral("BadRequest");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("NotFound");
    case 405: return QStringLiteral("MethodNotAllowed");
    case 408: return QStringLiteral("RequestTimeout");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 413: return QStringLiteral("RequestEntityTooLarge");
    case 415: return QStringLiteral("UnsupportedMediaType");
    case 422: return QStringLiteral("UnprocessableEntity");
    case 426: return QStringLiteral("UpgradeRequired");
    case 429: return QStringLiteral("TooManyRequests");
    case 500: return QStringLiteral("InternalServerError");
    case 501: return QStringLiteral("NotImplemented");
    case 502: return QStringLiteral("BadGateway");
    case 503: return QStringLiteral("ServiceUnavailable");
    case 504: return QStringLiteral("GatewayTimeout");
    default: return QString::number(status);
    }
}

QString StatusText(int status) { return QString::number(status) + QStringLiteral(" ") + StatusName(status); }

QString EscapeDataString(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), QByteArray(), '%'));
}

}  // namespace qm
