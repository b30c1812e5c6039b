/*
 * Sends authenticated requests to the web service and turns the replies into futures that hold a
 * value or an error text. List, create and staging calls go through SendAsync, while uploads are
 * compressed first and go through SendUpload, which has its own retry loop. Both paths wait in one
 * first-in, first-out gate, so the spacing between starts holds across all kinds of request. Reply
 * bodies are decoded on a one-thread pool, and continuations attached to the client then fulfil
 * the caller's promise. The gate's queue, busy flag and last start time are shared by these calls
 * without a lock, so they belong to the client's own thread.
 */
#include "sync/QuillmarchClient.h"

#include <zlib.h>

#include <QLocale>
#include <QPromise>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "sync/QuillmarchAuth.h"
#include "sync/Promises.h"
#include "sync/ReplyText.h"
#include "sync/SyncJson.h"
#include "sync/SyncStore.h"

namespace qm {
namespace {

using promises::Fulfil;
using promises::Ready;

// Shared by the check before a request is queued and the check when its turn comes, so signing out
// during the wait gives the same text.
const QString kNotSignedIn = QStringLiteral("Not signed in to Quillmarch.");


// Pairs an error with a value, which defaults to an empty one. A refused upload passes its decoded
// reply here, so the caller can read details beside the error text.
template <class T>
ServiceResult<T> Failure(const QString& error, T value = T{}) {
    ServiceResult<T> r;
    r.Value = std::move(value);
    r.Error = error;
    return r;
}

// Leaves Error unset, which is what makes Ok() true. An empty value is still a success, for
// example a list without entries.
template <class T>
ServiceResult<T> Success(T value) {
    ServiceResult<T> r;
    r.Value = std::move(value);
    return r;
}

QString What(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The service's own words in an error text: shown, printed and logged, so only what is safe of them.
QString ServiceWords(const std::string& text) { return ReplyText(QString::fromStdString(text)); }

// Follows a prefix that ends in a colon and a space, which is why it starts in lower case: "Could
// not read the location list: the service's reply could not be read."
const QString kReplyUnreadable = QStringLiteral("the service's reply could not be read.");

// The parser's own text goes to the log only (without the piece of the reply it quotes); the
// user reads kReplyUnreadable.
void LogUnreadable(const QByteArray& method, const QString& url, const QString& detail) {
    SyncLog::Write((QString::fromLatin1(method) + QStringLiteral(" ") + url + QStringLiteral(": the reply could not be read: ") +
                    ParserFailure(detail))
                       .toStdString());
}

// Takes the base address as text because the address may not be a usable URL at all; AddressText
// prepares it for display.
QString InsecureError(const QString& base) {
    return QStringLiteral("Not sent: the service address must start with https:// (plain http only to this computer): ") +
           AddressText(base);
}

// A stored token that cannot go into a header is not sent at all.
std::optional<QString> TokenRefusal(const QString& token) {
    // The check runs on the UTF-8 bytes, the same form that is later appended to "Bearer ", so
    // what is tested is what would be sent.
    if (const auto why = HeaderValueFault(token.toUtf8()))
        return QStringLiteral("The stored API token was refused: ") + *why + QStringLiteral(" - sign in again.");
    return std::nullopt;
}

}  // namespace

namespace {

// One gzip member (zlib level 6) fed line by line: `next` returns each line's text, none at the end.
template <class Next>
QByteArray GzipLines(Next next) {
    // Zero-initialising matters: zlib reads the allocator fields during deflateInit2, and null
    // there selects its default allocator.
    z_stream z{};
    // Window bits 31: a gzip wrapper around one deflate stream.
    if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("the compressor could not be started");
    // Created only after the initialisation succeeded, and from then on it frees the compressor's
    // state on each way out, including an exception from `next` or from pump.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
    QByteArray out;
    unsigned char chunk[16384];
    auto pump = [&](const std::string& input, int flush) {
        // zlib reads straight from the caller's string. That is sound because pump returns only
        // after the input is used up, so the temporary made for each line may die right after the
        // call.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        // A full chunk means that more output may be waiting, so the loop runs until deflate
        // leaves room in it. For 40000 bytes of pending output the rounds append 16384, 16384 and
        // 7232 bytes, and the third ends the loop.
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            // Only Z_STREAM_ERROR is fatal. When the output ended exactly at a chunk's edge, the
            // extra round can report Z_BUF_ERROR; it appends nothing and the loop ends normally.
            if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("compression failed");
            out.append(reinterpret_cast<const char*>(chunk), static_cast<qsizetype>(sizeof chunk - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    };
    // Each record is compressed as soon as it is written: the plain body is never held whole.
    while (auto line = next()) pump(*line + "\n", Z_NO_FLUSH);
    // Without this last call the stream would lack the data deflate still holds back and the gzip
    // trailer. With no lines at all it still yields a complete gzip member with an empty body.
    pump(std::string(), Z_FINISH);
    return out;
}

}  // namespace

// The index lives outside the lambda, so each call writes the next record. A record that cannot be
// written throws out of here, and UploadBulkAsync turns that into an error result.
QByteArray GzipNdjson(const std::vector<NinaUploadRequest>& records) {
    std::size_t i = 0;
    return GzipLines([&]() -> std::optional<std::string> {
        if (i == records.size()) return std::nullopt;
        return sync_json::Write(records[i++]);
    });
}

QByteArray GzipNdjson(const std::vector<std::string>& lines) {
    std::size_t i = 0;
    return GzipLines([&]() -> std::optional<std::string> {
        // Loops rather than returning at once, because returning none for a blank entry would end
        // the whole body. From "a", "  ", "b" the body gets the two lines "a" and "b".
        while (i < lines.size()) {
            // Trimming also removes a line end the entry may carry; GzipLines adds its own, and a
            // second one would leave an empty line in the body.
            const QByteArray line = QByteArray::fromStdString(lines[i++]).trimmed();
            if (!line.isEmpty()) return line.toStdString();
        }
        return std::nullopt;
    });
}

QuillmarchClient::QuillmarchClient(HttpTransport* http, QuillmarchAuth* auth, QObject* parent, ServiceClock* clock)
    : QObject(parent), http_(http), auth_(auth), clock_(clock ? clock : &ServiceClock::System()) {
    // One thread means that decoding jobs run one after another in the order they were started, so
    // their log entries do not interleave.
    decoder_.setMaxThreadCount(1);
    // The idle thread ends after five seconds and is started again by the next job.
    decoder_.setExpiryTimeout(5000);
}

// `work` runs on the pool thread, so it must carry its own copies and not touch the client; the
// jobs passed in here capture no `this`. An exception from it would leave the job before Fulfil is
// reached, so the decoding jobs catch theirs and return a failure value. Callers attach
// `.then(this, ...)` to get back to the client's thread.
template <class Work>
auto QuillmarchClient::OffThread(Work work) -> QFuture<decltype(work())> {
    using R = decltype(work());
    auto promise = promises::Started<R>();
    decoder_.start([promise, work = std::move(work)]() mutable { Fulfil(promise, work()); });
    return promise->future();
}

// Sets what is the same for each request; the send methods add Authorization and the content
// headers themselves.
void QuillmarchClient::SetServiceHeaders(HttpTransport& http) {
    http.SetDefaultHeader("Accept", "application/json");
    http.SetDefaultHeader("X-Client-Id", "quillmarch-app");
    http.SetDefaultHeader("User-Agent", "QuillmarchApp/0.1");
}

QString QuillmarchClient::BaseUrl() const { return TrimmedBaseUrl(auth_->BaseUrl()); }

// While the gate is busy the callback is only queued, and the running AdmitNext chain picks it up.
// With an idle gate and enough time since the last start, `go` runs before this returns.
void QuillmarchClient::Throttle(std::function<void()> go) {
    gateQueue_.push_back(std::move(go));
    if (!gateBusy_) AdmitNext();
}

// Takes one callback from the queue, starts it now or after the remaining wait, and then calls
// itself for the next. The chain ends when the queue is empty, and only there is the busy flag
// cleared.
void QuillmarchClient::AdmitNext() {
    if (gateQueue_.empty()) {
        gateBusy_ = false;
        return;
    }
    // Set before `go` can run, so a Throttle call made from inside a callback joins the queue
    // instead of starting a second chain.
    gateBusy_ = true;
    auto go = std::move(gateQueue_.front());
    gateQueue_.pop_front();
    auto proceed = [this, go = std::move(go)] {
        // Taken at the actual start, not when the request was queued. A callback that ends without
        // sending, for instance after a sign-out, uses up its slot all the same.
        lastStart_ = clock_->Now();
        go();
        AdmitNext();
    };
    if (lastStart_) {
        // The cast rounds down, so the wait errs on the long side. If the last start was 50.7 ms
        // ago, elapsed is 50 and the next start is set 110 ms ahead, not 109.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - *lastStart_);
        if (elapsed < Spacing) {
            clock_->After(Spacing - elapsed, this, std::move(proceed));
            return;
        }
    }
    proceed();
}

std::optional<QString> QuillmarchClient::RefuseInsecure() const {
    if (HttpTransport::IsSecureOrLoopback(QUrl(BaseUrl()))) return std::nullopt;
    return InsecureError(BaseUrl());
}

// Resolves to a result with exactly one side set: Body for a success status, Error for anything
// else. Nothing is retried here; the retry loop belongs to SendUpload.
QFuture<QuillmarchClient::SendResult> QuillmarchClient::SendAsync(const QByteArray& method, const QString& path,
                                                                  const QByteArray& body, const QByteArray& contentType) {
    // These early refusals return a finished future and take no turn in the gate.
    if (auth_->Token().isEmpty()) return Ready(SendResult{std::nullopt, kNotSignedIn});
    if (auto refused = RefuseInsecure()) return Ready(SendResult{std::nullopt, refused});
    auto promise = promises::Started<SendResult>();
    Throttle([this, promise, method, path, body, contentType] {
        // Read again because the request may have waited in the queue, and the user can have
        // signed out or changed the token since the first check.
        const QString token = auth_->Token();
        if (token.isEmpty()) {
            Fulfil(promise, SendResult{std::nullopt, kNotSignedIn});
            return;
        }
        if (const auto refused = TokenRefusal(token)) {
            Fulfil(promise, SendResult{std::nullopt, refused});
            return;
        }
        const QString base = BaseUrl();
        // Strict mode makes a malformed address an invalid URL instead of letting Qt repair it
        // into a different one, so `path` must arrive already escaped.
        const QUrl url(base + path, QUrl::StrictMode);
        HttpHeaders headers{{"Authorization", "Bearer " + token.toUtf8()}};
        if (!contentType.isEmpty()) headers.append({"Content-Type", contentType});
        http_->Send(method, url, headers, body, MaxReplyBytes).then(this, [this, promise, method, url, base](const HttpReply& reply) {
            if (reply.Result == HttpReply::Outcome::Cancelled) {
                Fulfil(promise, SendResult{std::nullopt, QStringLiteral("Cancelled.")});
                return;
            }
            // Covers each way of getting no answer except cancellation, which has its own short
            // text above. From here on the reply has a status.
            if (reply.Result != HttpReply::Outcome::Answered) {
                Fulfil(promise, SendResult{std::nullopt, NoReplyText(reply, base)});
                return;
            }
            if (reply.IsSuccess()) {
                Fulfil(promise, SendResult{reply.Text, std::nullopt});
                return;
            }
            // A refusal's body can be megabytes: outlining and logging it is no work for the window.
            const QString code = StatusText(reply.Status);
            const QString head = QString::fromLatin1(method.toUpper()) + QStringLiteral(" ") + url.toString() +
                                 QStringLiteral(" -> ") + code + QStringLiteral(": ");
            // The lambda copies the reply, since the reference handed to the continuation does not
            // outlive it. The full outline goes to the log, while the user gets the status and the
            // first line of the body.
            OffThread([head, code, reply] {
                SyncLog::Write((head + ReplyOutline(reply, true)).toStdString());
                const QString first = FirstLine(reply.Text);
                return SendResult{std::nullopt, QStringLiteral("The server returned ") + code +
                                                    (first.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + first)};
            }).then(this, [promise](const SendResult& r) { Fulfil(promise, r); });
        });
    });
    return promise->future();
}

QString QuillmarchClient::FirstLine(const QString& body) {
    const QString trimmed = body.trimmed();
    // A body that starts with "<" is taken for a markup page, whose first line would tell the user
    // nothing; the message then ends after the status.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('<'))) return {};
    const qsizetype lf = trimmed.indexOf(QLatin1Char('\n'));
    // Made safe before it is cut, so a cut never leaves part of a secret behind.
    const QString line = ReplyText((lf < 0 ? trimmed : trimmed.left(lf)).trimmed());
    // The ellipsis comes on top of the 200 characters, so the result can be 201 long.
    if (line.size() > 200) return line.left(200) + QChar(0x2026);
    return line;
}

// Shared by the list calls: `member` selects the field of the decoded response that holds the
// items, and `prefix` opens the error text when the reply does not read. Errors from SendAsync are
// passed on without the prefix, being complete sentences already.
template <class Response, class Item>
QFuture<ServiceResult<std::vector<Item>>> QuillmarchClient::GetList(const QString& path,
                                                                    std::vector<Item> Response::*member,
                                                                    const QString& prefix) {
    using Result = ServiceResult<std::vector<Item>>;
    auto promise = promises::Started<Result>();
    const QString url = BaseUrl() + path;
    SendAsync("GET", path).then(this, [this, promise, member, prefix, url](const SendResult& sent) {
        if (!sent.Body) {
            Fulfil(promise, Failure<std::vector<Item>>(sent.Error.value_or(QString())));
            return;
        }
        OffThread([member, prefix, url, body = *sent.Body]() -> Result {
            try {
                const auto response = sync_json::Read<Response>(body.toStdString());
                // A JSON null reply has no response object and counts as an empty list, not as an
                // error.
                return Success(response ? (*response).*member : std::vector<Item>{});
            } catch (const std::exception& e) {
                LogUnreadable("GET", url, What(e));
                return Failure<std::vector<Item>>(prefix + kReplyUnreadable);
            }
        }).then(this, [promise](const Result& r) { Fulfil(promise, r); });
    });
    return promise->future();
}

QFuture<ServiceResult<std::vector<Location>>> QuillmarchClient::GetLocationsAsync() {
    return GetList(QStringLiteral("/api/v1/list/locations"), &LocationListResponse::Locations,
                   QStringLiteral("Could not read the location list: "));
}

QFuture<ServiceResult<std::vector<Equipment>>> QuillmarchClient::GetEquipmentsAsync() {
    return GetList(QStringLiteral("/api/v1/list/equipments"), &EquipmentListResponse::Equipments,
                   QStringLiteral("Could not read the equipment list: "));
}

QFuture<ServiceResult<std::vector<Project>>> QuillmarchClient::GetProjectsAsync() {
    return GetList(QStringLiteral("/api/v1/list/projects"), &ProjectListResponse::Projects,
                   QStringLiteral("Could not read the project list: "));
}

namespace {

// Reads the reply of a create operation.
template <class Response, class Record>
ServiceResult<std::optional<Record>> ReadCreated(const QString& body, std::optional<Record> Response::*member,
                                                 const QString& refusal, const QString& reading, const QString& url) {
    try {
        const auto response = sync_json::Read<Response>(body.toStdString());
        // A success status is not enough: the reply must also say Success and contain the record.
        // If either is missing, the result is an error with the service's message or "no details",
        // so a success here has a record in it.
        if (response && response->Success && (*response).*member) return Success(std::optional<Record>((*response).*member));
        const QString message = response && response->Message ? ServiceWords(*response->Message)
                                                               : QStringLiteral("no details");
        return Failure<std::optional<Record>>(refusal + message);
    } catch (const std::exception& e) {
        LogUnreadable("POST", url, What(e));
        return Failure<std::optional<Record>>(reading + kReplyUnreadable);
    }
}

}  // namespace

// The request is written to JSON before the function returns, so the caller's object need not
// outlive the call. Two prefixes are prepared: `refusal` for a creation that did not happen,
// `reading` for one that may have happened but whose reply cannot be read.
template <class Response, class Record, class Request>
QFuture<ServiceResult<std::optional<Record>>> QuillmarchClient::Create(const QString& path, const Request& request,
                                                                       std::optional<Record> Response::*member,
                                                                       const QString& what) {
    const QString refusal = QStringLiteral("Could not create the ") + what + QStringLiteral(": ");
    QByteArray body;
    try {
        body = QByteArray::fromStdString(sync_json::Write(request));
    } catch (const std::exception& e) {
        // Nothing has been queued yet at this point, so a request that cannot be written costs no
        // slot and reaches no server.
        return Ready(Failure<std::optional<Record>>(refusal + What(e)));
    }
    using Result = ServiceResult<std::optional<Record>>;
    auto promise = promises::Started<Result>();
    const QString reading = QStringLiteral("Could not read the created ") + what + QStringLiteral(": ");
    const QString url = BaseUrl() + path;
    SendAsync("POST", path, body, "application/json; charset=utf-8")
        .then(this, [this, promise, member, refusal, reading, url](const SendResult& sent) {
            if (!sent.Body) {
                Fulfil(promise, Failure<std::optional<Record>>(sent.Error.value_or(QString())));
                return;
            }
            OffThread([member, refusal, reading, url, body = *sent.Body] {
                return ReadCreated(body, member, refusal, reading, url);
            }).then(this, [promise](const Result& r) { Fulfil(promise, r); });
        });
    return promise->future();
}

QFuture<ServiceResult<std::optional<Location>>> QuillmarchClient::CreateLocationAsync(const CreateLocationRequest& request) {
    return Create(QStringLiteral("/api/v1/list/locations"), request, &CreateLocationResponse::Location,
                  QStringLiteral("location"));
}

QFuture<ServiceResult<std::optional<Equipment>>> QuillmarchClient::CreateEquipmentAsync(const CreateEquipmentRequest& request) {
    return Create(QStringLiteral("/api/v1/list/equipments"), request, &CreateEquipmentResponse::Equipment,
                  QStringLiteral("equipment"));
}

QFuture<ServiceResult<std::optional<StagingProgressResponse>>> QuillmarchClient::GetStagingProgressAsync(const QString& batchId) {
    using Result = ServiceResult<std::optional<StagingProgressResponse>>;
    auto promise = promises::Started<Result>();
    // The id is escaped because a character such as "&" or a space in it would otherwise change or
    // break the query.
    const QString path = QStringLiteral("/api/v1/nina/staging/progress?batchId=") + EscapeDataString(batchId);
    const QString url = BaseUrl() + path;
    SendAsync("GET", path).then(this, [this, promise, url](const SendResult& sent) {
        if (!sent.Body) {
            Fulfil(promise, Failure<std::optional<StagingProgressResponse>>(sent.Error.value_or(QString())));
            return;
        }
        OffThread([url, body = *sent.Body]() -> Result {
            try {
                // The optional is passed on as it is, so a null reply becomes a success without a
                // value. Callers have to test Value as well as Ok().
                return Success(sync_json::Read<StagingProgressResponse>(body.toStdString()));
            } catch (const std::exception& e) {
                LogUnreadable("GET", url, What(e));
                return Failure<std::optional<StagingProgressResponse>>(QStringLiteral("Could not read staging progress: ") + kReplyUnreadable);
            }
        }).then(this, [promise](const Result& r) { Fulfil(promise, r); });
    });
    return promise->future();
}

namespace {

// Returns 1 to 12, or 0 for an unknown name. The whole text must match, whatever its case: "NOV"
// gives 11, "November" gives 0.
int MonthNumber(QStringView name) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int m = 0; m < 12; ++m)
        if (name.compare(QLatin1String(months[m]), Qt::CaseInsensitive) == 0) return m + 1;
    return 0;
}

// Wants exactly three two-character numbers, so "8:49:37" is refused.
std::optional<QTime> ClockTime(QStringView text) {
    const auto parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3) return std::nullopt;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok || parts[i].size() != 2) return std::nullopt;
    }
    const QTime t(v[0], v[1], v[2]);
    // The range check is QTime's: "24:00:00" and a leap second such as "23:59:60" yield none.
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

}  // namespace

