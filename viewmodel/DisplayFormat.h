#pragma once
// Numbers in the texts the screens show: the user's culture taken from QLocale, and the display
// formats "0", "0.0", "0.00", "0.##" and "P0", which round halves away from zero (unlike the
// rounding at the source, which goes to even). The digits come from engine/Format.h.
#include <QLocale>
#include <QString>
#include <cstdint>

#include "engine/Format.h"

namespace qm {

// The separators, signs and percent pattern of a locale; the C locale gives the invariant culture.
NumberCulture CultureOf(const QLocale& locale);
// The culture of the default QLocale (the user's, unless the program set another).
NumberCulture CurrentCulture();

// Fixed decimals, like the custom formats "0", "0.0" and "0.00".
QString FormatDecimals(double value, int decimals, const NumberCulture& culture = CurrentCulture());
// At most two decimals without trailing zeros, like "0.##".
QString FormatUpToTwo(double value, const NumberCulture& culture = CurrentCulture());
// The percent format "P0" of a ratio (0.35 gives "35%" in English).
QString FormatPercentWhole(double ratio, const NumberCulture& culture = CurrentCulture());
// A count with the culture's thousands separators and no decimals.
QString FormatGrouped(std::int64_t count, const NumberCulture& culture = CurrentCulture());

}  // namespace qm
