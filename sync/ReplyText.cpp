#include "sync/ReplyText.h"

#include <QRegularExpression>
#include <exception>

#include "shell/JsonText.h"
#include "sync/SyncStore.h"

namespace qm {
namespace {

// The log starts anew past 256 KB: an outline longer than this would only wipe what came before.
constexpr qsizetype kMaxOutline = 2048;
// A list is told by its length and its first items.
constexpr std::size_t kItemsShown = 3;
// A "message" or "error" text is cut like a plain body's first line.
constexpr qsizetype kMaxText = 200;

QString Quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c.unicode() < 0x20 ? QChar(QLatin1Char(' ')) : c;
    }
    return out + QLatin1Char('"');
}

QString Cut(const QString& text) { return text.size() > kMaxText ? text.left(kMaxText) + QChar(0x2026) : text; }

void Outline(const json::Json& value, bool texts, bool told, QString& out) {
    switch (value.type()) {
    case json::Json::value_t::object: {
        out += QLatin1Char('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (out.size() > kMaxOutline) {
                out += QStringLiteral(", \u2026");
                break;
            }
            if (!first) out += QStringLiteral(", ");
            first = false;
            const QString name = QString::fromStdString(it.key());
            // No ":" or "=" after a name: the log's redactor would read the outline as pairs.
            out += Quoted(ReplyText(name)) + QLatin1Char(' ');
            Outline(it.value(), texts, texts && (name == QLatin1String("message") || name == QLatin1String("error")), out);
        }
        out += QLatin1Char('}');
        return;
    }
    case json::Json::value_t::array: {
        out += QStringLiteral("list(") + QString::number(value.size()) + QLatin1Char(')');
        if (value.empty()) return;
        out += QStringLiteral(" [");
        for (std::size_t i = 0; i < value.size() && i < kItemsShown && out.size() <= kMaxOutline; ++i) {
            if (i > 0) out += QStringLiteral(", ");
            Outline(value[i], texts, told, out);
        }
        if (value.size() > kItemsShown || out.size() > kMaxOutline) out += QStringLiteral(", \u2026");
        out += QLatin1Char(']');
        return;
    }
    case json::Json::value_t::string: {
        const QString text = QString::fromStdString(value.get<std::string>());
        out += QStringLiteral("text(") + QString::number(text.size()) + QLatin1Char(')');
        if (told && !text.isEmpty()) out += QLatin1Char(' ') + Quoted(Cut(ReplyText(text)));
        return;
    }
    case json::Json::value_t::boolean:
        out += QStringLiteral("bool");
        return;
    case json::Json::value_t::null:
        out += QStringLiteral("null");
        return;
    default:
        out += QStringLiteral("number(") + QString::number(value.dump().size()) + QLatin1Char(')');
        return;
    }
}

}  // namespace

QString ReplyText(const QString& text) { return QString::fromStdString(SyncLog::FromReply(text.toStdString())); }

QString AddressText(const QString& text) {
    // The user part of every address, however malformed ("https://ada:pa/ss?@host" has no valid
    // user part, yet the password is in it): all between "://" and the last "@" of the address.
    QString out;
    qsizetype copied = 0;
    for (qsizetype scheme = text.indexOf(QLatin1String("://")); scheme >= 0; scheme = text.indexOf(QLatin1String("://"), scheme + 3)) {
        const qsizetype from = scheme + 3;
        if (from < copied) continue;
        qsizetype end = from;
        while (end < text.size() && !text[end].isSpace() && text[end] != QLatin1Char('"') && text[end] != QLatin1Char('\'') && text[end] != QLatin1Char('<') && text[end] != QLatin1Char('>'))
            ++end;
        const qsizetype at = QStringView(text).mid(from, end - from).lastIndexOf(QLatin1Char('@'));
        if (at <= 0) continue;
        const qsizetype colon = QStringView(text).mid(from, at).indexOf(QLatin1Char(':'));
        const qsizetype hidden = colon < 0 ? from : from + colon + 1;
        static const QRegularExpression standIn(QStringLiteral("^<[0-9]+ chars>$"));
        if (from + at == hidden || standIn.match(QStringView(text).mid(hidden, from + at - hidden)).hasMatch()) continue;
        out += QStringView(text).mid(copied, hidden - copied);
        out += QStringLiteral("<") + QString::number(from + at - hidden) + QStringLiteral(" chars>");
        copied = from + at;
    }
    out += QStringView(text).mid(copied);
    return QString::fromStdString(SyncLog::Redact(out.toStdString()));
}

QString ReplyOutline(const HttpReply& reply, bool texts) {
    QString out = reply.ContentType.isEmpty() ? QStringLiteral("no content type")
                                              : QStringLiteral("content type ") + Quoted(ReplyText(QString::fromLatin1(reply.ContentType)));
    out += QStringLiteral(", ") + QString::number(reply.Body.size()) + QStringLiteral(" bytes");
    const QString trimmed = reply.Text.trimmed();
    if (trimmed.isEmpty()) return out;
    json::Json value;
    try {
        value = json::ParseStrict(trimmed.toStdString());
    } catch (const std::exception&) {
        return out;  // not JSON: nothing of it is told
    }
    out += QStringLiteral(", JSON ");
    Outline(value, texts, false, out);
    return out;
}

QString ParserFailure(const QString& what) {
    // The parser quotes what it read last, which is the reply's own text; the rest of its
    // message is its own words, places and the names of our records' members.
    const qsizetype quote = what.indexOf(QLatin1String("; last read:"));
    return quote < 0 ? what : what.left(quote);
}

}  // namespace qm
