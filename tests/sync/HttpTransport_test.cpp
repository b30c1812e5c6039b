// The HTTP layer under replies larger than their cap: whatever the form of the reply, the request
// ends at the cap and what the transport held stays near the cap, not near the reply's size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sync/HttpTransport.h"
#include "tests/sync/SyncTestSupport.h"

namespace qm {
namespace {

using namespace sync_test;

// A service on its own thread that answers every request with one large reply as fast as the
// connection takes it, so the reading side is never given time to catch up on its own.
class FloodService {
public:
    enum class Kind { Announced, Chunked, CloseDelimited, GzipBomb };

    FloodService(Kind kind, qint64 bytes) : kind_(kind), bytes_(bytes) {
        test::SyncTestApp();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "the flood service could not listen: " << std::strerror(errno);
        port_ = ntohs(address.sin_port);
        if (kind_ == Kind::GzipBomb) gzip_ = Gzip(bytes_);
        thread_ = std::thread([this] { Run(); });
    }
    ~FloodService() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // Body bytes the service managed to hand to the connection before it was ended.
    qint64 Sent() const { return sent_; }

private:
    static QByteArray Gzip(qint64 bytes) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        const QByteArray zeros(1 << 20, '\0');
        QByteArray out;
        char chunk[1 << 16];
        for (qint64 done = 0; done <= bytes; done += zeros.size()) {
            const bool last = done + zeros.size() > bytes;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            z.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
            do {
                z.next_out = reinterpret_cast<Bytef*>(chunk);
                z.avail_out = sizeof chunk;
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                out.append(chunk, static_cast<qsizetype>(sizeof chunk - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    }

    bool Write(int fd, const char* data, std::size_t size) {
        while (size > 0 && !stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return size == 0;
    }

    void Serve(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        switch (kind_) {
        case Kind::Announced: reply += "Content-Length: " + std::to_string(bytes_) + "\r\n\r\n"; break;
        case Kind::Chunked: reply += "Transfer-Encoding: chunked\r\n\r\n"; break;
        case Kind::CloseDelimited: reply += "Connection: close\r\n\r\n"; break;
        case Kind::GzipBomb:
            reply += "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip_.size()) + "\r\n\r\n";
            break;
        }
        if (!Write(fd, reply.data(), reply.size())) return;
        if (kind_ == Kind::GzipBomb) {
            if (Write(fd, gzip_.constData(), static_cast<std::size_t>(gzip_.size()))) sent_ += gzip_.size();
            return;
        }
        const std::string block(64 * 1024, ' ');
        const std::string chunked = "10000\r\n" + block + "\r\n";
        while (sent_ < bytes_) {
            const std::string& piece = kind_ == Kind::Chunked ? chunked : block;
            if (!Write(fd, piece.data(), piece.size())) return;
            sent_ += static_cast<qint64>(block.size());
        }
        if (kind_ == Kind::Chunked) Write(fd, "0\r\n\r\n", 5);
    }

    void Run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Serve(fd);
            ::close(fd);
        }
    }

    Kind kind_;
    qint64 bytes_;
    QByteArray gzip_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

TEST(HttpTransport, AnOversizedReplyEndsAtTheCapWhateverItsForm) {
    using Kind = FloodService::Kind;
    constexpr qint64 kReply = 100LL * 1024 * 1024;
    constexpr qint64 kCap = HttpTransport::DefaultMaxBody;
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"announced-length", Kind::Announced},
        {"chunked-without-a-length", Kind::Chunked},
        {"until-the-connection-closes", Kind::CloseDelimited},
        {"gzip-bomb", Kind::GzipBomb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloodService svc(c.kind, kReply);
        HttpTransport http(30s);
        const HttpReply reply = Await(http.Send("GET", QUrl(svc.BaseUrl() + "/api/v1/list/locations")), 30000);
        EXPECT_EQ(reply.Result, HttpReply::Outcome::TooLarge) << reply.Error.toStdString();
        EXPECT_EQ(reply.Error, "it is larger than 4 MB");
        EXPECT_TRUE(reply.Body.isEmpty());
        // Its own body up to the cap, and a small read-ahead: never the reply as it streams in.
        EXPECT_LE(http.HeldBytesPeak(), kCap + 4 * HttpTransport::ReadBufferBytes) << "held " << http.HeldBytesPeak();
        if (c.kind != Kind::GzipBomb) {
            EXPECT_LT(svc.Sent(), kReply / 2) << "the request was not ended at the cap";
        }
    }
}

// A service that answers a request with bytes written as given, piece by piece, then closes or
// keeps the connection open. It records the request's head.
class RawService : public QObject {
public:
    RawService() {
        test::SyncTestApp();
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    head_ += s->readAll();
                    if (!head_.contains("\r\n\r\n") || answered_) return;
                    answered_ = true;
                    for (const QByteArray& piece : pieces_) {
                        s->write(piece);
                        s->flush();
                    }
                    if (close_) s->disconnectFromHost();
                });
            }
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    void Answer(QList<QByteArray> pieces, bool close) {
        pieces_ = std::move(pieces);
        close_ = close;
        answered_ = false;
        head_.clear();
    }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    const QByteArray& Head() const { return head_; }

private:
    QTcpServer server_;
    QList<QByteArray> pieces_;
    bool close_ = true;
    bool answered_ = false;
    QByteArray head_;
};

QByteArray Gzipped(const QByteArray& plain) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(plain.size())) + 32), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

