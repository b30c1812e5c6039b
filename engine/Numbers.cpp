/*
 * Converts between numbers and text without consulting the locale, and rounds values. The parsers
 * trim blanks and then demand that from_chars consumes the whole remainder, so partly numeric text
 * is refused. The trimming functions return views into the caller's characters, which must outlive
 * them, while the functions that change case return copies.
 */
#include "engine/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qm {

double RoundTo(double value, int decimals) {
    // From 1e16 on, neighbouring doubles are at least 2 apart, so there is no fraction left to
    // round.
    if (!std::isfinite(value) || std::fabs(value) >= 1e16) return value;
    // RoundTo(0.125, 2) scales to 12.5, which goes to the even 12 and returns 0.12.
    const double scale = std::pow(10.0, decimals);
    // nearbyint follows the default rounding mode, which is to-nearest-even.
    return std::nearbyint(value * scale) / scale;
}

std::optional<double> RoundTo(std::optional<double> value, int decimals) {
    if (!value) return std::nullopt;
    return RoundTo(*value, decimals);
}

std::string_view TrimBlanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view Unquoted(std::string_view text) {
    text = TrimBlanks(text);
    while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    return TrimBlanks(text);
}

std::optional<double> ParseDouble(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    // A sign before NaN is accepted and ignored.
    if (EqualsIgnoreCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (EqualsIgnoreCase(body, "infinity") || body == "\xE2\x88\x9E")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // from_chars accepts "inf"/"nan" spellings and hex forms only with flags; we allow digits, point, exponent.
    for (char c : body) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // from_chars stops at the first character it cannot use: "1.5e" leaves the e behind and is
    // refused.
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like the usual invariant parsers.
        bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                    body.find('-', body.find_first_of("eE")) != std::string_view::npos;
        // from_chars leaves v untouched when the value is out of range, so it is set here: 1e400
        // has no minus after its e and becomes infinity, 1e-400 has one and becomes zero.
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // The sign goes on last, so -0 gives negative zero and -1e400 negative infinity.
    return negative ? -v : v;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    text = TrimBlanks(text);
    // from_chars takes a leading '-' but not '+'; drop one '+' only, so "+-5" stays refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Overflow shows in ec, leftovers such as the .5 of 12.5 in ptr.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    auto v = ParseInt64(text);
    // 2147483648 fits the 64-bit value and is refused here, so the cast below cannot change the
    // number.
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::string FormatRoundTrip(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
    // the error code can be ignored.
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, ptr);
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    // The size test keeps a short text from being compared at all; an empty prefix matches every
    // text.
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qm