// Tells the forms apart by the comma and the number of fields after the weekday, which is dropped
// unchecked. The branches only collect numbers; the common check at the end decides whether they
// make a date.
std::optional<QDateTime> QuillmarchClient::ParseHttpDate(const QByteArray& text, const QDateTime& utcNow) {
    // The three forms of HTTP, all in UTC whatever the computer's own zone:
    //   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
    //   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT"
    //   asctime      "Sun Nov  6 08:49:37 1994"
    const QString simple = QString::fromLatin1(text).simplified();
    const qsizetype comma = simple.indexOf(QLatin1Char(','));
    // With a comma, everything after it is kept; without one, everything after the first word. The
    // sample dates above give 5, 3 and 4 fields in that order.
    const QStringList f = (comma >= 0 ? simple.mid(comma + 1) : simple.mid(simple.indexOf(QLatin1Char(' ')) + 1))
                        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int year = 0, month = 0, day = 0;
    std::optional<QTime> time;
    bool ok = true;
    if (comma >= 0 && f.size() == 5 && f[4] == QLatin1String("GMT")) {
        day = f[0].toInt(&ok);
        month = MonthNumber(f[1]);
        // Guarded because toInt overwrites `ok`: a good year would otherwise hide a day that did
        // not parse.
        if (ok) year = f[2].toInt(&ok);
        time = ClockTime(f[3]);
    } else if (comma >= 0 && f.size() == 3 && f[2] == QLatin1String("GMT")) {
        const QStringList d = f[0].split(QLatin1Char('-'));
        if (d.size() != 3 || d[2].size() != 2) return std::nullopt;
        day = d[0].toInt(&ok);
        month = MonthNumber(d[1]);
        if (ok) year = d[2].toInt(&ok);
        // A two-digit year more than 50 years ahead is the latest past year that ends in it.
        year += utcNow.date().year() / 100 * 100;
        // With a current year of 2026, "94" first becomes 2094, which is beyond 2076, and so ends
        // as 1994; "30" stays 2030.
        if (year > utcNow.date().year() + 50) year -= 100;
        time = ClockTime(f[1]);
    } else if (comma < 0 && f.size() == 4) {
        month = MonthNumber(f[0]);
        day = f[1].toInt(&ok);
        time = ClockTime(f[2]);
        if (ok) year = f[3].toInt(&ok);
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // QDate rejects days that do not exist, such as 31 February, so such a date gives none instead
    // of rolling over into March.
    if (!ok || month == 0 || !time || !date.isValid()) return std::nullopt;
    return QDateTime(date, *time, Qt::UTC);
}

// Falls back for a header that is empty, unreadable, zero, negative or a date already past, so a
// positive `fallback` guarantees a positive wait.
std::chrono::milliseconds QuillmarchClient::ResolveRetryAfter(const QByteArray& retryAfter, const QDateTime& utcNow,
                                                              std::chrono::milliseconds fallback) {
    const QByteArray text = retryAfter.trimmed();
    if (text.isEmpty()) return fallback;
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    // Seconds are capped at one day before the multiplication, so a huge number cannot overflow:
    // "120" gives 120000 ms, "999999999" gives 86400000 ms. A number too large for 64 bits does
    // not parse, is then tried as a date, and ends as the fallback.
    if (isNumber) return seconds > 0 ? std::chrono::milliseconds(std::min<qlonglong>(seconds, 86400) * 1000) : fallback;
    const auto when = ParseHttpDate(text, utcNow);
    if (!when) return fallback;
    // A date 30 seconds ahead of `utcNow` gives 30000 ms. Dates get no cap here; SendUpload limits
    // the result to MaxRetryWait.
    const qint64 ms = utcNow.msecsTo(*when);
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

// Checks, writes and compresses on the calling thread before it returns; only sending and decoding
// happen later. Failures up to that point come back as finished futures.
QFuture<ServiceResult<std::optional<BulkUploadResponse>>> QuillmarchClient::UploadBulkAsync(
    std::vector<NinaUploadRequest> records, std::int64_t locationId, std::int64_t equipmentId) {
    using Value = std::optional<BulkUploadResponse>;
    if (auth_->Token().isEmpty()) return Ready(Failure<Value>(kNotSignedIn));
    if (records.empty()) return Ready(Failure<Value>(QStringLiteral("Nothing selected to upload.")));
    if (auto refused = RefuseInsecure()) return Ready(Failure<Value>(*refused));
    QByteArray body;
    try {
        body = GzipNdjson(records);
    } catch (const std::exception& e) {
        return Ready(Failure<Value>(QStringLiteral("Upload failed: ") + What(e)));
    }
    // The compressed body is all that the attempts need, so the records are dropped before the
    // wait for the network, which can last through several retries.
    records.clear();
    return SendUpload(std::move(body), locationId, equipmentId);
}

QFuture<ServiceResult<std::optional<BulkUploadResponse>>> QuillmarchClient::UploadBulkNdjsonAsync(
    const std::vector<std::string>& lines, std::int64_t locationId, std::int64_t equipmentId) {
    using Value = std::optional<BulkUploadResponse>;
    if (auth_->Token().isEmpty()) return Ready(Failure<Value>(kNotSignedIn));
    // Uses the same test for blank entries as GzipNdjson. Without it, a list of blank entries
    // would be sent as an upload with no records.
    const bool any = std::any_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return !QByteArray::fromStdString(l).trimmed().isEmpty(); });
    if (!any) return Ready(Failure<Value>(QStringLiteral("Nothing selected to upload.")));
    if (auto refused = RefuseInsecure()) return Ready(Failure<Value>(*refused));
    QByteArray body;
    try {
        body = GzipNdjson(lines);
    } catch (const std::exception& e) {
        return Ready(Failure<Value>(QStringLiteral("Upload failed: ") + What(e)));
    }
    return SendUpload(std::move(body), locationId, equipmentId);
}

