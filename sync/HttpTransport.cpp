/*
 * Sends HTTP/1.1 requests over its own sockets and answers each through a future holding an
 * HttpReply, failures included. Send merges the headers and creates an HttpExchange, which
 * connects, writes the request and feeds the arriving bytes to a ReplyReader; the reader parses
 * the head, undoes chunking and compression and keeps to the size cap. Whatever comes first, a
 * finished reply, a refusal, a socket error or the timeout, settles the exchange once, and it then
 * deletes itself. A same-origin redirect starts over with a new socket and reader inside the same
 * exchange. The work runs in event-loop callbacks and takes no locks.
 */
#include "sync/HttpTransport.h"

#include <zlib.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPromise>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

#include "sync/Promises.h"
#include "sync/ReplyText.h"

namespace qm {
namespace {

// The real clock: steady time for waits, which setting the computer's clock does not disturb, and
// UTC wall time for dates.
class SystemClock final : public ServiceClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
    QDateTime UtcNow() const override { return QDateTime::currentDateTimeUtc(); }
    // The due moment is fixed here once, so a timer armed again after waking early does not
    // lengthen the whole wait. If `context` is destroyed first, `fn` does not run.
    void After(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        Arm(std::chrono::steady_clock::now() + delay, context, std::move(fn));
    }

private:
    // Precise timers: Qt's default for waits of 2 s and more is a coarse timer, which may fire up
    // to 5 % early, and a service that asked for 3 s must not hear from us after 2.9 s. A timer
    // that still wakes early is armed again for the rest.
    static void Arm(std::chrono::steady_clock::time_point due, QObject* context, std::function<void()> fn) {
        // Rounded up, because cutting the fraction would wake too soon: 2.4 ms left becomes a 3 ms
        // timer. A moment already past gives a negative value, which the next line raises to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer, context,
                           [due, context, fn = std::move(fn)]() mutable {
                               // Each round moves `fn` into the next timer, so one timer at a time
                               // holds it and it runs once.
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

bool IsHttps(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }
// Every scheme but https gets 80; Connect turns away anything other than http and https before it
// uses the port.
int DefaultPort(const QUrl& url) { return IsHttps(url) ? 443 : 80; }

bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(DefaultPort(a)) == b.port(DefaultPort(b));
}

// "https://host:port" of a URL a reply named, as a refusal names it; the scheme alone for an
// address without a host (its path and query are the reply's, and may carry anything).
QString Origin(const QUrl& url) {
    const QString scheme = ReplyText(url.scheme().toLower());
    if (url.host().isEmpty()) return scheme + QLatin1Char(':');
    return scheme + QStringLiteral("://") + ReplyText(url.host(QUrl::FullyEncoded)) + QLatin1Char(':') +
           QString::number(url.port(DefaultPort(url)));
}

// The desktop's proxy settings for the service, but never a proxy for this computer itself. A
// connection can go through an HTTP (CONNECT) or SOCKS proxy; caching proxies are for whole
// requests, which this client does not hand over.
QNetworkProxy ProxyFor(const QUrl& url) {
    if (IsLoopbackHost(url.host())) return QNetworkProxy(QNetworkProxy::NoProxy);
    // The first entry this client can use wins, in the system's order. NoProxy counts as usable,
    // so a direct connection listed ahead of a proxy is respected; a list without a usable entry
    // also means direct.
    for (const QNetworkProxy& p : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
        if (p.type() == QNetworkProxy::NoProxy || p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::Socks5Proxy)
            return p;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// Turns the body into text by the charset of the Content-Type. In "text/html;
// charset=\"ISO-8859-1\"" the quotes are stripped and the name goes to the decoder; a missing or
// unknown charset falls back to UTF-8. If several are given, the last one counts.
QString DecodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    for (const QByteArray& part : contentType.split(';')) {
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

namespace http_detail {

constexpr qsizetype kMaxHead = 64 * 1024;       // status line and headers, and a chunked body's trailer
constexpr qsizetype kMaxChunkLine = 4 * 1024;   // one chunk-size line with its extensions
// Ten redirects are followed; the eleventh ends the request.
constexpr int kMaxRedirects = 10;

// Reads one HTTP/1.1 reply as its bytes arrive: the head, then the body by its announced length,
// in chunks, or until the connection closes, undoing gzip or deflate. The body is held once,
// decoded, and never past the cap; raw bytes past the cap end it too, so a body that decodes to
// little cannot run on either.
class ReplyReader {
public:
    // Done, Failed and TooLarge are final: once in one of them the reader takes no more bytes, and
    // End changes nothing.
    enum class State { Head, Body, Done, Failed, TooLarge };

    // `headRequest` matters because a reply to HEAD may announce a length though no body follows;
    // waiting for one would turn a good reply into a cut one.
    ReplyReader(qint64 cap, bool headRequest) : cap_(cap), headRequest_(headRequest) {}
    ~ReplyReader() {
        // Only a stream that inflateInit2 has set up may be ended, and inflating_ is set right
        // after that succeeds.
        if (inflating_) inflateEnd(&z_);
    }
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    State Current() const { return state_; }
    bool Ended() const { return state_ == State::Done || state_ == State::Failed || state_ == State::TooLarge; }
    // 0 until a final head has been parsed; interim replies do not set it.
    int Status() const { return status_; }
    const QString& Error() const { return error_; }
    // Moves the body out instead of copying it, so it is meant to be taken once, after Done.
    QByteArray TakeBody() { return std::move(body_); }
    // The first value of a header (names without letter case), empty when absent.
    QByteArray Header(const QByteArray& name) const {
        for (const auto& h : headers_)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
        return {};
    }
    // What this reply holds now: its body and any part-read line.
    qint64 Held() const { return body_.size() + pending_.size(); }
    bool ReceivedAny() const { return receivedAny_; }

    // Uses bytes from `data` and returns how many. Stops right after a final head, so the caller
    // can look at the status and headers before any of the body is read.
    qsizetype Feed(QByteArrayView data) {
        if (!data.isEmpty()) receivedAny_ = true;
        qsizetype used = 0;
        while (used < data.size() && !Ended()) {
            if (state_ == State::Head) {
                used += FeedHead(data.sliced(used));
                // An interim head leaves the state at Head, so the loop goes straight on to the
                // next head in the same bytes. After a final head the rest stays unused, and the
                // caller calls again with it.
                if (state_ != State::Head) return used;
            } else {
                used += FeedBody(data.sliced(used));
            }
        }
        return used;
    }

    // The connection closed: a body that runs until the close is complete, anything else is cut.
    void End() {
        if (Ended()) return;
        if (state_ == State::Head) {
            return Fail(receivedAny_ ? QStringLiteral("the connection closed in the middle of the reply")
                                     : QStringLiteral("the server closed the connection without replying"));
        }
        if (mode_ != Mode::UntilClose) return Fail(QStringLiteral("the connection closed before the whole reply had arrived"));
        FinishBody();
    }

private:
    // Length and Chunked bodies mark their own end, so a close before it means a cut reply. Only
    // UntilClose takes the close as the end.
    enum class Mode { Length, Chunked, UntilClose };
    // Size, Data and DataEnd repeat for each chunk; a chunk of size 0 leads to Trailer instead,
    // and its empty line finishes the body.
    enum class Chunk { Size, Data, DataEnd, Trailer };

    // The part-read body goes as well, so a failed reply cannot hand out half a body.
    void Fail(const QString& why) {
        state_ = State::Failed;
        error_ = why;
        body_.clear();
        pending_.clear();
    }
    // Kept apart from Fail so that the caller can report the limit; error_ stays empty, and
    // Conclude words the message from the cap.
    void Refuse() {
        state_ = State::TooLarge;
        body_.clear();
        pending_.clear();
    }

    // Gathers bytes in pending_ until a blank line ends the head, and returns how many of the new
    // ones belong to it. Say 40 bytes are held that end in "\r\n\r" and "\nBODY" arrives: the
    // search starts at 37 and finds the line feed at 40, so `end` is 41 and `used` is 1, which
    // leaves "BODY" for the body.
    qsizetype FeedHead(QByteArrayView data) {
        const qsizetype before = pending_.size();
        // A byte of the blank line may be in what came before.
        const qsizetype from = std::max<qsizetype>(0, before - 3);
        // No more than kMaxHead + 4 bytes are ever held, however much arrives at once. The 4 spare
        // bytes leave room for the blank line and let the size test below see that the limit was
        // passed.
        pending_.append(data.data(), std::min<qsizetype>(data.size(), kMaxHead + 4 - before));
        qsizetype end = -1, blank = 0;
        for (qsizetype i = from; i < pending_.size() && end < 0; ++i) {
            if (pending_[i] != '\n') continue;
            // Three spellings of the blank line are accepted after a line feed: a bare line feed,
            // CR LF, and CR CR LF. `blank` counts the line feed before it too, so the head is cut
            // in front of its last line end.
            if (i >= 1 && pending_[i - 1] == '\n') end = i + 1, blank = 2;
            else if (i >= 3 && pending_[i - 1] == '\r' && pending_[i - 2] == '\n') end = i + 1, blank = 3;
            else if (i >= 3 && pending_[i - 1] == '\r' && pending_[i - 2] == '\r' && pending_[i - 3] == '\n') end = i + 1, blank = 4;
        }
        if (end < 0) {
            if (pending_.size() > kMaxHead) Fail(QStringLiteral("the reply's headers are larger than ") + SizeText(kMaxHead));
            return data.size();
        }
        const qsizetype used = end - before;
        const QByteArray head = pending_.left(end - blank);
        pending_.clear();
        ParseHead(head);
        return used;
    }

    void ParseHead(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray statusLine = lines.value(0).trimmed();
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        // value(1) is empty when the line has no second word, so "HTTP/1.1" alone fails the test
        // below, while "HTTP/1.1 200" without a reason phrase passes.
        const int status = parts.value(1).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || !ok || parts.value(1).size() != 3 || status < 100)
            return Fail(QStringLiteral("the server's reply is not HTTP"));
        // Headers of an interim reply must not mix with those of the final one.
        headers_.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            if ((line.startsWith(' ') || line.startsWith('\t')) && !headers_.isEmpty()) {
                headers_.last().second += ' ' + line.trimmed();  // a folded line goes on the one before
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            // A line without a colon, or with nothing before it, is skipped rather than failing
            // the whole reply.
            if (colon <= 0) continue;
            headers_.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (status == 101) return Fail(QStringLiteral("the server switched to another protocol"));
        // An interim reply (100 Continue and the like): the final one follows.
        if (status < 200) return;
        status_ = status;
        StartBody();
    }

    void StartBody() {
        state_ = State::Body;
        // These replies have no body whatever their headers say. The test has to come before the
        // encoding and the length are looked at, or a HEAD reply marked gzip with a length would
        // wait for bytes that never come.
        if (headRequest_ || status_ == 204 || status_ == 304) return FinishBody();
        const QByteArray encoding = Header("Content-Encoding").trimmed().toLower();
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
            // 15 + 32: a gzip or a zlib wrapper, whichever the stream begins with.
            if (inflateInit2(&z_, 15 + 32) != Z_OK) return Fail(QStringLiteral("the decompressor could not be started"));
            // From here on the destructor has to free z_, and Append sends the body through
            // inflate.
            inflating_ = true;
        } else if (!encoding.isEmpty() && encoding != "identity") {
            return Fail(QStringLiteral("the reply is encoded as \"") + ReplyText(QString::fromLatin1(encoding)) +
                        QStringLiteral("\", which cannot be read"));
        }
        // Repeated headers are read as one list. "Transfer-Encoding: gzip" followed by
        // "Transfer-Encoding: chunked" gives ",gzip,chunked", whose last coding is chunked.
        QByteArray transfer;
        QList<QByteArray> lengths;
        for (const auto& h : headers_) {
            if (h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) transfer += ',' + h.second;
            if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                for (const QByteArray& v : h.second.split(',')) lengths.append(v.trimmed());
        }
        if (!transfer.isEmpty()) {
            // The last coding decides; a length beside it means nothing.
            const QList<QByteArray> codings = transfer.split(',');
            mode_ = codings.last().trimmed().toLower() == "chunked" ? Mode::Chunked : Mode::UntilClose;
            return;
        }
        if (lengths.isEmpty()) {
            mode_ = Mode::UntilClose;
            return;
        }
        bool ok = false;
        const qint64 length = lengths.first().toLongLong(&ok);
        // A repeated length is accepted only when the values are spelled alike: "5, 5" is 5, while
        // "5, 6" fails because nobody could tell where the body ends.
        for (const QByteArray& v : lengths)
            if (v != lengths.first()) ok = false;
        if (!ok || length < 0) return Fail(QStringLiteral("the reply's length is not valid"));
        // Announced too large: refused before a byte of it is read.
        if (length > cap_) return Refuse();
        mode_ = Mode::Length;
        remaining_ = length;
        // With length 0 no byte may ever reach FeedBody, so the body has to be finished here.
        if (remaining_ == 0) FinishBody();
    }

    qsizetype FeedBody(QByteArrayView data) {
        switch (mode_) {
        case Mode::UntilClose:
            Append(data);
            return data.size();
        case Mode::Length: {
            // Takes no more than the announced length; bytes beyond it are left unused.
            const qsizetype n = static_cast<qsizetype>(std::min<qint64>(remaining_, data.size()));
            remaining_ -= n;
            Append(data.first(n));
            if (remaining_ == 0 && !Ended()) FinishBody();
            return n;
        }
        case Mode::Chunked:
            return FeedChunked(data);
        }
        return data.size();
    }

    // One line of a chunked body (size line or trailer line) without its line end; none while
    // the line has not ended yet. A line longer than `limit` fails the reply.
    std::optional<QByteArray> Line(QByteArrayView data, qsizetype& used, qsizetype limit) {
        // Gathers a line over as many calls as it takes, keeping the unfinished part in pending_.
        // `used` is set on every path, so the caller can move on even when no line comes back. The
        // limit covers the earlier parts and the line end too, which stops an endless line from
        // filling memory.
        const qsizetype lf = data.indexOf('\n');
        const qsizetype take = lf < 0 ? data.size() : lf + 1;
        used = take;
        if (pending_.size() + take > limit) {
            Fail(QStringLiteral("the reply's chunked body is damaged"));
            return std::nullopt;
        }
        pending_.append(data.data(), take);
        if (lf < 0) return std::nullopt;
        QByteArray line = std::move(pending_);
        pending_.clear();
        // The line feed goes first, then a carriage return if there is one: "1a\r\n" and "1a\n"
        // both give "1a".
        line.chop(1);
        if (line.endsWith('\r')) line.chop(1);
        return line;
    }

    qsizetype FeedChunked(QByteArrayView data) {
        qsizetype used = 0;
        switch (chunk_) {
        case Chunk::Size: {
            const auto line = Line(data, used, kMaxChunkLine);
            if (!line) return used;
            const qsizetype extension = line->indexOf(';');
            // Extensions after the semicolon are ignored: "1A;name=x" leaves "1A", a chunk of 26
            // bytes.
            const QByteArray digits = (extension < 0 ? *line : line->left(extension)).trimmed();
            // 15 hexadecimal digits are 60 bits, so the size fits a qint64 without overflow. An
            // empty size line fails instead of counting as 0, which would end the body early.
            bool ok = !digits.isEmpty() && digits.size() <= 15;
            const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
            if (!ok || size < 0) {
                Fail(QStringLiteral("the reply's chunked body is damaged"));
                return used;
            }
            remaining_ = size;
            chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
            trailerBytes_ = 0;
            return used;
        }
        case Chunk::Data: {
            // One call may bring only part of the chunk; remaining_ carries the rest over to the
            // next.
            const qsizetype n = static_cast<qsizetype>(std::min<qint64>(remaining_, data.size()));
            remaining_ -= n;
            Append(data.first(n));
            if (remaining_ == 0) chunk_ = Chunk::DataEnd;
            return n;
        }
        case Chunk::DataEnd: {
            // The limit of 2 leaves room for just CR LF or a bare line feed. Longer text in this
            // place means the chunk was not as long as its size line said.
            const auto line = Line(data, used, 2);
            if (!line) return used;
            if (!line->isEmpty()) Fail(QStringLiteral("the reply's chunked body is damaged"));
            chunk_ = Chunk::Size;
            return used;
        }
        case Chunk::Trailer: {
            const auto line = Line(data, used, kMaxChunkLine);
            if (!line) return used;
            // Trailer lines are counted and dropped; they are not added to headers_. The count
            // limits them together, as Line limits only each one.
            trailerBytes_ += line->size();
            if (trailerBytes_ > kMaxHead) Fail(QStringLiteral("the reply's chunked body is damaged"));
            else if (line->isEmpty()) FinishBody();
            return used;
        }
        }
        return data.size();
    }

    // Adds body bytes, with the chunk framing already removed, to body_, through inflate when the
    // reply is compressed. It may end the reply as failed or too large, so callers must expect a
    // changed state afterwards.
    void Append(QByteArrayView raw) {
        if (Ended() || raw.isEmpty()) return;
        rawBytes_ += raw.size();
        if (rawBytes_ > cap_) return Refuse();
        if (!inflating_) {
            if (body_.size() + raw.size() > cap_) return Refuse();
            body_.append(raw.data(), raw.size());
            return;
        }
        // zlib's input pointer is not const in its usual form, but inflate only reads from it. The
        // loop uses up the input before returning, so no pointer into `raw` is needed later.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z_.avail_in = static_cast<uInt>(raw.size());
        char out[16384];
        // Decodes in pieces of at most 16 KB and checks the cap before each is added, so a small
        // input that expands enormously is stopped within one piece of the limit.
        while (z_.avail_in > 0) {
            if (streamEnded_) {
                // Another gzip member follows the first.
                if (inflateReset(&z_) != Z_OK) return Fail(QStringLiteral("the reply's compressed body is damaged"));
                streamEnded_ = false;
            }
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = sizeof out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // Z_BUF_ERROR is no damage: it only says that inflate could make no progress with the
            // buffers it had.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return Fail(QStringLiteral("the reply's compressed body is damaged"));
            const qsizetype produced = static_cast<qsizetype>(sizeof out - z_.avail_out);
            if (body_.size() + produced > cap_) return Refuse();
            body_.append(out, produced);
            // The end of a stream is only noted: input still left begins another gzip member in
            // the next round, and FinishBody needs the mark to tell a whole body from a cut one.
            if (rc == Z_STREAM_END) streamEnded_ = true;
            else if (rc == Z_BUF_ERROR && produced == 0) break;
        }
    }

    void FinishBody() {
        if (Ended()) return;
        // An empty body passes even when the headers name a compression. Once any byte has come,
        // the stream must have reached its own end, because a cut stream can decode without an
        // error up to the cut.
        if (inflating_ && rawBytes_ > 0 && !streamEnded_)
            return Fail(QStringLiteral("the reply's compressed body ends early"));
        state_ = State::Done;
    }

    // The most body bytes allowed, applied separately to the bytes as received and as decoded.
    const qint64 cap_;
    const bool headRequest_;
    State state_ = State::Head;
    Mode mode_ = Mode::UntilClose;
    Chunk chunk_ = Chunk::Size;
    int status_ = 0;
    // Kept in order of arrival with duplicates, which StartBody needs to compare repeated lengths.
    HttpHeaders headers_;
    QByteArray pending_;  // a part-read head or line
    QByteArray body_;
    // What is still to come of the whole body in Length mode, or of the current chunk in Chunked
    // mode.
    qint64 remaining_ = 0;
    // Body bytes before decompression, without chunk size lines and trailers.
    qint64 rawBytes_ = 0;
    qint64 trailerBytes_ = 0;
    bool receivedAny_ = false;
    z_stream z_{};
    bool inflating_ = false;
    // True between gzip members and after the last; false while a member is part-read.
    bool streamEnded_ = false;
    QString error_;
};

}  // namespace http_detail

using http_detail::kMaxRedirects;
using http_detail::ReplyReader;

// One request on its own connection, from the first connect through any same-origin redirects
// to the reply. A child of its transport: a transport destroyed first ends it as cancelled.
class HttpExchange : public QObject {
public:
    HttpExchange(HttpTransport* owner, QByteArray method, const QUrl& url, HttpHeaders headers, QByteArray body, qint64 cap,
                 std::function<void(HttpReply)> finish)
        : QObject(owner), owner_(owner), method_(std::move(method)), url_(url), original_(url), headers_(std::move(headers)),
          body_(std::move(body)), cap_(cap), finish_(std::move(finish)) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { End(HttpReply::Outcome::TimedOut, QStringLiteral("the request timed out")); });
    }
    // An exchange that has already finished is deleted silently, so its caller hears nothing
    // twice.
    ~HttpExchange() override {
        if (!done_) Deliver(HttpReply::Outcome::Cancelled, QStringLiteral("the request was cancelled"));
    }

    void Start(std::chrono::milliseconds timeout) {
        for (const auto& h : headers_) {
            // A pasted value with a line break would write headers of its own.
            const auto fault = h.first.contains(':') ? std::optional<QString>(QStringLiteral("it holds a colon"))
                                                     : HeaderValueFault(h.first);
            // The name's fault is reported before the value's. The message quotes at most 64
            // characters of the name and nothing of the value.
            if (const auto why = fault ? fault : HeaderValueFault(h.second))
                return End(HttpReply::Outcome::Failed, QStringLiteral("the request was not sent: its header \"") +
                                                           QString::fromLatin1(h.first).left(64) + QStringLiteral("\" was refused (") + *why +
                                                           QLatin1Char(')'));
        }
        // Started once for the whole exchange: redirects do not restart it, so `timeout` limits
        // the total time and not each hop.
        timer_.start(timeout);
        Connect();
    }

private:
    // Opens the connection for url_, both at the start and after a redirect. The old socket goes
    // first so that its late signals cannot reach the new reader, and each reply gets a fresh
    // reader because a ReplyReader cannot be reused.
    void Connect() {
        DropSocket();
        reader_ = std::make_unique<ReplyReader>(cap_, method_ == "HEAD");
        const bool tls = IsHttps(url_);
        // RemoveUserInfo keeps a user name and password in the address out of the message.
        if (!tls && url_.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
            return End(HttpReply::Outcome::Failed, QStringLiteral("\"%1\" is not a web address").arg(url_.toString(QUrl::RemoveUserInfo)));
        if (tls && !QSslSocket::supportsSsl())
            return End(HttpReply::Outcome::Failed, QStringLiteral("secure connections are not available on this computer"));
        socket_ = tls ? new QSslSocket(this) : new QTcpSocket(this);
        socket_->setProxy(ProxyFor(url_));
        // The socket stops reading from the connection while this much waits: the sender is held
        // back by the connection itself instead of filling our memory.
        socket_->setReadBufferSize(HttpTransport::ReadBufferBytes);
        connect(socket_, &QAbstractSocket::readyRead, this, [this] { Read(); });
        connect(socket_, &QAbstractSocket::disconnected, this, [this] { Closed(); });
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { Failed(e); });
        const quint16 port = static_cast<quint16>(url_.port(DefaultPort(url_)));
        // Over TLS the request waits for encrypted() rather than connected(), which comes before
        // the handshake, when the server has not yet proved who it is.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket_)) {
            connect(ssl, &QSslSocket::encrypted, this, [this] { SendRequest(); });
            connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
                // The errors are only noted. ignoreSslErrors is not called, so the handshake
                // fails, and Failed puts these texts into the message.
                tlsErrors_.clear();
                for (const QSslError& e : errors) tlsErrors_ << e.errorString();
            });
            ssl->connectToHostEncrypted(url_.host(), port);
        } else {
            connect(socket_, &QAbstractSocket::connected, this, [this] { SendRequest(); });
            socket_->connectToHost(url_.host(), port);
        }
    }

