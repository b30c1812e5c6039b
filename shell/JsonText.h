#pragma once
// Strict JSON reading and indented writing for the local settings files. nlohmann keeps
// key order (ordered_json) and tells 15 from 15.0, which the settings contract relies on;
// its own dump writes 1.0 as "1.0", so writing is ours.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::json {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One root value; comments, trailing commas, text after the root and nesting deeper than
// maxDepth are errors. A leading UTF-8 byte-order mark is skipped.
Json ParseStrict(std::string_view text, int maxDepth = 64);

// Two spaces per level, one member per line, LF line ends, no LF after the last bracket,
// doubles in shortest round-trip form, non-ASCII and HTML-sensitive characters as \u escapes.
// Throws JsonError for a non-finite double.
std::string WriteIndented(const Json& value);
// The same value forms with nothing between tokens.
std::string WriteCompact(const Json& value);

// Typed member readers: the member must have the exact JSON type; numbers never come from strings.
double AsDouble(const Json& v, std::string_view key);
std::int32_t AsInt32(const Json& v, std::string_view key);
std::int64_t AsInt64(const Json& v, std::string_view key);
bool AsBool(const Json& v, std::string_view key);
// Strings and optionals accept null (none).
std::optional<std::string> AsOptionalString(const Json& v, std::string_view key);
std::optional<double> AsOptionalDouble(const Json& v, std::string_view key);
std::optional<std::int64_t> AsOptionalInt64(const Json& v, std::string_view key);
const Json& AsObject(const Json& v, std::string_view key);

// Writes a double as a JSON number (throws JsonError when not finite).
Json Number(double value);
template <class T>
Json OptionalOrNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace qm::json
