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
#include <algorithm>
#include <filesystem>
#include <functional>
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
    resetMessage_.clear();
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
    const bool reset = keepAside_;
    if (TrimBlanks(saved_.InstallId).empty()) {
        saved_.InstallId = NewInstallId();
        Save();
    }
    if (reset) {
        // Told once: the user's base URL and labels are gone from the panel, not silently.
        resetMessage_ = "\"" + path + "\" could not be read, so the sync settings were reset to their defaults";
        if (!keepAside_ && fs::exists(path + ".unreadable", ec))
            resetMessage_ += "; the old file was kept as \"" + path + ".unreadable\".";
        else
            resetMessage_ += " for this run.";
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

// The same inside a JSON text that is itself a string value: \"name\": \"value\".
const QRegularExpression& EscapedMemberPattern() {
    static const QRegularExpression re(
        QStringLiteral("\\\\\"([A-Za-z0-9_\\-]*)\\\\\"(\\s*:\\s*)\\\\\"((?:[^\"\\\\]|\\\\\\\\)*)\\\\\""));
    return re;
}

// "Bearer <credential>" as it appears in a header line.
const QRegularExpression& BearerPattern() {
    static const QRegularExpression re(QStringLiteral("\\b(Bearer)\\s+([^\\s\"&,]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& RedactedValue() {
    static const QRegularExpression re(QStringLiteral("<\\d+ chars>"));
    return re;
}

QString Length(qsizetype n) { return QStringLiteral("<") + QString::number(n) + QStringLiteral(" chars>"); }

// True when `value` is exactly a "<N chars>" stand-in.
bool IsStandIn(QStringView value) {
    if (value.size() < 8 || !value.startsWith(QLatin1Char('<')) || !value.endsWith(QStringLiteral(" chars>"))) return false;
    const QStringView digits = value.mid(1, value.size() - 8);
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
}

// True when a value starting at `at` is already a "<N chars>" stand-in.
bool AlreadyRedacted(const QString& text, qsizetype at) {
    return text.mid(at, 1) == QStringLiteral("<") &&
           RedactedValue().match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption).hasMatch();
}

// IsSecretName over UTF-16 text without a copy of it (short names stay in std::string's own buffer).
bool IsSecret(QStringView name) {
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(name.size()));
    for (QChar c : name) ascii += c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?';
    return SyncLog::IsSecretName(ascii);
}

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// name=value pairs: each "=" looks back for its name, so a pair inside another value (a URL in
// a query) is found too. A value ends at "&", white space or a quotation mark.
QString RedactPairs(const QString& text) {
    QString out;
    qsizetype copied = 0;
    for (qsizetype eq = text.indexOf(QLatin1Char('=')); eq >= 0; eq = text.indexOf(QLatin1Char('='), eq + 1)) {
        qsizetype nameStart = eq;
        while (nameStart > copied && IsNameChar(text[nameStart - 1])) --nameStart;
        // The name first: a value is read only for a secret name, so each character is looked at
        // a bounded number of times however many pairs a long text holds.
        if (nameStart == eq || !IsSecret(QStringView(text).mid(nameStart, eq - nameStart))) continue;
        qsizetype valueEnd = eq + 1;
        while (valueEnd < text.size() && text[valueEnd] != QLatin1Char('&') && text[valueEnd] != QLatin1Char('"') &&
               !text[valueEnd].isSpace())
            ++valueEnd;
        if (valueEnd == eq + 1 || AlreadyRedacted(text, eq + 1)) continue;
        out += QStringView(text).mid(copied, eq + 1 - copied);
        out += Length(valueEnd - eq - 1);
        copied = valueEnd;
        eq = valueEnd - 1;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// The text of a JSON string's content with its escapes undone (for comparing names).
QString Unescaped(const QString& content) {
    QString out;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content[i];
        if (c != QLatin1Char('\\') || i + 1 >= content.size()) {
            out += c;
            continue;
        }
        const QChar e = content[++i];
        if (e == QLatin1Char('u') && i + 4 < content.size()) {
            bool ok = false;
            const ushort code = content.mid(i + 1, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 4;
                continue;
            }
        }
        out += e;
    }
    return out;
}

// Where the JSON value starting at `at` ends (one past it): a string, a number, or an object or
// array with its brackets matched; `at` itself when the value is none of these (true, false, null).
qsizetype ValueEnd(const QString& text, qsizetype at) {
    if (at >= text.size()) return at;
    const QChar first = text[at];
    if (first == QLatin1Char('"')) {
        for (qsizetype i = at + 1; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('\\')) ++i;
            else if (text[i] == QLatin1Char('"')) return i + 1;
        }
        return at;  // unterminated: left alone
    }
    if (first == QLatin1Char('-') || first.isDigit()) {
        qsizetype i = at + 1;
        while (i < text.size() && (text[i].isDigit() || QStringLiteral(".eE+-").contains(text[i]))) ++i;
        return i;
    }
    if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
        int depth = 0;
        for (qsizetype i = at; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('"')) {
                for (++i; i < text.size() && text[i] != QLatin1Char('"'); ++i)
                    if (text[i] == QLatin1Char('\\')) ++i;
            } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                ++depth;
            } else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
                return i + 1;
            }
        }
        return at;
    }
    return at;
}

