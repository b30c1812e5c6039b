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
#include "shell/JsonText.h"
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

// A file there whose bytes cannot be had: not a regular file (a folder, a pipe, a device) or
// refused (permissions, I/O error). Such a file is never written over.
bool Unreadable(ReadOutcome read) { return read == ReadOutcome::NotAFile || read == ReadOutcome::Failed; }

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
    std::string text;
    const ReadOutcome read = ReadRegularFile(path, MaxFileBytes, text);
    if (Unreadable(read)) {
        blocked_ = true;
    } else if (read == ReadOutcome::TooLarge) {
        // No settings record is that long: kept aside like one that does not decode.
        keepAside_ = true;
    } else if (read == ReadOutcome::Read) {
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
        std::error_code ec;
        if (!keepAside_ && fs::exists(path + ".unreadable", ec))
            resetMessage_ += "; the old file was kept as \"" + path + ".unreadable\".";
        else
            resetMessage_ += " for this run.";
    }
}

bool SyncSettingsStore::Save() {
    const std::string path = FilePath();
    if (blocked_) {
        std::string ignored;
        if (Unreadable(ReadRegularFile(path, MaxFileBytes, ignored))) return false;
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
        std::string text;
        if (!ReadWholeFile(path, MaxFileBytes, text)) return std::nullopt;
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

// How deep the redactor follows JSON inside strings and text inside encodings (each level one
// parse or one decoding). Past it a text is hidden whole: nothing that deep is told apart.
constexpr int kMaxDepth = 6;
// A quoted name is at most this long, which keeps the look-back of every separator bounded.
constexpr qsizetype kMaxName = 256;

QString Length(qsizetype n) { return QStringLiteral("<") + QString::number(n) + QStringLiteral(" chars>"); }

// The "<N chars>" stand-in starting at `at`, followed by the end of its value; its length, or 0.
qsizetype StandInAt(const QString& text, qsizetype at) {
    if (at >= text.size() || text[at] != QLatin1Char('<')) return 0;
    qsizetype i = at + 1;
    while (i < text.size() && text[i].isDigit()) ++i;
    if (i == at + 1 || !QStringView(text).mid(i).startsWith(QLatin1String(" chars>"))) return 0;
    return i + 7 - at;
}

// IsSecretName over UTF-16 text.
bool IsSecret(QStringView name) {
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(name.size()));
    for (QChar c : name) ascii += c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?';
    return SyncLog::IsSecretName(ascii);
}

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('[') || c == QLatin1Char(']');
}
bool IsQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`'); }
bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// True when the character at `at` is escaped (an odd run of backslashes before it).
bool Escaped(const QString& text, qsizetype at) {
    qsizetype backslashes = 0;
    while (at - backslashes > 0 && text[at - backslashes - 1] == QLatin1Char('\\')) ++backslashes;
    return backslashes % 2 == 1;
}

// The unescaped quote that closes a quoted text opened at `open`; -1 when none does.
qsizetype ClosingQuote(const QString& text, qsizetype open) {
    const QChar quote = text[open];
    for (qsizetype i = open + 1; i < text.size(); ++i)
        if (text[i] == quote && !Escaped(text, i)) return i;
    return -1;
}

// Where a JSON-like object or array starting at `at` ends (one past it), its quoted texts
// skipped; the end of the text when it never closes.
qsizetype BracketEnd(const QString& text, qsizetype at) {
    int depth = 0;
    for (qsizetype i = at; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"')) {
            const qsizetype close = ClosingQuote(text, i);
            if (close < 0) return text.size();
            i = close;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

bool StartsLine(const QString& text, qsizetype at) {
    while (at > 0 && IsBlank(text[at - 1])) --at;
    return at == 0 || text[at - 1] == QLatin1Char('\n') || text[at - 1] == QLatin1Char('\r');
}

qsizetype LineEnd(const QString& text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) ++end;
    while (end > from && text[end - 1].isSpace()) --end;
    return end;
}

QString EscapesUndone(const QString& text);

// Builds the redacted copy of a text: the parts between values are copied, each hidden value
// becomes "<N chars>".
class Rewriter {
public:
    explicit Rewriter(const QString& text) : text_(text) {}
    qsizetype Copied() const { return copied_; }
    void Hide(qsizetype from, qsizetype to) {
        out_ += QStringView(text_).mid(copied_, from - copied_);
        out_ += Length(to - from);
        copied_ = to;
        ++hidden_;
    }
    QString Finish(int& hidden) {
        hidden += hidden_;
        if (hidden_ == 0) return text_;
        out_ += QStringView(text_).mid(copied_);
        return out_;
    }

private:
    const QString& text_;
    QString out_;
    qsizetype copied_ = 0;
    int hidden_ = 0;
};

// Pairs of a secret name and its value, in every form text gives them: name=value, name: value,
// "name": "value", 'name' = 'value', a JSON member whose value is an object or a list, and
// header lines ("X-Api-Key: value" at the start of a line, whose value is the rest of the line;
// any "...Authorization" keeps its scheme word, "Bearer <N chars>"). Each "=" or ":" looks back
// for its name, so a pair is found wherever the text around it begins. A value that starts with
// a backslash is an escaped one: it is left to the decoded text, which reads it whole.
QString HidePairs(const QString& text, int& hidden) {
    Rewriter out(text);
    for (qsizetype sep = 0; sep < text.size(); ++sep) {
        const QChar s = text[sep];
        if ((s != QLatin1Char('=') && s != QLatin1Char(':')) || sep < out.Copied()) continue;
        // A scheme's "://" separates no pair.
        if (s == QLatin1Char(':') && QStringView(text).mid(sep + 1).startsWith(QLatin1String("//"))) continue;
        qsizetype close = sep - 1;
        while (close >= out.Copied() && IsBlank(text[close])) --close;
        if (close < out.Copied()) continue;
        QString name;
        qsizetype nameStart = close;
        bool quotedName = false;
        if (IsQuote(text[close])) {
            if (Escaped(text, close)) continue;
            quotedName = true;
            qsizetype open = close - 1;
            while (open >= out.Copied() && close - open <= kMaxName && (text[open] != text[close] || Escaped(text, open))) --open;
            if (open >= out.Copied() && close - open <= kMaxName) {
                name = EscapesUndone(text.mid(open + 1, close - open - 1));
                nameStart = open;
            } else {
                // A quote closes a name that opened before the text did ('token":"…' cut from a body).
                --close;
            }
        }
        if (name.isEmpty()) {
            if (close < out.Copied() || !IsNameChar(text[close])) continue;
            nameStart = close;
            while (nameStart > out.Copied() && close - nameStart < kMaxName && IsNameChar(text[nameStart - 1])) --nameStart;
            name = text.mid(nameStart, close + 1 - nameStart);
        }
        if (name.isEmpty() || !IsSecret(name)) continue;
        qsizetype from = sep + 1;
        while (from < text.size() && IsBlank(text[from])) ++from;
        if (from >= text.size()) continue;
        if (const qsizetype standIn = StandInAt(text, from)) {
            sep = from + standIn - 1;
            continue;
        }
        const QChar first = text[from];
        qsizetype to = from;
        const bool authorization = name.contains(QLatin1String("authorization"), Qt::CaseInsensitive);
        if (!quotedName && (authorization || (s == QLatin1Char(':') && StartsLine(text, nameStart)))) {
            to = LineEnd(text, from);
            if (authorization) {
                // "Bearer …", "Basic …", any scheme: the word stays, the credential goes.
                qsizetype word = from;
                while (word < to && text[word].isLetter()) ++word;
                qsizetype credential = word;
                while (credential < to && IsBlank(text[credential])) ++credential;
                if (word > from && credential > word && credential < to) from = credential;
                // Hidden already: what follows the stand-in was put after it (a longer text that
                // quotes the line), and hiding it again would change the credential's length.
                if (const qsizetype standIn = StandInAt(text, from)) {
                    sep = from + standIn - 1;
                    continue;
                }
            }
        } else if (IsQuote(first)) {
            const qsizetype closing = ClosingQuote(text, from);
            ++from;
            to = closing < 0 ? text.size() : closing;
            if (StandInAt(text, from) == to - from) {
                sep = to;
                continue;
            }
        } else if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
            to = BracketEnd(text, from);
        } else if (first == QLatin1Char('\\')) {
            continue;
        } else {
            while (to < text.size()) {
                const QChar c = text[to];
                if (c.isSpace() || c == QLatin1Char('&') || IsQuote(c)) break;
                if (quotedName && (c == QLatin1Char(',') || c == QLatin1Char('}') || c == QLatin1Char(']'))) break;
                if (c == QLatin1Char('\\') && to + 1 < text.size() && IsQuote(text[to + 1])) break;
                ++to;
            }
            // A sentence's own stop or comma after the value is not part of it.
            while (to - from > 1 && QStringLiteral(".,;:!?)").contains(text[to - 1])) --to;
            // JSON's literals carry nothing.
            const QStringView value = QStringView(text).mid(from, to - from);
            if (quotedName && (value == QLatin1String("null") || value == QLatin1String("true") || value == QLatin1String("false")))
                continue;
        }
        if (to <= from) continue;
        out.Hide(from, to);
        sep = to - 1;
    }
    return out.Finish(hidden);
}

// Every match of `re` whose group `group` is not already a stand-in has that group hidden.
QString HideGroups(const QString& text, const QRegularExpression& re, int group, int& hidden,
                   const std::function<bool(const QRegularExpressionMatch&)>& accept = {}) {
    Rewriter out(text);
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const qsizetype from = m.capturedStart(group);
        if (from < out.Copied() || StandInAt(text, from) == m.capturedLength(group)) continue;
        if (accept && !accept(m)) continue;
        out.Hide(from, m.capturedEnd(group));
    }
    return out.Finish(hidden);
}

// "Bearer <credential>" and "Basic <credential>" wherever they stand.
const QRegularExpression& SchemePattern() {
    static const QRegularExpression re(QStringLiteral("\\b(?:Bearer|Basic)[ \\t]+([^\\s\"'`&,;<>\\\\=:][^\\s\"'`&,;<>\\\\]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The user part of a URL: "https://user:password@host" loses the password, "https://token@host" the token.
const QRegularExpression& UserInfoPattern() {
    static const QRegularExpression re(QStringLiteral("\\b[A-Za-z][A-Za-z0-9+.\\-]*://(?:[^\\s/?#@\"'`<>:]*:)?([^\\s/?#@\"'`<>]+)@"));
    return re;
}

// Three base64url parts joined by dots; a JSON Web Token when the first is a JSON object. Tried
// only where a run of those characters begins: a match inside a run would also begin at its
// start, and trying every place in a long run without a fitting dot takes time by its square.
const QRegularExpression& JwtPattern() {
    static const QRegularExpression re(
        QStringLiteral("(?<![A-Za-z0-9_\\-])([A-Za-z0-9_\\-]{4,}\\.[A-Za-z0-9_\\-]{2,}\\.[A-Za-z0-9_\\-]*)"));
    return re;
}

bool IsJwt(const QRegularExpressionMatch& m) {
    const QStringView token = m.capturedView(1);
    const QByteArray header = token.left(token.indexOf(QLatin1Char('.'))).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(header, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && decoded.decoded.trimmed().startsWith('{');
}

// Credentials by their shape first: a credential's own characters ("…pwd==") must not read as
// a pair of its own.
QString HidePlain(const QString& text, int& hidden) {
    QString out = HideGroups(text, SchemePattern(), 1, hidden);
    out = HideGroups(out, UserInfoPattern(), 1, hidden);
    out = HideGroups(out, JwtPattern(), 1, hidden, IsJwt);
    return HidePairs(out, hidden);
}

int HexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

QString PercentDecoded(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const int high = i + 2 < utf8.size() && utf8[i] == '%' ? HexValue(QLatin1Char(utf8[i + 1])) : -1;
        const int low = high >= 0 ? HexValue(QLatin1Char(utf8[i + 2])) : -1;
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += utf8[i];
        }
    }
    return QString::fromUtf8(bytes);
}

