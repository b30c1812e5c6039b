/*
 * Turns strict JSON text into an ordered document and back, and checks the type of single values
 * on their way into a record. ParseStrict lets the library's parser send its events to
 * OrderedBuilder, which builds the tree in place and hands over the root at the end. WriteIndented
 * and WriteCompact run the same recursive Write and differ in whitespace alone. The typed readers
 * take a parsed value and use its key just for the error message. Bad syntax, excess depth, wrong
 * types and unwritable values all leave as JsonError.
 */
#include "shell/JsonText.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "engine/Numbers.h"

namespace qm::json {

namespace {

// Builds the document itself instead of the library's DOM parser, whose ordered objects look
// every key up by a linear search: a settings object with 100,000 members would take minutes.
// Here each open object keeps a hash of its keys. A repeated key replaces the earlier value in
// the earlier place, as the DOM parser does.
class OrderedBuilder : public nlohmann::json_sax<Json> {
public:
    explicit OrderedBuilder(int maxDepth) : maxDepth_(maxDepth) {}

    Json Root;

    // The parser reports 15 as unsigned, -15 as signed and 15.0 as float. Json keeps these three
    // kinds apart, and AsInt64 and Write depend on that.
    bool null() override { return Put(Json(nullptr)); }
    bool boolean(bool v) override { return Put(Json(v)); }
    bool number_integer(number_integer_t v) override { return Put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Put(Json(v)); }
    bool string(string_t& v) override { return Put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return Put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    // Finds or adds the member and notes its index for the value that follows. In
    // {"a":1,"b":2,"a":3} the second "a" gets index 0 again, so the result is a=3, b=2. The hash
    // must copy `k` before the member list moves from it.
    bool key(string_t& k) override {
        Level& level = levels_.back();
        auto& members = level.Value->get_ref<Json::object_t&>();
        const auto [it, added] = level.Keys.try_emplace(k, members.size());
        if (added) members.emplace_back(std::move(k), Json());
        pendingKey_ = it->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw JsonError(e.what());
    }

private:
    // An open container. `Value` points into the parent's storage, which stays put because a
    // parent gains no item or member until its open child has closed. `Keys` maps each key to its
    // index in the object's member list.
    struct Level {
        Json* Value;
        std::unordered_map<std::string, std::size_t> Keys;  // objects only
    };

    // Where the next value goes: the root, the end of an array, or the member of the last key.
    Json& Slot() {
        // No container is open for the first value, so a lone scalar such as 5 becomes the whole
        // document.
        if (levels_.empty()) return Root;
        Json& parent = *levels_.back().Value;
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.emplace_back();
            return items.back();
        }
        auto& members = parent.get_ref<Json::object_t&>();
        return (members.begin() + static_cast<std::ptrdiff_t>(pendingKey_))->second;
    }
    bool Put(Json value) {
        Slot() = std::move(value);
        return true;
    }
    bool Open(Json empty) {
        // Counts the containers already open: with a limit of 64, the 64th nested bracket finds 63
        // open and passes, the 65th finds 64 and throws. The check comes before anything is added
        // to the tree.
        if (static_cast<int>(levels_.size()) >= maxDepth_)
            throw JsonError("JSON nested deeper than " + std::to_string(maxDepth_) + " levels");
        // Ask for the slot before the push: Slot looks at the innermost level, which must still be
        // the parent here.
        Json& slot = Slot();
        slot = std::move(empty);
        levels_.push_back({&slot, {}});
        return true;
    }
    // The finished container already sits in its parent, so closing it just drops the level and
    // its key hash.
    bool Close() {
        levels_.pop_back();
        return true;
    }

    int maxDepth_;
    std::vector<Level> levels_;
    // One index serves all levels: a nested object overwrites it, but the parent's next event
    // after that is a new key or its own end.
    std::size_t pendingKey_ = 0;
};

}  // namespace

Json ParseStrict(std::string_view text, int maxDepth) {
    OrderedBuilder builder(maxDepth);
    try {
        // The result can be ignored: the handlers return true or throw, so coming back from this
        // call means the whole text was accepted.
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                        /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        // Syntax errors already arrive as JsonError from parse_error and pass by this handler; it
        // converts exceptions the library throws by itself.
        throw JsonError(e.what());
    }
    // A member of a local object is not moved implicitly; without std::move the whole tree would
    // be copied.
    return std::move(builder.Root);
}

namespace {

// Writes the low 16 bits, highest digit first. Larger code points must be split into surrogates by
// the caller.
void AppendHex4(std::string& out, unsigned value) {
    static const char* digits = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence; invalid input yields U+FFFD and consumes one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The bounds test comes first, so a sequence cut off by the end of the string counts as
    // invalid instead of being read past.
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) { ++i; return b0; }
    // Lead bytes C0 and C1 could only encode ASCII in overlong form, so they fall through to the
    // replacement.
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
        char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
        i += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        // Rejects overlong forms and surrogates. E2 80 B3 gives 0x2000 + 0 + 0x33 = U+2033 and is
        // kept; ED A0 80 would be U+D800, so each of its three bytes ends up as its own U+FFFD.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) { i += 3; return cp; }
    }
    if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        char32_t cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
    }
    ++i;
    return 0xFFFD;
}