// True when the quotation mark at `at` is escaped (an odd run of backslashes before it).
bool Escaped(const QString& text, qsizetype at) {
    qsizetype backslashes = 0;
    while (at - backslashes > 0 && text[at - backslashes - 1] == QLatin1Char('\\')) ++backslashes;
    return backslashes % 2 == 1;
}

// JSON members with a secret name: a string keeps its quotes around "<N chars>" (N counts the
// characters between them as written), any other value becomes "<N chars>" in quotes. Each ":"
// looks back for a quoted name, so a member is found wherever the text around it begins; a
// name is at most kMaxName characters, which keeps the whole scan linear.
QString RedactMembers(const QString& text) {
    constexpr qsizetype kMaxName = 256;
    QString out;
    qsizetype copied = 0;
    for (qsizetype colon = text.indexOf(QLatin1Char(':')); colon >= 0; colon = text.indexOf(QLatin1Char(':'), colon + 1)) {
        qsizetype close = colon - 1;
        while (close >= copied && text[close].isSpace()) --close;
        if (close < copied || text[close] != QLatin1Char('"') || Escaped(text, close)) continue;
        qsizetype open = close - 1;
        while (open >= copied && close - open <= kMaxName && (text[open] != QLatin1Char('"') || Escaped(text, open))) --open;
        if (open < copied || text[open] != QLatin1Char('"') || close - open > kMaxName) continue;
        if (!IsSecret(Unescaped(text.mid(open + 1, close - open - 1)))) continue;
        qsizetype valueStart = colon + 1;
        while (valueStart < text.size() && text[valueStart].isSpace()) ++valueStart;
        const qsizetype valueEnd = ValueEnd(text, valueStart);
        if (valueEnd == valueStart) continue;
        const bool quoted = text[valueStart] == QLatin1Char('"');
        const qsizetype innerStart = quoted ? valueStart + 1 : valueStart;
        const qsizetype innerLength = quoted ? valueEnd - valueStart - 2 : valueEnd - valueStart;
        colon = valueEnd - 1;
        if (quoted && IsStandIn(QStringView(text).mid(innerStart, innerLength))) continue;
        out += QStringView(text).mid(copied, valueStart - copied);
        out += QStringLiteral("\"") + Length(innerLength) + QStringLiteral("\"");
        copied = valueEnd;
    }
    out += QStringView(text).mid(copied);
    return out;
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
        for (char c : Redact(message)) line += (c == '\n' || c == '\r') ? ' ' : c;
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

bool SyncLog::IsSecretName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (char c : name) {
        if (c == '_' || c == '-') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    static constexpr std::string_view parts[] = {"token", "secret", "password", "jwt", "authorization",
                                                 "code",  "state",  "key",      "cookie", "session"};
    for (std::string_view part : parts)
        if (folded.find(part) != std::string::npos) return true;
    return false;
}

std::string SyncLog::Redact(std::string_view text) {
    QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    out = RedactMembers(out);
    out = ReplaceGroups(out, EscapedMemberPattern(), [](const QRegularExpressionMatch& m) {
        if (!IsSecret(m.capturedView(1)) || m.captured(3).startsWith(QLatin1Char('<')))
            return m.captured(0);
        return QStringLiteral("\\\"") + m.captured(1) + QStringLiteral("\\\"") + m.captured(2) + QStringLiteral("\\\"") +
               Length(m.capturedLength(3)) + QStringLiteral("\\\"");
    });
    out = RedactPairs(out);
    const QString subject = out;
    out = ReplaceGroups(subject, BearerPattern(), [&subject](const QRegularExpressionMatch& m) {
        if (AlreadyRedacted(subject, m.capturedStart(2))) return m.captured(0);
        return m.captured(1) + QStringLiteral(" ") + Length(m.capturedLength(2));
    });
    return out.toStdString();
}

}  // namespace qm
