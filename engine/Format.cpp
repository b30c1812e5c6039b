#include "engine/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace qm {
namespace {

// More places than any display needs; bounds the output of huge requests.
constexpr int kMaxDecimals = 15;

// The digits of a finite value as the decimal it stands for: 15 significant digits (what a
// double reliably holds, so a source value rounded to 7.05 reads as 7.05, not as the binary
// 7.04999...), scaled by 10^shift, rounded to `decimals` places with ties away from zero (as the
// custom formats "0.0" do), and written
// with the culture's separators.
struct Localised {
    bool Negative = false;
    std::string Magnitude;
};

Localised Localise(double value, int shift, int decimals, bool grouped, const NumberCulture& culture) {
    char buffer[64];
    // d.dddddddddddddde+XX; to_chars ignores the process locale, unlike printf.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
    std::string digits;
    int exponent = 0;
    if (ec == std::errc()) {
        const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
        const std::size_t e = text.find('e');
        for (char c : text.substr(0, e))
            if (c != '.') digits += c;
        exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    } else {
        digits = "0";
    }
    // Value = 0.digits x 10^point; from here on `point` counts the integer digits.
    int point = exponent + 1 + shift;
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    const std::size_t keep = static_cast<std::size_t>(point + decimals);
    if (digits.size() < keep) digits.append(keep - digits.size(), '0');

    const std::string_view tail = std::string_view(digits).substr(keep);
    const bool up = !tail.empty() && tail[0] >= '5';
    digits.resize(keep);
    if (up) {
        std::size_t i = keep;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i > 0) {
            ++digits[i - 1];
        } else {
            digits.insert(digits.begin(), '1');
            ++point;
        }
    }

    std::string_view integer = std::string_view(digits).substr(0, static_cast<std::size_t>(point));
    while (integer.size() > 1 && integer.front() == '0') integer.remove_prefix(1);
    std::string out;
    if (integer.empty()) out = "0";
    for (std::size_t i = 0; i < integer.size(); ++i) {
        if (grouped && i > 0 && (integer.size() - i) % 3 == 0) out += culture.GroupSeparator;
        out += integer[i];
    }
    if (decimals > 0) {
        out += culture.DecimalSeparator;
        out.append(digits, static_cast<std::size_t>(point), static_cast<std::size_t>(decimals));
    }
    // "-0.00" is zero to a reader.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    return {std::signbit(value) && !zero, std::move(out)};
}

const std::string* NonFiniteSymbol(double value, const NumberCulture& culture) {
    if (std::isnan(value)) return &culture.NaNSymbol;
    if (std::isinf(value)) return value > 0 ? &culture.PositiveInfinitySymbol : &culture.NegativeInfinitySymbol;
    return nullptr;
}

}  // namespace

std::string FormatFixed(double value, int decimals, const NumberCulture& culture) {
    if (const std::string* symbol = NonFiniteSymbol(value, culture)) return *symbol;
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    const Localised n = Localise(value, 0, decimals, false, culture);
    return n.Negative ? culture.NegativeSign + n.Magnitude : n.Magnitude;
}

std::string FormatPercent(double ratio, int decimals, const NumberCulture& culture) {
    if (const std::string* symbol = NonFiniteSymbol(ratio, culture)) return *symbol;
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    const Localised n = Localise(ratio, 2, decimals, true, culture);
    const std::string sign = n.Negative ? culture.NegativeSign : std::string();
    const std::string& number = n.Magnitude;
    switch (culture.Percent) {
        case PercentPattern::NumberSpacePercent: return sign + number + culture.PercentSpace + culture.PercentSymbol;
        case PercentPattern::NumberPercent: return sign + number + culture.PercentSymbol;
        case PercentPattern::PercentNumber: return sign + culture.PercentSymbol + number;
        case PercentPattern::PercentSpaceNumber: return sign + culture.PercentSymbol + culture.PercentSpace + number;
    }
    return sign + number + culture.PercentSymbol;
}

}  // namespace qm