TEST(HttpTransport, RepliesAreReadInEveryFormHttpAllows) {
    using O = HttpReply::Outcome;
    const QByteArray gz = Gzipped(R"({"a":1})");
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        bool close;
        O outcome;
        int status;
        QByteArray body;
        QString error;
    };
    const Case cases[] = {
        {"chunks-with-extensions-and-a-trailer",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhel", "lo\r\n6\r\n world\r\n0\r\nX-Trailer: y\r\n\r\n"}, false,
         O::Answered, 200, "hello world", ""},
        {"an-interim-reply-first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}, false, O::Answered, 201, "ok", ""},
        {"gzip-in-two-pieces",
         {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n\r\n" + gz.left(5), gz.mid(5)},
         false, O::Answered, 200, R"({"a":1})", ""},
        {"chunked-wins-over-a-length", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}, false,
         O::Answered, 200, "ok", ""},
        {"until-the-connection-closes", {"HTTP/1.1 200 OK\r\n\r\nab", "c"}, true, O::Answered, 200, "abc", ""},
        {"line-feeds-only", {"HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno"}, false, O::Answered, 404, "no", ""},
        {"no-body-after-204", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, O::Answered, 204, "", ""},
        {"cut-short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true, O::Failed, 0, "",
         "the connection closed before the whole reply had arrived"},
        {"chunks-cut-short", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"}, true, O::Failed, 0, "",
         "the connection closed before the whole reply had arrived"},
        {"damaged-chunk-size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"}, false, O::Failed, 0, "",
         "the reply's chunked body is damaged"},
        {"damaged-gzip", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 6\r\n\r\nnot-gz"}, false, O::Failed, 0, "",
         "the reply's compressed body is damaged"},
        {"an-encoding-not-asked-for", {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 2\r\n\r\nxx"}, false, O::Failed, 0, "",
         "the reply is encoded as \"br\", which cannot be read"},
        {"two-lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"}, false, O::Failed, 0, "",
         "the reply's length is not valid"},
        {"not-http", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, true, O::Failed, 0, "", "the server's reply is not HTTP"},
        {"closed-without-a-reply", {}, true, O::Failed, 0, "", "the server closed the connection without replying"},
        {"closed-in-the-head", {"HTTP/1.1 200 OK\r\nContent-Le"}, true, O::Failed, 0, "", "the connection closed in the middle of the reply"},
        {"headers-without-end", {"HTTP/1.1 200 OK\r\nX-Filler: " + QByteArray(70 * 1024, 'x')}, false, O::Failed, 0, "",
         "the reply's headers are larger than 64 KB"},
    };
    RawService svc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc.Answer(c.pieces, c.close);
        HttpTransport http(10s);
        const HttpReply r = Await(http.Send("GET", QUrl(svc.BaseUrl() + "/x")), 15000);
        EXPECT_EQ(r.Result, c.outcome) << r.Error.toStdString();
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Body, c.body);
        EXPECT_EQ(r.Error, c.error);
    }
}

TEST(HttpTransport, TheRequestCarriesItsHostAndLengthAndNoHeaderWritesLinesOfItsOwn) {
    RawService svc;
    svc.Answer({"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 7\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Length: 1\r\n\r\n\xE9"},
               false);
    HttpTransport http(10s);
    http.SetDefaultHeader("Accept", "application/json");
    const QUrl url(svc.BaseUrl() + "/api/v1/x?batchId=a%20b");
    const HttpReply r = Await(http.Send("POST", url, {{"Authorization", "Bearer t"}, {"Accept", "text/plain"}}, "{}"));
    EXPECT_EQ(r.Status, 429);
    EXPECT_EQ(r.RetryAfter, "7");
    EXPECT_EQ(r.Text, QString::fromUtf8("\xC3\xA9")) << "decoded by the charset the reply names";
    const QByteArray head = svc.Head();
    EXPECT_TRUE(head.startsWith("POST /api/v1/x?batchId=a%20b HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) + "\r\n"))
        << head.constData();
    for (const char* line : {"\r\nAccept: text/plain\r\n", "\r\nAuthorization: Bearer t\r\n", "\r\nContent-Length: 2\r\n",
                             "\r\nConnection: close\r\n", "\r\nAccept-Encoding: gzip\r\n"})
        EXPECT_TRUE(head.contains(line)) << line << head.constData();
    EXPECT_EQ(head.count("Accept:"), 1) << "a header named again replaces the default";

    // A value with a line break (a pasted token, say) is refused before anything is sent.
    svc.Answer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false);
    const HttpReply refused = Await(http.Send("GET", url, {{"Authorization", "Bearer t\r\nX-Evil: 1"}}));
    EXPECT_EQ(refused.Result, HttpReply::Outcome::Failed);
    EXPECT_EQ(refused.Error, "the request was not sent: its header \"Authorization\" was refused (it holds a line break)");
    EXPECT_TRUE(svc.Head().isEmpty());
}

// The desktop's proxy for the length of one test, put back however the test ends.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const QByteArray& proxy) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qunsetenv(name);
        }
        qputenv("http_proxy", proxy);
    }
    ~ProxyEnvironment() {
        for (const auto& [name, set, value] : saved_) set ? qputenv(name, value) : qunsetenv(name);
    }