    void SendRequest() {
        QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) target = "/";
        if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
        // QUrl gives an IPv6 address without its brackets, but in the Host header they are needed
        // to tell its colons from the one before the port.
        if (host.contains(':')) host = '[' + host + ']';
        if (url_.port(DefaultPort(url_)) != DefaultPort(url_)) host += ':' + QByteArray::number(url_.port());
        QByteArray out = method_ + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        bool acceptEncoding = false;
        for (const auto& h : headers_) {
            // These four are decided by this class. A second Host or Content-Length from the
            // caller could contradict the one written here, and another Connection value would go
            // against closing after one reply.
            if (h.first.compare("Host", Qt::CaseInsensitive) == 0 || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
                h.first.compare("Connection", Qt::CaseInsensitive) == 0 || h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
                continue;
            if (h.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) acceptEncoding = true;
            out += h.first + ": " + h.second + "\r\n";
        }
        // Asks for a coding the reader can undo; a caller that names its own Accept-Encoding
        // replaces this.
        if (!acceptEncoding) out += "Accept-Encoding: gzip\r\n";
        // A POST, PUT or PATCH without a body still says "Content-Length: 0", since some servers
        // refuse such a request without a length.
        if (!body_.isEmpty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH")
            out += "Content-Length: " + QByteArray::number(body_.size()) + "\r\n";
        // One request per connection. The close also marks the end of a reply that has neither a
        // length nor chunks.
        out += "Connection: close\r\n\r\n";
        socket_->write(out);
        if (!body_.isEmpty()) socket_->write(body_);
    }

    void Read() {
        if (done_ || !socket_) return;
        // Remembered so that the loops notice when socket_ has been replaced or dropped in the
        // meantime. The old socket can still be compared and queried then, because DropSocket
        // deletes it later and not at once.
        QTcpSocket* socket = socket_;
        owner_->NoteHeld(reader_->Held() + socket->bytesAvailable());
        while (!done_ && socket == socket_ && socket->bytesAvailable() > 0) {
            const QByteArray chunk = socket->read(HttpTransport::ReadBufferBytes);
            for (qsizetype used = 0; used < chunk.size() && !done_ && socket == socket_;) {
                // Redirects are looked at once per reply, on the Feed that completes the final
                // head, before any of the body is read.
                const bool hadHead = reader_->Current() != ReplyReader::State::Head;
                used += reader_->Feed(QByteArrayView(chunk).sliced(used));
                // Counts what is in memory now: the reader's bytes, the unused rest of the chunk
                // and what the socket has buffered. With 400 of 1000 bytes used, the chunk still
                // counts 600.
                owner_->NoteHeld(reader_->Held() + (chunk.size() - used) + socket->bytesAvailable());
                if (!hadHead && reader_->Current() != ReplyReader::State::Head && Redirected()) return;
                // Anything after the end of the reply is dropped together with the socket.
                if (reader_->Ended()) return Conclude();
            }
        }
    }

    // A redirect: followed on the same origin, refused anywhere else (the request carries the
    // account's token). True when the reply was dealt with here.
    bool Redirected() {
        const int status = reader_->Status();
        if (reader_->Current() == ReplyReader::State::Failed) return false;
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
        const QByteArray location = reader_->Header("Location");
        // A redirect status without a target goes to the caller as an ordinary reply.
        if (location.isEmpty()) return false;
        const QUrl target = url_.resolved(QUrl::fromEncoded(location));
        if (!SameOrigin(original_, target)) {
            End(HttpReply::Outcome::Failed,
                QStringLiteral("the server redirected to another address (%1); the redirect was not followed").arg(Origin(target)));
            return true;
        }
        if (++redirects_ > kMaxRedirects) {
            End(HttpReply::Outcome::Failed, QStringLiteral("the server redirected too many times"));
            return true;
        }
        // As browsers do: 303, and 301 or 302 after a POST, fetch the new address with GET.
        if ((status == 303 || ((status == 301 || status == 302) && method_ == "POST")) && method_ != "HEAD") {
            method_ = "GET";
            body_.clear();
        }
        url_ = target;
        // Connect replaces both reader_ and socket_, so the redirect's own body is dropped unread,
        // and Read must return at once after this.
        Connect();
        return true;
    }

    void Closed() {
        if (done_ || !socket_) return;
        Read();
        if (done_) return;
        reader_->End();
        Conclude();
    }

    void Failed(QAbstractSocket::SocketError error) {
        if (done_ || !socket_) return;
        // The server may end a reply by closing: what it sent first is read as usual.
        if (error == QAbstractSocket::RemoteHostClosedError) return Closed();
        QString why = socket_->errorString();
        if (error == QAbstractSocket::ProxyAuthenticationRequiredError) {
            // Qt says "Authentication required", which reads as if the service wanted a sign-in.
            why = QStringLiteral("the proxy server asked for a sign-in of its own (407 Proxy Authentication Required) - "
                                 "check the proxy's user name and password in the proxy settings");
        }
        // The socket's message is the first TLS error already: the others are added once each.
        QStringList others = tlsErrors_;
        others.removeAll(why);
        if (!others.isEmpty()) why += QStringLiteral(" (") + others.join(QStringLiteral("; ")) + QLatin1Char(')');
        End(HttpReply::Outcome::Failed, why);
    }

    void Conclude() {
        switch (reader_->Current()) {
        case ReplyReader::State::TooLarge:
            // The status is passed on because the head was read before the refusal. The wording
            // continues a sentence that NoReplyText begins with "was not read:".
            return End(HttpReply::Outcome::TooLarge, QStringLiteral("it is larger than ") + SizeText(cap_), reader_->Status());
        case ReplyReader::State::Failed:
            return End(HttpReply::Outcome::Failed, reader_->Error());
        case ReplyReader::State::Done: {
            HttpReply r;
            r.Result = HttpReply::Outcome::Answered;
            r.Status = reader_->Status();
            r.RetryAfter = reader_->Header("Retry-After");
            r.ContentType = reader_->Header("Content-Type");
            // Must come before the text is decoded, as Text is made from r.Body; the caller gets
            // both the bytes and the text.
            r.Body = reader_->TakeBody();
            r.Text = DecodeBody(r.Body, reader_->Header("Content-Type"));
            return Finish(std::move(r));
        }
        default:
            return;
        }
    }

    void End(HttpReply::Outcome outcome, const QString& error, int status = 0) {
        HttpReply r;
        r.Result = outcome;
        r.Error = error;
        r.Status = status;
        Finish(std::move(r));
    }

    // Ends a running exchange. done_ is set first, so late signals and a second End do nothing and
    // the destructor does not answer again. The socket is closed before the caller hears of the
    // result, and the object goes by deleteLater because this may run inside a signal of its own
    // timer or socket.
    void Finish(HttpReply reply) {
        if (done_) return;
        done_ = true;
        timer_.stop();
        DropSocket();
        finish_(std::move(reply));
        deleteLater();
    }

    // The destructor's form of Finish: the object is already being destroyed, so there is nothing
    // to schedule with deleteLater, and timer and socket go with it.
    void Deliver(HttpReply::Outcome outcome, const QString& error) {
        done_ = true;
        HttpReply r;
        r.Result = outcome;
        r.Error = error;
        finish_(std::move(r));
    }

    void DropSocket() {
        if (!socket_) return;
        // Disconnected first, because abort() can emit disconnected and would call back into
        // Closed. Deletion is put off since this often runs inside one of the socket's own
        // signals.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }

    // Also the QObject parent, which deletes this exchange if it is still there when the transport
    // goes.
    HttpTransport* owner_;
    QByteArray method_;
    QUrl url_;
    // The address the caller asked for; redirect targets are compared with it, while url_ moves
    // on.
    const QUrl original_;
    HttpHeaders headers_;
    QByteArray body_;
    const qint64 cap_;
    std::function<void(HttpReply)> finish_;
    QTimer timer_;
    // Null before the first Connect and after DropSocket; Read and Failed return at once then.
    QTcpSocket* socket_ = nullptr;
    std::unique_ptr<ReplyReader> reader_;
    // Texts from the sslErrors signal, kept until Failed builds its message.
    QStringList tlsErrors_;
    int redirects_ = 0;
    bool done_ = false;
};

ServiceClock& ServiceClock::System() {
    // Made on first use, which C++ guards against several threads, and kept until the program
    // exits.
    static SystemClock clock;
    return clock;
}

HttpTransport::HttpTransport(std::chrono::milliseconds timeout, QObject* parent) : QObject(parent), timeout_(timeout) {}

HttpTransport::~HttpTransport() {
    // Requests still running end as cancelled while this object is whole: a caller told so may
    // send again at once, and is answered "cancelled" too instead of reaching a transport that is
    // half gone.
    closing_ = true;
    // Exchanges that have finished but still wait for deleteLater may be among these; they go
    // without answering again.
    qDeleteAll(findChildren<HttpExchange*>(Qt::FindDirectChildrenOnly));
}

void HttpTransport::SetDefaultHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& h : defaults_) {
        // Names match without letter case, and the first spelling is kept. Requests already sent
        // have their own copy of the headers, so a change affects later ones only.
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
    // Failures arrive as replies in the future. It may be finished already on return, for instance
    // after a bad address or a refused header.
    auto promise = promises::Started<HttpReply>();
    QFuture<HttpReply> future = promise->future();
    auto finish = [promise](HttpReply r) { promises::Fulfil(promise, std::move(r)); };
    if (closing_) {
        HttpReply r;
        r.Result = HttpReply::Outcome::Cancelled;
        r.Error = QStringLiteral("the request was cancelled");
        finish(std::move(r));
        return future;
    }
    // "example.com/x" is refused here: without a scheme it is a relative URL and names no host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        HttpReply r;
        r.Error = QStringLiteral("\"%1\" is not a valid address").arg(AddressText(url.toString()));
        finish(std::move(r));
        return future;
    }
    // Defaults first; a header the caller names again replaces the default.
    HttpHeaders all = defaults_;
    for (const auto& h : headers) {
        auto same = std::find_if(all.begin(), all.end(), [&h](const auto& d) { return d.first.compare(h.first, Qt::CaseInsensitive) == 0; });
        if (same != all.end()) same->second = h.second;
        else all.append(h);
    }
    // The exchange belongs to this transport and deletes itself when done. A negative limit
    // becomes 0, which lets only empty bodies through.
    auto* exchange = new HttpExchange(this, method, url, std::move(all), body, std::max<qint64>(maxBodyBytes, 0), std::move(finish));
    exchange->Start(timeout_);
    return future;
}

