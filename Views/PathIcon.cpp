/*
 * Turns icon markup into a painter path once, when the path is set, and draws that stored shape on
 * each paint. Parsing splits the text into command letters and numbers, then walks them with the
 * current command kept between coordinate groups. The setters ignore an equal value and otherwise
 * schedule a repaint before they signal the change.
 */
#include "Views/PathIcon.h"

#include <QPainter>
#include <QRegularExpression>

namespace qm {

PathIcon::PathIcon(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

std::optional<QPainterPath> PathIcon::Parse(const QString& markup) {
    static const QRegularExpression token(QStringLiteral("[MLCZmlcz]|-?\\d*\\.?\\d+(?:[eE][-+]?\\d+)?"));
    QStringList tokens;
    auto it = token.globalMatch(markup);
    while (it.hasNext()) tokens.append(it.next().captured(0));
    // Anything the pattern skipped, other than separators, is markup we do not draw.
    QString rest = markup;
    // A minus sign can start a number without a separator, so 10-5 is two tokens. A plus sign
    // before a number or a point with no digits after it stays in the remainder and rejects the
    // markup.
    rest.remove(token);
    for (QChar c : rest)
        if (!c.isSpace() && c != ',') return std::nullopt;

    QPainterPath path;
    qsizetype i = 0;
    auto number = [&](double& out) {
        if (i >= tokens.size() || tokens[i].front().isLetter()) return false;
        out = tokens[i++].toDouble();
        return true;
    };
    QChar command;
    while (i < tokens.size()) {
        if (tokens[i].front().isLetter()) command = tokens[i++].front();
        double x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        switch (command.unicode()) {
        case 'M':
            if (!number(x) || !number(y)) return std::nullopt;
            path.moveTo(x, y);
            command = 'L';  // further pairs after M are lines
            break;
        case 'L':
            if (!number(x) || !number(y)) return std::nullopt;
            path.lineTo(x, y);
            break;
        case 'C':
            if (!number(x1) || !number(y1) || !number(x2) || !number(y2) || !number(x) || !number(y)) return std::nullopt;
            path.cubicTo(x1, y1, x2, y2, x, y);
            break;
        case 'Z':
            path.closeSubpath();
            // Z consumes no numbers, so a number after it would leave the index where it is and
            // the loop would never end.
            if (i < tokens.size() && !tokens[i].front().isLetter()) return std::nullopt;
            break;
        default:
            return std::nullopt;  // relative commands are not used by the icons
        }
    }
    return path;
}

void PathIcon::setPath(const QString& v) {
    if (path_ == v) return;
    path_ = v;
    // Markup that fails to parse leaves an empty shape, which paints nothing, while the property
    // keeps the text.
    shape_ = Parse(v).value_or(QPainterPath());
    update();
    emit pathChanged();
}

void PathIcon::setColor(const QColor& v) {
    if (color_ == v) return;
    color_ = v;
    update();
    emit colorChanged();
}

void PathIcon::setFilled(bool v) {
    if (filled_ == v) return;
    filled_ = v;
    update();
    emit filledChanged();
}

void PathIcon::setStrokeWidth(double v) {
    if (strokeWidth_ == v) return;
    strokeWidth_ = v;
    update();
    emit strokeWidthChanged();
}

void PathIcon::paint(QPainter* painter) {
    if (shape_.isEmpty() || width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    // Each axis scales on its own, and the pen scales too: in a 48 x 48 item a stroke of 2.1 comes
    // out 4.2 wide.
    painter->scale(width() / 24.0, height() / 24.0);
    if (filled_) {
        painter->fillPath(shape_, color_);
    } else {
        QPen pen(color_, strokeWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->strokePath(shape_, pen);
    }
}

}  // namespace qm
