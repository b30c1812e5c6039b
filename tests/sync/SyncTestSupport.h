#pragma once
// What the cloud client's tests share: the names they use from the test helpers, a JSON reply,
// and a scratch folder the sign-in log writes to while a rig lives.
#include <QByteArray>
#include <QString>
#include <ostream>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "sync/SyncStore.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/FakeService.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace qm::test {

// A reply of `status` with a JSON content type.
inline FakeReply Json(int status, const QByteArray& body) { return FakeReply{status, body, "application/json", {}, false}; }

// A scratch folder that holds the sign-in log from construction until destruction.
struct SyncLogDir {
    SyncLogDir() { SyncLog::SetDirectory(dir.Path().string()); }
    ~SyncLogDir() { SyncLog::SetDirectory({}); }
    SyncLogDir(const SyncLogDir&) = delete;
    SyncLogDir& operator=(const SyncLogDir&) = delete;

    // The sign-in log so far, or nothing when none was written.
    std::string Log() const {
        std::error_code ec;
        return std::filesystem::exists(dir / "signin.log", ec) ? ReadFile(dir / "signin.log") : std::string();
    }

    TempDir dir;
};

// Reads whatever arrives on `socket` until the peer closes it.
inline QByteArray ReadUntilClosed(QTcpSocket& socket) {
    QByteArray all;
    WaitFor([&] {
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return all + socket.readAll();
}

}  // namespace qm::test

namespace qm::sync_test {
using namespace std::chrono_literals;
using test::Await;
using test::FakeClock;
using test::FakeReply;
using test::FakeService;
using test::Json;
using test::ReadUntilClosed;
using test::RecordedRequest;
using test::SyncLogDir;
}  // namespace qm::sync_test
