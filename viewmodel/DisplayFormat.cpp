/*
 * Builds display text from numbers in two steps: a QLocale is mapped to a NumberCulture, and the
 * engine's formatter writes UTF-8 text that becomes a QString at the end. Trimming of zeros and
 * grouping of digits are done here on that text.
 */
#include "viewmodel/DisplayFormat.h"

#include <cmath>
#include <string>

namespace qm {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Percent patterns by language where the sign does not simply follow the number ("35%").
PercentPattern PercentPatternOf(QLocale::Language language) {
    switch (language) {
        case QLocale::Turkish: return PercentPattern::PercentNumber;
        case QLocale::German:
        case QLocale::French:
        case QLocale::Spanish:
        case QLocale::Swedish:
        case QLocale::NorwegianBokmal:
        case QLocale::NorwegianNynorsk:
        case QLocale::Finnish:
        case QLocale::Danish:
        case QLocale::Czech:
        case QLocale::Slovak:
        case QLocale::Russian:
        case QLocale::Bulgarian:
            return PercentPattern::NumberSpacePercent;
        default: return PercentPattern::NumberPercent;
    }
}

}  // namespace

NumberCulture CultureOf(const QLocale& locale) {
    if (locale.language() == QLocale::C) return NumberCulture::Invariant();
    NumberCulture culture;
    culture.DecimalSeparator = locale.decimalPoint().toStdString();
    culture.GroupSeparator = locale.groupSeparator().toStdString();
    culture.NegativeSign = locale.negativeSign().toStdString();
    culture.PercentSymbol = locale.percent().toStdString();
    // A no-break space keeps the number and its percent sign on one line.
    culture.PercentSpace = "\u00A0";
    culture.Percent = PercentPatternOf(locale.language());
    // Needs NegativeSign, so it comes after the locale's sign has been stored.
    culture.NegativeInfinitySymbol = culture.NegativeSign + culture.PositiveInfinitySymbol;
    return culture;
}

NumberCulture CurrentCulture() { return CultureOf(QLocale()); }

QString FormatDecimals(double value, int decimals, const NumberCulture& culture) {
    return FromUtf8(FormatFixed(value, decimals, culture));
}

QString FormatUpToTwo(double value, const NumberCulture& culture) {
    std::string text = FormatFixed(value, 2, culture);
    // Text for NaN or infinity has no decimals to trim.
    if (!std::isfinite(value)) return FromUtf8(text);
    const std::string& separator = culture.DecimalSeparator;
    const std::size_t at = text.rfind(separator);
    // 2.50 loses one zero and gives "2.5"; 3.00 loses both, and then the bare separator goes too,
    // giving "3".
    if (at != std::string::npos) {
        while (text.size() > at + separator.size() && text.back() == '0') text.pop_back();
        if (text.size() == at + separator.size()) text.resize(at);
    }
    return FromUtf8(text);
}

QString FormatPercentWhole(double ratio, const NumberCulture& culture) {
    return FromUtf8(FormatPercent(ratio, 0, culture));
}

// The magnitude of a negative count is built as -(count + 1) + 1 in unsigned arithmetic, because
// negating the smallest 64-bit value would overflow; -5 gives 4 + 1 = 5.
QString FormatGrouped(std::int64_t count, const NumberCulture& culture) {
    // FormatPercent of count / 100 would lose digits past 15; group the integer directly.
    const std::string digits = std::to_string(count < 0 ? -(count + 1) + 1ULL : static_cast<unsigned long long>(count));
    std::string text = count < 0 ? culture.NegativeSign : std::string();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where a multiple of three digits is left: 1234567 gets one before
        // the 2 (6 left) and one before the 5 (3 left).
        if (i > 0 && (digits.size() - i) % 3 == 0) text += culture.GroupSeparator;
        text += digits[i];
    }
    return FromUtf8(text);
}

}  // namespace qm
