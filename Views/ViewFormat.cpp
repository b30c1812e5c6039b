/*
 * Turns numbers into display text and measures strings for the layout. Each number format answers
 * "-" for NaN or infinity before it formats.
 */
#include "Views/ViewFormat.h"

#include "engine/Format.h"
#include "viewmodel/DisplayFormat.h"

#include <QFontMetricsF>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace qm {

namespace {
// Rounds first so that ties go away from zero: 2.5 becomes 3, and no fraction is left for toString
// to round its own way.
QString Whole(double v) { return QLocale().toString(std::round(v), 'f', 0); }
}  // namespace

QString ViewFormat::Percent(double percent) {
    if (!std::isfinite(percent)) return QStringLiteral("-");
    return Whole(percent) + QLatin1Char('%');
}

QString ViewFormat::ScalePercent(double factor) {
    if (!std::isfinite(factor)) return QStringLiteral("-");
    // As the culture writes a whole percentage: "125%", "125 %" or "%125".
    return QString::fromStdString(FormatPercent(factor, 0, CurrentCulture()));
}

QString ViewFormat::Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return QStringLiteral("-");
    return QLocale().toString(value, 'f', decimals);
}

double ViewFormat::widestText(const QStringList& texts, const QFont& font) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    // A whole pixel up, so a fractional width does not cut the text; an empty list gives 0.
    return std::ceil(widest);
}

}  // namespace qm
