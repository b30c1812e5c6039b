// The HTTP layer under replies larger than their cap: whatever the form of the reply, the request
// ends at the cap and what the transport held stays near the cap, not near the reply's size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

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
        if (c.kind != Kind::GzipBomb) EXPECT_LT(svc.Sent(), kReply / 2) << "the request was not ended at the cap";
    }
}

}  // namespace
}  // namespace qm
