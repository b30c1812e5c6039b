#include "sync/SyncStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "engine/Numbers.h"
#include "shell/AtomicFile.h"
#include "shell/SyncPaths.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

std::string NewInstallId() {
    return QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
}

std::string DirectoryOr(const std::string& directory) {
    return directory.empty() ? SyncPaths::Directory() : directory;
}

// True when the file is there but its bytes cannot be had (permissions, I/O error).
bool ExistsButUnreadable(const std::string& path, std::string* bytes) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return true;
    if (!exists) return false;
    std::string text;
    if (!ReadWholeFile(path, text) || fs::is_directory(path, ec)) return true;
    if (bytes) *bytes = std::move(text);
    return false;
}

}  // namespace

// ---- sync.json ----

SyncSettingsStore::SyncSettingsStore(std::string directory) : directory_(std::move(directory)) {}

std::string SyncSettingsStore::FilePath() const { return (fs::path(DirectoryOr(directory_)) / "sync.json").string(); }

std::optional<std::string> SyncSettingsStore::EnvironmentOverride() {
    const char* v = std::getenv("QUILLMARCH_BASE_URL");
    if (!v) return std::nullopt;
    return std::string(v);
}

void SyncSettingsStore::Load(std::optional<std::string> overrideBaseUrl) {
    saved_ = SyncSettings();
    blocked_ = false;
    keepAside_ = false;
    override_.reset();
    if (overrideBaseUrl) {
        std::string trimmed(TrimBlanks(*overrideBaseUrl));
        if (!trimmed.empty()) override_ = std::move(trimmed);
    }
    const std::string path = FilePath();
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    std::string text;
    if (ec || (exists && ExistsButUnreadable(path, &text))) {
        blocked_ = true;
    } else if (exists) {
        try {
            if (auto decoded = settings_json::DecodeSyncSettings(text)) saved_ = std::move(*decoded);
        } catch (const std::exception&) {
            // Not valid for the record: start afresh, but keep the user's file beside the new one.
            saved_ = SyncSettings();
            keepAside_ = true;
        }
    }
    if (TrimBlanks(saved_.InstallId).empty()) {
        saved_.InstallId = NewInstallId();
        Save();
    }
}

bool SyncSettingsStore::Save() {
    const std::string path = FilePath();
    if (blocked_) {
        if (ExistsButUnreadable(path, nullptr)) return false;
        // Readable again: from now on it may be replaced, after a copy of what we never read.
        blocked_ = false;
        std::error_code ec;
        keepAside_ = fs::exists(path, ec);
    }
    std::string text;
    try {
        text = settings_json::Encode(saved_);
    } catch (const std::exception&) {
        return false;
    }
    if (keepAside_) {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            fs::copy_file(path, path + ".unreadable", fs::copy_options::overwrite_existing, ec);
            if (ec) return false;  // never replace the only copy
        }
        keepAside_ = false;
    }
    return WriteFileAtomically(path, text);
}

bool SyncSettingsStore::SetBaseUrl(const std::string& url) {
    override_.reset();
    saved_.BaseUrl = url;
    return Save();
}

std::string SyncSettingsStore::BlockedMessage() const {
    if (!blocked_) return {};
    return "Sync settings cannot be saved: \"" + FilePath() +
           "\" exists but cannot be read. Nothing is written to it until it can be read again.";
}

// ---- sync-token.json ----

std::string CredentialStore::FilePath(const std::string& directory) {
    return (fs::path(DirectoryOr(directory)) / "sync-token.json").string();
}

std::optional<StoredCredential> CredentialStore::Load(const std::string& directory) {
    try {
        const std::string path = FilePath(directory);
        std::error_code ec;
        if (!fs::exists(path, ec)) return std::nullopt;
        std::string text;
        if (!ReadWholeFile(path, text)) return std::nullopt;
        return settings_json::DecodeStoredCredential(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void CredentialStore::Save(const std::string& apiToken, const std::string& username, const std::string& baseUrl,
                           const std::string& directory) {
    StoredCredential c;
    c.ApiToken = apiToken;
    c.Username = username;
    c.BaseUrl = baseUrl;
    c.SavedUtc = std::chrono::system_clock::now();
    const std::string path = FilePath(directory);
    // The temporary file is private from its creation, so the token is never readable by others.
    if (!WriteFileAtomically(path, settings_json::Encode(c), 0600))
        throw std::runtime_error("could not write \"" + path + "\" (" + std::strerror(errno) + ")");
}

void CredentialStore::Delete(const std::string& directory) {
    std::error_code ec;
    fs::remove(FilePath(directory), ec);
}

// ---- signin.log ----

namespace {

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}
std::string& LogDirectoryForTests() {
    static std::string dir;
    return dir;
}

const QString& SecretNames() {
    static const QString names = QStringLiteral(
        "access_token|refresh_token|id_token|api_token|apiToken|token|state|code|password|secret|authorization");
    return names;
}

const QRegularExpression& QueryPattern() {
    static const QRegularExpression re(QStringLiteral("\\b(") + SecretNames() + QStringLiteral(")=([^&\\s\"]+)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& JsonMemberPattern() {
    static const QRegularExpression re(
        QStringLiteral("\"(") + SecretNames() + QStringLiteral(")\"(\\s*:\\s*)\"((?:[^\"\\\\]|\\\\.)*)\""),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "Bearer <token>" as it appears in a header line.
const QRegularExpression& BearerPattern() {
    static const QRegularExpression re(QStringLiteral("\\b(Bearer)\\s+([^\\s\"&,]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString ReplaceGroups(const QString& text, const QRegularExpression& re,
                      const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replacement(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString Length(qsizetype n) { return QStringLiteral("<") + QString::number(n) + QStringLiteral(" chars>"); }

}  // namespace

void SyncLog::SetDirectory(const std::string& directory) {
    std::lock_guard lock(LogMutex());
    LogDirectoryForTests() = directory;
}

std::string SyncLog::FilePath() {
    const std::string& dir = LogDirectoryForTests();
    return (fs::path(dir.empty() ? SyncPaths::LocalDirectory() : dir) / "signin.log").string();
}

void SyncLog::Write(std::string_view message) {
    try {
        std::string line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
        line += "  ";
        for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
        line += '\n';
        std::lock_guard lock(LogMutex());
        const std::string path = FilePath();
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size > MaxBytes) ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ::fchmod(fd, 0600);
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // The log is a diagnostic aid; losing an entry must never disturb a sign-in.
    }
}

std::string SyncLog::Redact(std::string_view text) {
    const QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out = ReplaceGroups(in, QueryPattern(), [](const QRegularExpressionMatch& m) {
        return m.captured(1) + QStringLiteral("=") + Length(m.capturedLength(2));
    });
    out = ReplaceGroups(out, BearerPattern(), [](const QRegularExpressionMatch& m) {
        return m.captured(1) + QStringLiteral(" ") + Length(m.capturedLength(2));
    });
    return out.toStdString();
}

std::string SyncLog::RedactBody(std::string_view body) {
    const QString in = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    const QString out = ReplaceGroups(in, JsonMemberPattern(), [](const QRegularExpressionMatch& m) {
        return QStringLiteral("\"") + m.captured(1) + QStringLiteral("\"") + m.captured(2) + QStringLiteral("\"") +
               Length(m.capturedLength(3)) + QStringLiteral("\"");
    });
    return Redact(out.toStdString());
}

}  // namespace qm
