#pragma once
// A scripted web service for the cloud client's tests: a QTcpServer on 127.0.0.1 (port 0) that
// reads whole HTTP/1.1 requests, records each one (method, target, headers, body with gzip undone)
// and answers with whatever the test's handler returns. Nothing leaves the machine.
#include <zlib.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sync/HttpTransport.h"
#include "tests/sync/EventLoop.h"

namespace qm::test {

inline QCoreApplication& SyncTestApp() {
    static int argc = 1;
    static char name[] = "quillmarch-sync-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// The result of a future, waiting on the event loop for it.
template <class T>
T Await(QFuture<T> f, int ms = 10000) {
    WaitFor([&] { return f.isFinished(); }, ms);
    EXPECT_TRUE(f.isFinished()) << "the operation did not finish";
    if (!f.isFinished() || f.isCanceled()) return T{};
    return f.result();
}
inline void Await(QFuture<void> f, int ms = 10000) {
    WaitFor([&] { return f.isFinished(); }, ms);
    EXPECT_TRUE(f.isFinished()) << "the operation did not finish";
}

inline QByteArray Gunzip(const QByteArray& in) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) return {};
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char chunk[16384];
    int rc = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, static_cast<qsizetype>(sizeof chunk - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray("<not gzip>");
}

struct RecordedRequest {
    QByteArray Method;
    QByteArray Target;  // path and query as sent
    QMap<QByteArray, QByteArray> Headers;  // names in lower case
    QByteArray RawBody;
    QByteArray Body;  // gzip undone when the request said so
    std::optional<std::chrono::steady_clock::time_point> At;  // the test clock's time, when one is set
    QByteArray Header(const QByteArray& name) const { return Headers.value(name.toLower()); }
    bool Has(const QByteArray& name) const { return Headers.contains(name.toLower()); }
};

struct FakeReply {
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> Headers;
    bool Hang = false;  // never answer
    bool NoLength = false;  // no Content-Length: the body runs until the connection closes
};

class FakeService : public QObject {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    // `host`: another loopback address (127.0.0.2) makes a second service the client cannot
    // mistake for the first.
    explicit FakeService(Handler handler = {}, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
        : handler_(std::move(handler)), host_(host) {
        SyncTestApp();
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
        server_.listen(host_, 0);
    }

    QString BaseUrl() const { return QStringLiteral("http://%1:%2").arg(host_.toString()).arg(server_.serverPort()); }
    quint16 Port() const { return server_.serverPort(); }
    void SetHandler(Handler h) { handler_ = std::move(h); }
    // Requests are stamped with this clock's time when it is set.
    void SetClock(const ServiceClock* clock) { clock_ = clock; }
    const std::vector<RecordedRequest>& Requests() const { return requests_; }
    std::size_t Count() const { return requests_.size(); }
    bool WaitForRequests(std::size_t n, int ms = 10000) { return WaitFor([&] { return requests_.size() >= n; }, ms); }

private:
    void Accept() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                buffer->append(s->readAll());
                while (TryServe(s, *buffer)) {
                }
            });
        }
    }

    // Serves one complete request from the front of `buffer`; false when it is not complete yet.
    bool TryServe(QTcpSocket* s, QByteArray& buffer) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return false;
        RecordedRequest r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.Method = first.value(0);
        r.Target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) r.Headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.Header("Content-Length").toLongLong();
        if (buffer.size() < end + 4 + length) return false;
        r.RawBody = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        r.Body = r.Header("Content-Encoding") == "gzip" ? Gunzip(r.RawBody) : r.RawBody;
        if (clock_) r.At = clock_->Now();
        requests_.push_back(r);
        const FakeReply reply = handler_ ? handler_(r) : FakeReply{};
        if (reply.Hang) return true;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.Status) + " X\r\n";
        if (!reply.ContentType.isEmpty()) out += "Content-Type: " + reply.ContentType + "\r\n";
        for (const auto& h : reply.Headers) out += h.first + ": " + h.second + "\r\n";
        if (reply.NoLength) {
            out += "Connection: close\r\n\r\n";
            out += reply.Body;
            s->write(out);
            s->disconnectFromHost();
            return false;
        }
        out += "Content-Length: " + QByteArray::number(reply.Body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
        out += reply.Body;
        s->write(out);
        return true;
    }

    QTcpServer server_;
    Handler handler_;
    QHostAddress host_;
    const ServiceClock* clock_ = nullptr;
    std::vector<RecordedRequest> requests_;
};

// A clock that never sleeps: each wait is recorded and moves the clock's own time; the waiting
// code then runs from the event loop at once. In manual mode waits run only when Advance passes them.
class FakeClock : public ServiceClock {
public:
    explicit FakeClock(bool automatic = true) : automatic_(automatic) {}
    std::chrono::steady_clock::time_point Now() const override { return now_; }
    QDateTime UtcNow() const override { return utc_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count()); }
    void After(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        waits_.push_back(delay);
        if (automatic_) {
            now_ += delay;
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
            return;
        }
        pending_.push_back({now_ + delay, QPointer<QObject>(context), std::move(fn)});
    }
    // Moves time on; runs the manual waits that are due.
    void Advance(std::chrono::milliseconds by) {
        now_ += by;
        std::vector<Pending> due;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->When <= now_) {
                due.push_back(std::move(*it));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& p : due)
            if (p.Context) p.Fn();
    }
    const std::vector<std::chrono::milliseconds>& Waits() const { return waits_; }
    void SetUtc(const QDateTime& utc) { utc_ = utc; start_ = now_; }

private:
    struct Pending {
        std::chrono::steady_clock::time_point When;
        QPointer<QObject> Context;
        std::function<void()> Fn;
    };
    bool automatic_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
    std::chrono::steady_clock::time_point start_{std::chrono::hours(1000)};
    QDateTime utc_ = QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    std::vector<std::chrono::milliseconds> waits_;
    std::vector<Pending> pending_;
};

}  // namespace qm::test
