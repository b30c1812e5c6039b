#pragma once
// Culture-aware display of numbers in reason and warning texts. The engine knows no locale
// library, so the culture is a small value the caller fills (the desktop program from the
// user's locale) and hands in; nothing here reads global state.
#include <string>

namespace qm {

// Where the percent sign goes relative to the number, and whether a blank separates them.
enum class PercentPattern {
    NumberSpacePercent,  // "35 %"
    NumberPercent,       // "35%"
    PercentNumber,       // "%35"
    PercentSpaceNumber,  // "% 35"
};

// The separators and symbols of one culture. Strings are UTF-8 and may be longer than one byte
// (a no-break space as group separator, U+2212 as minus sign).
struct NumberCulture {
    std::string DecimalSeparator = ".";
    std::string GroupSeparator = ",";      // thousands, groups of three digits
    std::string NegativeSign = "-";
    std::string PercentSymbol = "%";
    std::string PercentSpace = " ";        // the blank of the spaced percent patterns
    PercentPattern Percent = PercentPattern::NumberSpacePercent;
    std::string NaNSymbol = "NaN";
    std::string PositiveInfinitySymbol = "Infinity";
    std::string NegativeInfinitySymbol = "-Infinity";

    // Culture-independent conventions: "0.35", "1,234", "35 %".
    static NumberCulture Invariant() { return {}; }

    bool operator==(const NumberCulture&) const = default;
};

// Fixed decimals without grouping, like the custom formats "0", "0.0" and "0.00". The value is
// read as the decimal it stands for (15 significant digits, so 7.05 is a tie, not 7.0499...)
// and rounded to `decimals` places (0 to 15) with ties away from zero. A value that rounds to zero
// carries no minus sign; NaN and infinities give the culture's symbols.
std::string FormatFixed(double value, int decimals, const NumberCulture& culture);

// The percent format ("P0" for 0 decimals): the ratio times 100 (a shift of its decimal digits,
// so nothing is lost to binary scaling), rounded as above, grouped in thousands, with the
// culture's percent sign and pattern; a negative value puts the minus sign in front.
std::string FormatPercent(double ratio, int decimals, const NumberCulture& culture);

}  // namespace qm