// The backslash escapes of JSON and of C strings undone: \" \' \\ \/ \` \uXXXX \n \r \t.
QString EscapesUndone(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar e = text[i + 1];
            if (e == QLatin1Char('u') && i + 5 < text.size()) {
                bool ok = false;
                const ushort code = text.mid(i + 2, 4).toUShort(&ok, 16);
                if (ok) {
                    out += QChar(code);
                    i += 5;
                    continue;
                }
            }
            static const QString plain = QStringLiteral("\"'\\/`");
            if (plain.contains(e)) {
                out += e;
                ++i;
                continue;
            }
            if (e == QLatin1Char('n') || e == QLatin1Char('r') || e == QLatin1Char('t')) {
                out += e == QLatin1Char('t') ? QLatin1Char('\t') : QLatin1Char('\n');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString EntitiesDecoded(const QString& text) {
    static const std::pair<QLatin1String, QChar> named[] = {
        {QLatin1String("&quot;"), QLatin1Char('"')}, {QLatin1String("&apos;"), QLatin1Char('\'')},
        {QLatin1String("&amp;"), QLatin1Char('&')},  {QLatin1String("&lt;"), QLatin1Char('<')},
        {QLatin1String("&gt;"), QLatin1Char('>')}};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            bool done = false;
            for (const auto& [entity, ch] : named) {
                if (QStringView(text).mid(i).startsWith(entity)) {
                    out += ch;
                    i += entity.size() - 1;
                    done = true;
                    break;
                }
            }
            if (done) continue;
            // The ";" is looked for no further than a reference can reach, so many "&#" stay linear.
            const qsizetype digitsEnd =
                i + 2 < text.size() && text[i + 1] == QLatin1Char('#') ? QStringView(text).mid(i + 2, 9).indexOf(QLatin1Char(';')) : -1;
            const qsizetype semi = digitsEnd < 0 ? -1 : i + 2 + digitsEnd;
            if (semi > i + 2 && semi - i <= 10) {
                const QString digits = text.mid(i + 2, semi - i - 2);
                bool ok = false;
                const uint code = digits.startsWith(QLatin1Char('x'), Qt::CaseInsensitive) ? digits.mid(1).toUInt(&ok, 16) : digits.toUInt(&ok, 10);
                if (ok && code > 0 && code < 0x10000) {
                    out += QChar(static_cast<ushort>(code));
                    i = semi;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

// One layer of the encodings a secret travels in: percent-encoding (of UTF-8), else backslash
// escapes, else HTML's character references. One kind at a time: undoing two at once would
// turn a quote escaped inside a percent-encoded text into the end of its value.
QString DecodeOnce(const QString& text) {
    for (QString (*decode)(const QString&) : {PercentDecoded, EscapesUndone, EntitiesDecoded}) {
        QString decoded = decode(text);
        if (decoded != text) return decoded;
    }
    return text;
}

QString RedactText(const QString& text, int depth, int& hidden);

// A JSON value with every value under a secret name hidden, at any depth; strings are texts of
// their own (JSON, encodings and pairs inside them included).
void RedactJson(json::Json& value, int depth, int& hidden) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            json::Json& member = it.value();
            if (IsSecret(QString::fromStdString(it.key()))) {
                if (member.is_null() || member.is_boolean()) continue;
                if (member.is_string()) {
                    const QString already = QString::fromStdString(member.get<std::string>());
                    if (!already.isEmpty() && StandInAt(already, 0) == already.size()) continue;
                }
                const qsizetype n = member.is_string() ? QString::fromStdString(member.get<std::string>()).size()
                                                       : static_cast<qsizetype>(member.dump(-1, ' ', false, json::Json::error_handler_t::replace).size());
                member = Length(n).toStdString();
                ++hidden;
            } else {
                RedactJson(member, depth, hidden);
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) RedactJson(item, depth, hidden);
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        int inner = 0;
        const QString redacted = RedactText(text, depth + 1, inner);
        if (inner > 0) {
            value = redacted.toStdString();
            hidden += inner;
        }
    }
}

QString RedactText(const QString& text, int depth, int& hidden) {
    if (depth > kMaxDepth) {
        ++hidden;
        return Length(text.size());
    }
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        try {
            json::Json value = json::ParseStrict(trimmed.toStdString());
            int inner = 0;
            RedactJson(value, depth, inner);
            if (inner == 0) return text;
            hidden += inner;
            return QString::fromStdString(value.dump(-1, ' ', false, json::Json::error_handler_t::replace));
        } catch (const std::exception&) {
            // Not JSON as a whole (or nested past the parser's depth): read as text.
        }
    }
    int plain = 0;
    const QString out = HidePlain(text, plain);
    // Decoded, the text may show a pair its encoding hid from the rules (a percent-encoded name,
    // an escaped JSON text): then the decoded text is what is shown, redacted.
    const QString decoded = DecodeOnce(out);
    if (decoded != out) {
        int deeper = 0;
        const QString redacted = RedactText(decoded, depth + 1, deeper);
        if (deeper > 0) {
            hidden += plain + deeper;
            return redacted;
        }
    }
    hidden += plain;
    return out;
}

// The characters of the secrets this program handles (API tokens, one-time tokens, states) and
// of their usual encodings (base64, base64url, percent-encoding).
bool IsOpaqueChar(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           (u < 128 && std::strchr("-._~+/=%", static_cast<char>(u)) != nullptr && u != 0);
}

// Runs are judged as they stood in the reply: a stand-in counts as the characters it hides and
// joins the runs it touches, so a value the redactor cut short ("…key=" left before its stand-in)
// is judged whole. A run is opaque when it is long and reads as no word: it holds a digit, or
// letters of both cases.
QString HideOpaque(const QString& text) {
    constexpr qsizetype kMinRun = 16;
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (!IsOpaqueChar(text[i]) && !StandInAt(text, i)) {
            ++i;
            continue;
        }
        qsizetype end = i, length = 0;
        bool digit = false, upper = false, lower = false;
        while (end < text.size()) {
            if (const qsizetype standIn = StandInAt(text, end)) {
                length += QStringView(text).mid(end + 1, standIn - 8).toLongLong();
                end += standIn;
                continue;
            }
            const QChar c = text[end];
            if (!IsOpaqueChar(c)) break;
            digit = digit || c.isDigit();
            upper = upper || (c.unicode() >= 'A' && c.unicode() <= 'Z');
            lower = lower || (c.unicode() >= 'a' && c.unicode() <= 'z');
            ++length;
            ++end;
        }
        if (length >= kMinRun && (digit || (upper && lower))) {
            out += QStringView(text).mid(copied, i - copied);
            out += Length(length);
            copied = end;
        }
        i = end;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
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
    static constexpr std::string_view parts[] = {"token", "secret", "password", "passwd", "pwd",    "passphrase",
                                                 "jwt",   "auth",   "bearer",   "credential", "code", "state",
                                                 "key",   "cookie", "session"};
    for (std::string_view part : parts)
        if (folded.find(part) != std::string::npos) return true;
    return false;
}

std::string SyncLog::Redact(std::string_view text) {
    int hidden = 0;
    return RedactText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), 0, hidden).toStdString();
}

std::string SyncLog::FromReply(std::string_view text) {
    int hidden = 0;
    return HideOpaque(RedactText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), 0, hidden)).toStdString();
}

std::string SyncLog::HideOpaqueRuns(std::string_view text) {
    return HideOpaque(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

}  // namespace qm
