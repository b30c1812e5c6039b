#pragma once
// The HTTP client of the web service (and, as its own instance, of the geocoder): one request
// with default headers, a whole-request time limit, same-origin redirects only, and the reply read
// whole up to a cap. HTTP/1.1 over our own socket, one connection per request: the socket reads
// ahead no more than ReadBufferBytes, so a reply larger than its cap is ended there whatever its
// form (announced, chunked, until the connection closes, compressed). Lives on the thread that
// made it; every call and continuation runs there.
#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpReply {
    // TimedOut: the whole-request limit ran out; TooLarge: the body passed the request's cap and
    // was not read further.
    enum class Outcome { Answered, Cancelled, TimedOut, TooLarge, Failed };
    Outcome Result = Outcome::Failed;
    int Status = 0;        // HTTP status when answered
    QByteArray Body;       // the whole body
    QByteArray RetryAfter; // the "Retry-After" header, empty when absent
    QByteArray ContentType; // the "Content-Type" header, empty when absent
    QString Error;         // the failure's own message when not answered
    bool IsSuccess() const { return Result == Outcome::Answered && Status >= 200 && Status <= 299; }
    // The body decoded by the charset of its content type (UTF-8 when none is named).
    QString Text;
};

// Monotonic time and timed waits for the request spacing and the rate-limit retries; tests
// inject a clock that records each wait and moves its own time instead of sleeping.
class ServiceClock {
public:
    virtual ~ServiceClock() = default;
    virtual std::chrono::steady_clock::time_point Now() const = 0;
    virtual QDateTime UtcNow() const = 0;
    // Calls `fn` on `context`'s thread once `delay` has passed, never sooner (not when `context`
    // is gone).
    virtual void After(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;
    // The real clock shared by everything that is given none.
    static ServiceClock& System();
};

class HttpTransport : public QObject {
    Q_OBJECT

public:
    // `timeout`: the whole request, connection to last byte.
    explicit HttpTransport(std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~HttpTransport() override;

    void SetDefaultHeader(const QByteArray& name, const QByteArray& value);
    const HttpHeaders& DefaultHeaders() const { return defaults_; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // Sends one request (default headers first, then `headers`, a later one replacing an earlier
    // one of the same name) and reads the whole reply, up to `maxBodyBytes` once decoded: a longer
    // body (announced or as it arrives) ends the request as TooLarge. A redirect to another
    // scheme, host or port is not followed: it fails with a message.
    QFuture<HttpReply> Send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers = {},
                            const QByteArray& body = {}, qint64 maxBodyBytes = DefaultMaxBody);

    // Replies no caller names a cap for are read up to this (lists and staging replies).
    static constexpr qint64 DefaultMaxBody = 4 * 1024 * 1024;

    // Plain http only to this computer: https, or http to localhost, 127.0.0.0/8 or ::1.
    static bool IsSecureOrLoopback(const QUrl& url);

    // What the socket may read ahead of the reply's reader: with the body read so far (at most
    // the cap), all a request ever holds of its reply.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;
    // The most reply bytes one request of this transport has held at once (body so far, what
    // the socket had read ahead, a part-read header or chunk line), since construction or reset.
    qint64 HeldBytesPeak() const { return heldPeak_; }
    void ResetHeldBytesPeak() { heldPeak_ = 0; }

private:
    friend class HttpExchange;
    void NoteHeld(qint64 bytes) { heldPeak_ = std::max(heldPeak_, bytes); }

    HttpHeaders defaults_;
    std::chrono::milliseconds timeout_;
    qint64 heldPeak_ = 0;
    bool closing_ = false;
};

// The standard reason phrase of a status ("Not Found"); empty when the code has none.
QString StatusName(int status);
// The status as messages give it: number and reason phrase ("404 Not Found"), the number alone
// for a code without one ("599").
QString StatusText(int status);

// Why a header value cannot be sent ("it holds a line break"); none when it can. A line break
// would end the header and write lines of the sender's choosing.
std::optional<QString> HeaderValueFault(const QByteArray& value);

// A byte count as a reply-size message gives it ("4 MB", "256 KB").
QString SizeText(qint64 bytes);

// The user's sentence for a request to `base` that brought no reply to read: it timed out, the
// reply was too large, or the service was not reached (also for a cancelled request). Any
// credential in `base` or in the failure's message is redacted.
QString NoReplyText(const HttpReply& reply, const QString& base);

// RFC 3986 percent-encoding of everything but A-Z a-z 0-9 - . _ ~ (upper-case hex).
QString EscapeDataString(const QString& text);

}  // namespace qm