// Runs up to UploadAttempts sends over the same body. The shared function object is the loop: each
// attempt passes through Throttle again, so retries keep the request spacing and queue behind
// other waiting calls.
QFuture<QuillmarchClient::UploadResult> QuillmarchClient::SendUpload(QByteArray body, std::int64_t locationId,
                                                                     std::int64_t equipmentId) {
    using Value = std::optional<BulkUploadResponse>;
    using Result = UploadResult;
    const QString path = QStringLiteral("/api/v1/nina/upload/bulk?location=") + QString::number(locationId) +
                         QStringLiteral("&equipment=") + QString::number(equipmentId);
    auto promise = promises::Started<Result>();
    auto attemptFn = std::make_shared<std::function<void(int)>>();
    // The function holds itself only through a weak pointer; each pending step holds it strongly.
    std::weak_ptr<std::function<void(int)>> weak = attemptFn;
    *attemptFn = [this, promise, body, path, weak](int attempt) {
        // The lock succeeds because whoever calls the function holds it strongly: attemptFn during
        // the first call, the timer's callback later. Capturing attemptFn itself in the function
        // would form a cycle that is never freed.
        auto self = weak.lock();
        Throttle([this, promise, body, path, self, attempt] {
            // Read for each attempt, so signing out during a retry wait ends the upload at its
            // next turn, and a renewed token is used at once.
            const QString token = auth_->Token();
            if (token.isEmpty()) {
                Fulfil(promise, Failure<Value>(kNotSignedIn));
                return;
            }
            if (const auto refused = TokenRefusal(token)) {
                Fulfil(promise, Failure<Value>(*refused));
                return;
            }
            const QUrl url(BaseUrl() + path, QUrl::StrictMode);
            const HttpHeaders headers{{"Authorization", "Bearer " + token.toUtf8()},
                                      {"Content-Type", "application/x-ndjson"},
                                      {"Content-Encoding", "gzip"}};
            http_->Send("POST", url, headers, body, MaxReplyBytes).then(this, [this, promise, self, attempt, url](const HttpReply& reply) {
                if (reply.Result == HttpReply::Outcome::Cancelled) {
                    Fulfil(promise, Failure<Value>(QStringLiteral("Cancelled.")));
                    return;
                }
                // Timeouts and other transport failures end the upload without a retry; only a
                // rate-limit status leads to another attempt. Sending again after a timeout could
                // store the same records twice.
                if (reply.Result == HttpReply::Outcome::TimedOut) {
                    // The records may have arrived all the same: say what is known.
                    Fulfil(promise, Failure<Value>(QStringLiteral("The upload timed out: no answer from ") + AddressText(BaseUrl()) +
                                                   QStringLiteral(" in time. It may have arrived - check the website "
                                                                  "before uploading again.")));
                    return;
                }
                if (reply.Result != HttpReply::Outcome::Answered) {
                    Fulfil(promise, Failure<Value>(QStringLiteral("Upload failed: ") + AddressText(reply.Error)));
                    return;
                }
                // Only the status says "slow down": a 2xx reply was accepted, whatever its text.
                const bool rateLimited = reply.Status == 429 || (reply.Status == 503 && !reply.RetryAfter.trimmed().isEmpty());
                // A 503 without Retry-After is not taken as rate limiting; it goes on to the
                // decoding below and ends as an error.
                if (rateLimited) {
                    // Attempts count from 0, so with a limit of 6 the reply to attempt 5 is the
                    // last one, and no wait follows it.
                    if (attempt + 1 >= UploadAttempts) {
                        Fulfil(promise, Failure<Value>(QStringLiteral("The server kept rate-limiting the upload - try again in a minute.")));
                        return;
                    }
                    // Doubles from 2 seconds: attempts 0 to 4 give 2, 4, 8, 16 and 32 seconds. It
                    // applies only when Retry-After gives no usable wait.
                    const auto fallback = std::chrono::milliseconds(1000LL << (attempt + 1));
                    // The cap covers the service's own figure too: a Retry-After of 300 seconds
                    // becomes a wait of 60.
                    const auto wait = std::min<std::chrono::milliseconds>(
                        ResolveRetryAfter(reply.RetryAfter, clock_->UtcNow(), fallback), MaxRetryWait);
                    // The callback holds `self`, which is what keeps the function alive between
                    // attempts; once no step holds it, it is freed.
                    clock_->After(wait, this, [self, attempt] { (*self)(attempt + 1); });
                    return;
                }
                if (reply.Status == 426) {
                    Fulfil(promise, Failure<Value>(QStringLiteral("This build is older than the server's minimum - please update.")));
                    return;
                }
                struct Read {
                    Value Decoded;
                    QString Error;  // why it did not read, for the log
                };
                // Refusals are decoded as well as acceptances, because their body may carry an
                // Error or Message for the user. The status is judged afterwards, in the
                // continuation.
                OffThread([text = reply.Text]() -> Read {
                    try {
                        Value decoded = sync_json::Read<BulkUploadResponse>(text.toStdString());
                        // A null reply raises no exception, so it gets a reason here; otherwise
                        // the log entry for an unreadable acceptance would have nothing to say.
                        return Read{decoded, decoded ? QString() : QStringLiteral("the reply was empty (null)")};
                    } catch (const std::exception& e) {
                        return Read{std::nullopt, What(e)};
                    }
                }).then(this, [promise, url, status = reply.Status](const Read& read) {
                    const Value& decoded = read.Decoded;
                    if (status >= 200 && status <= 299) {
                        // An unreadable acceptance is not a success: the frames must not be marked synced.
                        if (!decoded) {
                            LogUnreadable("POST", url.toString(), read.Error);
                            Fulfil(promise, Failure<Value>(QStringLiteral("The server's reply to the upload could not be read.")));
                            return;
                        }
                        Fulfil(promise, Success(decoded));
                        return;
                    }
                    QString error;
                    // Error is preferred over Message, and empty strings count as missing, so the
                    // user gets the plain status text rather than a blank. A refusal that did not
                    // decode ends there too.
                    if (decoded && decoded->Error && !decoded->Error->empty()) error = ServiceWords(*decoded->Error);
                    else if (decoded && decoded->Message && !decoded->Message->empty()) error = ServiceWords(*decoded->Message);
                    else error = QStringLiteral("The server returned ") + StatusText(status) + QStringLiteral(".");
                    // `decoded` travels with the error and may be none, so callers must test it
                    // before reading details from a refused upload.
                    Fulfil(promise, Failure<Value>(error, decoded));
                });
            });
        });
    };
    (*attemptFn)(0);
    return promise->future();
}

}  // namespace qm