private:
    std::vector<std::tuple<const char*, bool, QByteArray>> saved_;
};

TEST(HttpTransport, AProxyAskingForItsOwnSignInIsNamedAsTheProxy) {
    RawService proxy;
    proxy.Answer({"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 0\r\n\r\n"},
                 false);
    ProxyEnvironment environment(proxy.BaseUrl().toLatin1());
    HttpTransport http(10s);
    const HttpReply r = Await(http.Send("GET", QUrl("http://svc.example/api/v1/list/projects")));
    EXPECT_TRUE(proxy.Head().startsWith("CONNECT svc.example:80 ")) << proxy.Head().constData();
    EXPECT_EQ(r.Result, HttpReply::Outcome::Failed);
    EXPECT_EQ(r.Error, "the proxy server asked for a sign-in of its own (407 Proxy Authentication Required) - check the "
                       "proxy's user name and password in the proxy settings");
}

// A service that speaks TLS with a self-signed certificate for another name: every check of the
// connection fails, each with its own text.
class UntrustedTlsService : public QTcpServer {
public:
    UntrustedTlsService() {
        test::SyncTestApp();
        listen(QHostAddress::LocalHost, 0);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        static const QByteArray key = "-----BEGIN PRIVATE KEY-----\n"
                                      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+j36u7kDfix+Sccj\n"
                                      "pQStXxYIDVV3xRqhaZ7tUS0cziOhRANCAARxqR3jKvmxb+sUYPB2ew0hV2XB8bMq\n"
                                      "a+bI9gxDxz1YtZ6pFaFw8wMxSDHX+FvABCZBk89ytryY0/PTOvdhoGVI\n"
                                      "-----END PRIVATE KEY-----\n";
        static const QByteArray certificate = "-----BEGIN CERTIFICATE-----\n"
                                              "MIIBjTCCATOgAwIBAgIUWGJrqUjsK18XzFUcoUXAH/RyY5owCgYIKoZIzj0EAwIw\n"
                                              "GzEZMBcGA1UEAwwQdGxzLXRlc3QuaW52YWxpZDAgFw0yNjEyMTgxMTUzMDFaGA8y\n"
                                              "MTI2MTEyNDExNTMwMVowGzEZMBcGA1UEAwwQdGxzLXRlc3QuaW52YWxpZDBZMBMG\n"
                                              "ByqGSM49AgEGCCqGSM49AwEHA0IABHGpHeMq+bFv6xRg8HZ7DSFXZcHxsypr5sj2\n"
                                              "DEPHPVi1nqkVoXDzAzFIMdf4W8AEJkGTz3K2vJjT89M692GgZUijUzBRMB0GA1Ud\n"
                                              "DgQWBBRW4AwMGK+qflQmzl24DYV7Oh+uPTAfBgNVHSMEGDAWgBRW4AwMGK+qflQm\n"
                                              "zl24DYV7Oh+uPTAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQCH\n"
                                              "5V7usn3GwvyowaM5OvVOyEoHoxKYVzL6IE+k0+QEXwIgbiXkAa0l2blCsOb6k2zl\n"
                                              "1xCvGIiJJrezEO/FovI+z74=\n"
                                              "-----END CERTIFICATE-----\n";
        auto* socket = new QSslSocket(this);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(QSslCertificate(certificate));
        socket->setPrivateKey(QSslKey(key, QSsl::Ec));
        socket->startServerEncryption();
    }
};

TEST(HttpTransport, EachTlsFailureIsToldOnce) {
    UntrustedTlsService svc;  // the application first: TLS is looked up through it
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS on this computer";
    HttpTransport http(10s);
    const HttpReply r = Await(http.Send("GET", QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(svc.serverPort()))));
    ASSERT_EQ(r.Result, HttpReply::Outcome::Failed);
    const QStringList told = QString(r.Error).replace(QStringLiteral(" ("), QStringLiteral("; ")).remove(QLatin1Char(')')).split(QStringLiteral("; "));
    EXPECT_GE(told.size(), 2) << r.Error.toStdString();
    for (const QString& text : told) EXPECT_EQ(told.count(text), 1) << r.Error.toStdString();
}

}  // namespace
}  // namespace qm
