#include "Views/ViewFormat.h"

#include <QLocale>
#include <cmath>

namespace qm {

namespace {
QString Whole(double v) { return QLocale().toString(std::round(v), 'f', 0); }
}  // namespace

QString ViewFormat::Percent(double percent) {
    if (!std::isfinite(percent)) return QStringLiteral("-");
    return Whole(percent) + QLatin1Char('%');
}

QString ViewFormat::ScalePercent(double factor) {
    if (!std::isfinite(factor)) return QStringLiteral("-");
    return Whole(factor * 100.0) + QLocale().percent();
}

QString ViewFormat::Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return QStringLiteral("-");
    return QLocale().toString(value, 'f', decimals);
}

}  // namespace qm