void AppendEscaped(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = NextCodePoint(s, i);
        switch (cp) {
            // `continue` goes on with the next character of the loop, past the general escaping
            // below.
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        const bool htmlSensitive = cp == '"' || cp == '\'' || cp == '<' || cp == '>' || cp == '&' || cp == '+' || cp == '`';
        if (cp < 0x20 || cp >= 0x7F || htmlSensitive) {
            // Beyond 16 bits JSON needs a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                AppendHex4(out, 0xD800 + (v >> 10));
                AppendHex4(out, 0xDC00 + (v & 0x3FF));
            } else {
                AppendHex4(out, cp);
            }
        } else {
            out += static_cast<char>(cp);
        }
    }
    out += '"';
}

// Appends `v` at the current position; the caller has already indented that line. `level` is the
// depth of the line `v` starts on, so items go one level deeper and the closing bracket returns to
// `level`. Indented, [1,{}] becomes "[", "  1,", "  {}" and "]" on four lines.
void Write(std::string& out, const Json& v, int level, bool pretty) {
    auto indent = [&](int l) {
        if (pretty) out.append(static_cast<std::size_t>(l) * 2, ' ');
    };
    const char* open = pretty ? "\n" : "";
    const char* sep = pretty ? ",\n" : ",";
    const char* colon = pretty ? ": " : ":";
    switch (v.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (!std::isfinite(d)) throw JsonError("a non-finite number cannot be written to JSON");
            out += FormatRoundTrip(d);
            return;
        }
        case Json::value_t::string: AppendEscaped(out, v.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            if (v.empty()) { out += "[]"; return; }
            out += '[';
            out += open;
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += sep;
                first = false;
                indent(level + 1);
                Write(out, item, level + 1, pretty);
            }
            out += open;
            indent(level);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) { out += "{}"; return; }
            out += '{';
            out += open;
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += sep;
                first = false;
                indent(level + 1);
                AppendEscaped(out, it.key());
                out += colon;
                Write(out, it.value(), level + 1, pretty);
            }
            out += open;
            indent(level);
            out += '}';
            return;
        }
        // Binary and discarded values have no JSON form.
        default: throw JsonError("value cannot be written to JSON");
    }
}

[[noreturn]] void WrongType(std::string_view key, const char* expected) {
    throw JsonError("\"" + std::string(key) + "\" must be " + expected);
}

}  // namespace

std::string WriteIndented(const Json& value) {
    std::string out;
    Write(out, value, 0, true);
    return out;
}

std::string WriteCompact(const Json& value) {
    std::string out;
    Write(out, value, 0, false);
    return out;
}

double AsDouble(const Json& v, std::string_view key) {
    // Integers pass too: 800 is read as 800.0.
    if (!v.is_number()) WrongType(key, "a number");
    return v.get<double>();
}

std::int64_t AsInt64(const Json& v, std::string_view key) {
    // Unsigned values must be handled first, because is_number_integer is true for them as well
    // and a plain conversion would turn 9223372036854775808 negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) WrongType(key, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (!v.is_number_integer()) WrongType(key, "an integer");
    return v.get<std::int64_t>();
}

std::int32_t AsInt32(const Json& v, std::string_view key) {
    const auto i = AsInt64(v, key);
    // 3000000000 passes AsInt64 and is refused here rather than wrapped.
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
        WrongType(key, "a 32-bit integer");
    return static_cast<std::int32_t>(i);
}

bool AsBool(const Json& v, std::string_view key) {
    if (!v.is_boolean()) WrongType(key, "true or false");
    return v.get<bool>();
}

std::optional<std::string> AsOptionalString(const Json& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) WrongType(key, "a string");
    return v.get<std::string>();
}

std::optional<double> AsOptionalDouble(const Json& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    return AsDouble(v, key);
}

std::optional<std::int64_t> AsOptionalInt64(const Json& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    return AsInt64(v, key);
}

// Returns its own argument, so the reference lives as long as the caller's value.
const Json& AsObject(const Json& v, std::string_view key) {
    if (!v.is_object()) WrongType(key, "an object");
    return v;
}

Json Number(double value) {
    // Refusing here reports the bad number while the document is being built, before any text is
    // written.
    if (!std::isfinite(value)) throw JsonError("a non-finite number cannot be written to JSON");
    return Json(value);
}

}  // namespace qm::json
