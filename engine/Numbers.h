#pragma once
// Invariant number handling shared by every subsystem: rounding at the source,
// parsing header and file values, shortest round-trip output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Rounds to `decimals` places, ties to even; magnitudes of 1e16 and more are returned as they are.
double RoundTo(double value, int decimals);
std::optional<double> RoundTo(std::optional<double> value, int decimals);

// Invariant floating-point parse: blanks around, optional sign, decimal point, exponent,
// "NaN" and "Infinity"; no thousands separators, no trailing garbage.
std::optional<double> ParseDouble(std::string_view text);
// Invariant integer parse with optional sign and blanks around; none on overflow.
std::optional<std::int64_t> ParseInt64(std::string_view text);
std::optional<std::int32_t> ParseInt32(std::string_view text);

// Shortest text that reads back to the same double ("15", "15.5", "1E+16" style is not used:
// std::to_chars shortest form). NaN and infinities come out as "NaN", "Infinity", "-Infinity".
std::string FormatRoundTrip(double value);

std::string_view TrimBlanks(std::string_view text);
// Blanks and the apostrophes of a FITS string (a hand-made header may keep them) taken off both
// ends, then blanks inside those: "' 10 20 30 '" reads "10 20 30".
std::string_view Unquoted(std::string_view text);
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace qm