// Words a request that brought no usable reply. The default case covers both failed and cancelled
// requests, with the reason after the colon.
QString NoReplyText(const HttpReply& reply, const QString& shownBase) {
    const QString base = AddressText(shownBase);
    switch (reply.Result) {
    case HttpReply::Outcome::TimedOut:
        return QStringLiteral("No answer from ") + base + QStringLiteral(" in time - the request timed out.");
    case HttpReply::Outcome::TooLarge:
        return QStringLiteral("The reply from ") + base + QStringLiteral(" was not read: ") + AddressText(reply.Error) +
               QStringLiteral(".");
    default:
        return QStringLiteral("Could not reach ") + base + QStringLiteral(": ") + AddressText(reply.Error);
    }
}

// Picks the largest unit that divides evenly, so nothing is rounded: 65536 is "64 KB", 1572864 is
// "1536 KB" and 1500 stays "1500 bytes".
QString SizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0) return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// A code that is not listed, such as 599, gives an empty string, which StatusText relies on.
QString StatusName(int status) {
    // The reason phrases of RFC 9110 and the registry beside it.
    switch (status) {
    case 100: return QStringLiteral("Continue");
    case 101: return QStringLiteral("Switching Protocols");
    case 102: return QStringLiteral("Processing");
    case 103: return QStringLiteral("Early Hints");
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 203: return QStringLiteral("Non-Authoritative Information");
    case 204: return QStringLiteral("No Content");
    case 205: return QStringLiteral("Reset Content");
    case 206: return QStringLiteral("Partial Content");
    case 207: return QStringLiteral("Multi-Status");
    case 208: return QStringLiteral("Already Reported");
    case 226: return QStringLiteral("IM Used");
    case 300: return QStringLiteral("Multiple Choices");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 303: return QStringLiteral("See Other");
    case 304: return QStringLiteral("Not Modified");
    case 305: return QStringLiteral("Use Proxy");
    case 307: return QStringLiteral("Temporary Redirect");
    case 308: return QStringLiteral("Permanent Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 402: return QStringLiteral("Payment Required");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 406: return QStringLiteral("Not Acceptable");
    case 407: return QStringLiteral("Proxy Authentication Required");
    case 408: return QStringLiteral("Request Timeout");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 411: return QStringLiteral("Length Required");
    case 412: return QStringLiteral("Precondition Failed");
    case 413: return QStringLiteral("Content Too Large");
    case 414: return QStringLiteral("URI Too Long");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 416: return QStringLiteral("Range Not Satisfiable");
    case 417: return QStringLiteral("Expectation Failed");
    case 421: return QStringLiteral("Misdirected Request");
    case 422: return QStringLiteral("Unprocessable Content");
    case 423: return QStringLiteral("Locked");
    case 424: return QStringLiteral("Failed Dependency");
    case 425: return QStringLiteral("Too Early");
    case 426: return QStringLiteral("Upgrade Required");
    case 428: return QStringLiteral("Precondition Required");
    case 429: return QStringLiteral("Too Many Requests");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    case 451: return QStringLiteral("Unavailable For Legal Reasons");
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    case 505: return QStringLiteral("HTTP Version Not Supported");
    case 506: return QStringLiteral("Variant Also Negotiates");
    case 507: return QStringLiteral("Insufficient Storage");
    case 508: return QStringLiteral("Loop Detected");
    case 510: return QStringLiteral("Not Extended");
    case 511: return QStringLiteral("Network Authentication Required");
    default: return {};
    }
}

// 404 gives "404 Not Found"; an unlisted 599 gives just "599", without a trailing blank.
QString StatusText(int status) {
    const QString name = StatusName(status);
    return name.isEmpty() ? QString::number(status) : QString::number(status) + QLatin1Char(' ') + name;
}

// Tells why a text cannot go into a header, in words that fit the brackets of Start's message;
// nullopt means it can. Start uses it for names as well as values.
std::optional<QString> HeaderValueFault(const QByteArray& value) {
    if (value.contains('\r') || value.contains('\n')) return QStringLiteral("it holds a line break");
    if (value.contains('\0')) return QStringLiteral("it holds a NUL character");
    return std::nullopt;
}

// Encodes the UTF-8 bytes of everything but ASCII letters, digits and "-", ".", "_", "~": "a b/é"
// becomes "a%20b%2F%C3%A9". Slashes are encoded too, so it suits a single path segment or query
// value, not a whole URL.
QString EscapeDataString(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), QByteArray(), '%'));
}

}  // namespace qm
