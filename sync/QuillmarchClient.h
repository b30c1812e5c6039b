#pragma once
// The REST client of the web service: the account's lists, creating locations and equipment,
// the gzip NDJSON bulk upload with its rate-limit retries, and staging progress. Every request
// carries the bearer token of QuillmarchAuth and goes to its base URL, read anew per call; request
// starts are spaced at least 160 ms apart. Results are (value, error text) pairs: the error is none
// on success and a complete sentence otherwise. UI thread.
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/HttpTransport.h"
#include "sync/ServiceRecords.h"

namespace qm {

class QuillmarchAuth;

template <class T>
struct ServiceResult {
    T Value{};
    std::optional<QString> Error;  // none on success
    bool Ok() const { return !Error.has_value(); }
};

class QuillmarchClient : public QObject {
    Q_OBJECT

public:
    // `http` and `auth` must outlive the client; `clock` null means the system clock.
    QuillmarchClient(HttpTransport* http, QuillmarchAuth* auth, QObject* parent = nullptr,
                     ServiceClock* clock = nullptr);

    // The auth's base URL without trailing "/".
    QString BaseUrl() const;

    QFuture<ServiceResult<std::vector<Location>>> GetLocationsAsync();
    QFuture<ServiceResult<std::vector<Equipment>>> GetEquipmentsAsync();
    QFuture<ServiceResult<std::vector<Project>>> GetProjectsAsync();
    QFuture<ServiceResult<std::optional<Location>>> CreateLocationAsync(const CreateLocationRequest& request);
    QFuture<ServiceResult<std::optional<Equipment>>> CreateEquipmentAsync(const CreateEquipmentRequest& request);
    // None with no error when the service answers JSON null.
    QFuture<ServiceResult<std::optional<StagingProgressResponse>>> GetStagingProgressAsync(const QString& batchId);
    // One gzip NDJSON request per call (the records in order, one line each), retried while
    // the service answers 429 (or 503 with Retry-After). A refused upload keeps the decoded reply
    // beside its error; a 2xx reply that does not read as an upload reply is an error too.
    QFuture<ServiceResult<std::optional<BulkUploadResponse>>> UploadBulkAsync(std::vector<NinaUploadRequest> records,
                                                                             std::int64_t locationId,
                                                                             std::int64_t equipmentId);
    // The same upload from records already written as compact JSON, one per entry (the
    // headless tool's road); blank entries are skipped.
    QFuture<ServiceResult<std::optional<BulkUploadResponse>>> UploadBulkNdjsonAsync(const std::vector<std::string>& lines,
                                                                                   std::int64_t locationId,
                                                                                   std::int64_t equipmentId);

    // The whole-request time limit and default headers of the service's HTTP client, shared by
    // the program and the headless tool.
    static constexpr std::chrono::seconds RequestTimeout{30};
    static void SetServiceHeaders(HttpTransport& http);

    // Replies larger than this are refused unread (lists, staging, created records, uploads).
    static constexpr qint64 MaxReplyBytes = HttpTransport::DefaultMaxBody;
    static constexpr std::chrono::milliseconds Spacing{160};
    static constexpr int UploadAttempts = 6;
    static constexpr std::chrono::seconds MaxRetryWait{60};

    // The wait before the next upload attempt: a positive Retry-After (seconds or HTTP date),
    // else `fallback`.
    static std::chrono::milliseconds ResolveRetryAfter(const QByteArray& retryAfter, const QDateTime& utcNow,
                                                       std::chrono::milliseconds fallback);
    // An HTTP date in any of its three forms, as UTC; none when it is not one. A two-digit year
    // is read against `utcNow`.
    static std::optional<QDateTime> ParseHttpDate(const QByteArray& text, const QDateTime& utcNow);
    // The first line of an error body for messages ("" for blank or HTML bodies), through
    // ReplyText, cut at 200.
    static QString FirstLine(const QString& body);

private:
    struct SendResult {
        std::optional<QString> Body;
        std::optional<QString> Error;
    };
    // Waits for the caller's turn and the spacing, then runs `go`.
    void Throttle(std::function<void()> go);
    void AdmitNext();
    QFuture<SendResult> SendAsync(const QByteArray& method, const QString& path, const QByteArray& body = {},
                                  const QByteArray& contentType = {});
    std::optional<QString> RefuseInsecure() const;
    using UploadResult = ServiceResult<std::optional<BulkUploadResponse>>;
    // The attempts of one upload over its finished gzip body.
    QFuture<UploadResult> SendUpload(QByteArray body, std::int64_t locationId, std::int64_t equipmentId);
    template <class Response, class Item>
    QFuture<ServiceResult<std::vector<Item>>> GetList(const QString& path, std::vector<Item> Response::*member,
                                                      const QString& prefix);
    // POSTs `request` as JSON to `path` and reads back the created record; `what` names it in
    // the error texts ("location", "equipment").
    template <class Response, class Record, class Request>
    QFuture<ServiceResult<std::optional<Record>>> Create(const QString& path, const Request& request,
                                                         std::optional<Record> Response::*member, const QString& what);
    // Runs `work` on the client's own thread, so a large reply is never read on the window's.
    template <class Work>
    auto OffThread(Work work) -> QFuture<decltype(work())>;

    HttpTransport* http_;
    QuillmarchAuth* auth_;
    ServiceClock* clock_;
    std::deque<std::function<void()>> gateQueue_;
    bool gateBusy_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastStart_;
    // Decodes replies and outlines logged ones off the window's thread; declared last, so it is
    // destroyed first and waits for its work to end.
    QThreadPool decoder_;
};

// One gzip member (zlib level 6) of the records' compact JSON, each followed by "\n".
QByteArray GzipNdjson(const std::vector<NinaUploadRequest>& records);
QByteArray GzipNdjson(const std::vector<std::string>& lines);

}  // namespace qm
