/*
 * Turns a FrameResult and its header cards into the JSON texts kept in a cache row, and turns
 * those texts back into objects. Writing a result has two routes that share one member list,
 * ForEachMember: TextWriter appends straight to a string, while TreeValue builds a JSON tree that
 * DumpTo can print. Reading parses the text into a tree and looks each key up in a table of reader
 * functions. A member of the wrong type throws ContractError, which ResultFromJson turns into an
 * empty result, so callers see unreadable text as a missing value.
 */
#include "cache/ScanCacheJson.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>

#include "engine/Numbers.h"

namespace qm {

namespace {

using Json = nlohmann::ordered_json;

// A value of the wrong JSON type for its member: the whole text is unreadable.
struct ContractError {};

// JSON has no token for NaN or the infinities, and the library would print them as null, which
// ReadNumber rejects for a plain double. They travel as strings instead.
Json Number(double value) {
    if (std::isfinite(value)) return Json(value);
    return Json(FormatRoundTrip(value));  // "NaN", "Infinity", "-Infinity"
}

// No value becomes null, while a value that is NaN becomes "NaN", so the two stay distinct when
// read back.
Json Number(const std::optional<double>& value) { return value ? Number(*value) : Json(nullptr); }
Json Integer(const std::optional<std::int32_t>& value) { return value ? Json(*value) : Json(nullptr); }
Json Text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Starting from an explicit array makes an empty list come out as []; a default Json would be
// null.
Json TextList(const std::vector<std::string>& list) {
    Json array = Json::array();
    for (const auto& item : list) array.push_back(item);
    return array;
}

// Integer tokens are accepted as well, so 15 reads as 15.0. Only the three exact spellings are
// accepted as strings: "nan", "1.5" and a null all make the text unreadable.
double ReadNumber(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<double>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    throw ContractError{};
}

std::optional<double> ReadOptionalNumber(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return ReadNumber(v);
}

// Only an integer token: 15.0, 1e1 and "15" are not integers here.
std::int32_t ReadInt32(const Json& v) {
    // This test must come before the signed one, because is_number_integer is also true for
    // unsigned values. Read as int64, 18446744073709551615 would turn into -1 and pass the range
    // check below.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw ContractError{};
        return static_cast<std::int32_t>(u);
    }
    // Reached by negative numbers from parsed text, and also by positive ones in a tree built in
    // memory, since Json made from an int32 is stored as signed.
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
            throw ContractError{};
        return static_cast<std::int32_t>(i);
    }
    throw ContractError{};
}

std::optional<std::int32_t> ReadOptionalInt32(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return ReadInt32(v);
}

// Nothing is converted: 0, 1, "true" and null are all refused.
bool ReadBool(const Json& v) {
    if (!v.is_boolean()) throw ContractError{};
    return v.get<bool>();
}

// Null means no value, but a number or boolean is not turned into text; it makes the whole result
// unreadable.
std::optional<std::string> ReadOptionalText(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw ContractError{};
    return v.get<std::string>();
}

// Members that cannot hold null here (Path, Verdict) keep their default on a null.
void ReadText(const Json& v, std::string& member) {
    if (auto text = ReadOptionalText(v)) member = std::move(*text);
}

// A null list reads as empty, a null item as "".
void ReadTextList(const Json& v, std::vector<std::string>& member) {
    // Cleared first so that the stored list replaces what the member held instead of adding to it.
    member.clear();
    if (v.is_null()) return;
    if (!v.is_array()) throw ContractError{};
    for (const auto& item : v) member.push_back(ReadOptionalText(item).value_or(std::string()));
}

using Reader = void (*)(const Json&, FrameResult&);

// Built once, on the first call, and only read afterwards, so threads can share it. Each key must
// be spelled as in ForEachMember and its reader must fit the member's type. A key missing here
// raises no error: the stored value is passed over and the member keeps its default. FwhmArcsec
// and IsLightFrame have no entry because they are computed by methods and there is nothing to set.
const std::map<std::string, Reader, std::less<>>& Readers() {
    static const std::map<std::string, Reader, std::less<>> readers = {
        {"Path", [](const Json& v, FrameResult& r) { ReadText(v, r.Path); }},
        {"NStars", [](const Json& v, FrameResult& r) { r.NStars = ReadInt32(v); }},
        {"UnsaturatedStars", [](const Json& v, FrameResult& r) { r.UnsaturatedStars = ReadInt32(v); }},
        {"MedianFwhm", [](const Json& v, FrameResult& r) { r.MedianFwhm = ReadNumber(v); }},
        {"PsfFwhm", [](const Json& v, FrameResult& r) { r.PsfFwhm = ReadOptionalNumber(v); }},
        {"AnalysisBin", [](const Json& v, FrameResult& r) { r.AnalysisBin = ReadInt32(v); }},
        {"Measured", [](const Json& v, FrameResult& r) { r.Measured = ReadBool(v); }},
        {"MedianHfr", [](const Json& v, FrameResult& r) { r.MedianHfr = ReadNumber(v); }},
        {"HfrStDev", [](const Json& v, FrameResult& r) { r.HfrStDev = ReadNumber(v); }},
        {"HfrStars", [](const Json& v, FrameResult& r) { r.HfrStars = ReadInt32(v); }},
        {"CoherentEllip", [](const Json& v, FrameResult& r) { r.CoherentEllip = ReadNumber(v); }},
        {"PixelScale", [](const Json& v, FrameResult& r) { r.PixelScale = ReadOptionalNumber(v); }},
        {"TrailAngle", [](const Json& v, FrameResult& r) { r.TrailAngle = ReadNumber(v); }},
        {"WEllipMedian", [](const Json& v, FrameResult& r) { r.WEllipMedian = ReadNumber(v); }},
        {"NShapeStars", [](const Json& v, FrameResult& r) { r.NShapeStars = ReadInt32(v); }},
        {"SkyLevel", [](const Json& v, FrameResult& r) { r.SkyLevel = ReadNumber(v); }},
        {"Error", [](const Json& v, FrameResult& r) { r.Error = ReadOptionalText(v); }},
        {"Instrument", [](const Json& v, FrameResult& r) { r.Instrument = ReadOptionalText(v); }},
        {"Object", [](const Json& v, FrameResult& r) { r.Object = ReadOptionalText(v); }},
        {"Filter", [](const Json& v, FrameResult& r) { r.Filter = ReadOptionalText(v); }},
        {"ExpTime", [](const Json& v, FrameResult& r) { r.ExpTime = ReadOptionalText(v); }},
        {"DateObs", [](const Json& v, FrameResult& r) { r.DateObs = ReadOptionalText(v); }},
        {"PierSide", [](const Json& v, FrameResult& r) { r.PierSide = ReadOptionalText(v); }},
        {"Altitude", [](const Json& v, FrameResult& r) { r.Altitude = ReadOptionalNumber(v); }},
        {"Airmass", [](const Json& v, FrameResult& r) { r.Airmass = ReadOptionalNumber(v); }},
        {"ImageType", [](const Json& v, FrameResult& r) { r.ImageType = ReadOptionalText(v); }},
        {"Width", [](const Json& v, FrameResult& r) { r.Width = ReadInt32(v); }},
        {"Height", [](const Json& v, FrameResult& r) { r.Height = ReadInt32(v); }},
        {"BitDepth", [](const Json& v, FrameResult& r) { r.BitDepth = ReadOptionalInt32(v); }},
        {"Verdict", [](const Json& v, FrameResult& r) { ReadText(v, r.Verdict); }},
        {"Reasons", [](const Json& v, FrameResult& r) { ReadTextList(v, r.Reasons); }},
        {"Warnings", [](const Json& v, FrameResult& r) { ReadTextList(v, r.Warnings); }},
        {"FwhmRatio", [](const Json& v, FrameResult& r) { r.FwhmRatio = ReadOptionalNumber(v); }},
        {"HaloSpread", [](const Json& v, FrameResult& r) { r.HaloSpread = ReadOptionalNumber(v); }},
        {"HaloRatio", [](const Json& v, FrameResult& r) { r.HaloRatio = ReadOptionalNumber(v); }},
        {"RigFwhmRatio", [](const Json& v, FrameResult& r) { r.RigFwhmRatio = ReadOptionalNumber(v); }},
        {"StarRatio", [](const Json& v, FrameResult& r) { r.StarRatio = ReadOptionalNumber(v); }},
        {"CloudGlow", [](const Json& v, FrameResult& r) { r.CloudGlow = ReadOptionalNumber(v); }},
        {"Transparency", [](const Json& v, FrameResult& r) { r.Transparency = ReadOptionalNumber(v); }},
        {"TransparencyLoss", [](const Json& v, FrameResult& r) { r.TransparencyLoss = ReadOptionalNumber(v); }},
        {"SkyRatio", [](const Json& v, FrameResult& r) { r.SkyRatio = ReadOptionalNumber(v); }},
        {"SessionSize", [](const Json& v, FrameResult& r) { r.SessionSize = ReadInt32(v); }},
        {"SessionUnchecked", [](const Json& v, FrameResult& r) { r.SessionUnchecked = ReadBool(v); }},
        {"CloudUnchecked", [](const Json& v, FrameResult& r) { r.CloudUnchecked = ReadBool(v); }},
        {"BackgroundNoise", [](const Json& v, FrameResult& r) { r.BackgroundNoise = ReadNumber(v); }},
        {"CnnBadFraction", [](const Json& v, FrameResult& r) { r.CnnBadFraction = ReadOptionalNumber(v); }},
        {"CnnMeanBadProb", [](const Json& v, FrameResult& r) { r.CnnMeanBadProb = ReadOptionalNumber(v); }},
        {"CnnPatches", [](const Json& v, FrameResult& r) { r.CnnPatches = ReadInt32(v); }},
        {"CnnVerdict", [](const Json& v, FrameResult& r) { r.CnnVerdict = ReadOptionalText(v); }},
        {"CnnModel", [](const Json& v, FrameResult& r) { r.CnnModel = ReadOptionalText(v); }},
        {"CnnStretch", [](const Json& v, FrameResult& r) { r.CnnStretch = ReadInt32(v); }},
    };
    return readers;
}

// Appends compact JSON, calling itself for nested values. The containers are walked here rather
// than left to the library's dump so that every float inside them gets the formatting below.
void DumpTo(const Json& json, std::string& out) {
    switch (json.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : json.items()) {
            if (!first) out += ',';
            first = false;
            // Wrapping the key in a Json sends it through the string case, which quotes and
            // escapes it.
            DumpTo(Json(key), out);
            out += ':';
            DumpTo(value, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& value : json) {
            if (!first) out += ',';
            first = false;
            DumpTo(value, out);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float: {
        const double value = json.get<double>();
        // A tree not built with Number can hold a raw NaN or infinity; it is written as the same
        // string Number would have stored.
        if (!std::isfinite(value)) {
            DumpTo(Json(FormatRoundTrip(value)), out);
            break;
        }
        std::string text = FormatRoundTrip(value);
        // "15" would read back as an integer token and "-0" would lose its sign.
        if (text.find_first_of(".eE") == std::string::npos) text += ".0";
        out += text;
        break;
    }
    // Strings, integers, booleans and null end up here.
    default:
        // Strings escape non-ASCII as \u sequences; bytes that are not UTF-8 become U+FFFD
        // instead of making the whole result (and its batch) unwritable.
        out += json.dump(-1, ' ', true, Json::error_handler_t::replace);
        break;
    }
}

// The texts written straight out, without building a JSON tree first: the writer makes one
// result and one header text per stored frame. Byte for byte what Dump gives for the tree.
class TextWriter {
public:
    // Keeps a reference, so the string must outlive the writer. One writer serves one object:
    // first_ is not reset by Begin or End, and a second object would open with a comma.
    explicit TextWriter(std::string& out) : out_(out) {}

    void Begin() { out_ += '{'; }
    void End() { out_ += '}'; }

    // A member of the result: `key` is a fixed ASCII name that needs no escaping.
    TextWriter& Key(std::string_view key) {
        // The comma goes before each member except the first, so no trailing one has to be removed
        // at the end. Returning the writer lets the caller chain the value directly after its key.
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\":";
        return *this;
    }
    // A member whose name is outside text (a header key).
    void Member(std::string_view key, std::string_view value) {
        // Uses the same first_ flag as Key, but passes the key through String, since a quote or
        // backslash in it would otherwise break the text.
        if (!first_) out_ += ',';
        first_ = false;
        String(key);
        out_ += ':';
        String(value);
    }

    void Null() { out_ += "null"; }
    void Bool(bool value) { out_ += value ? "true" : "false"; }
    void Int(std::int32_t value) {
        // The longest int32, -2147483648, takes 11 characters, so the conversion cannot run out of
        // room. to_chars writes no terminator, hence the append up to its end pointer.
        char buf[16];
        const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        out_.append(buf, end);
    }
    void Int(const std::optional<std::int32_t>& value) { value ? Int(*value) : Null(); }
    void Number(double value) {
        // Non-finite values are caught first because to_chars would write them as bare words,
        // which are not JSON.
        if (std::isnan(value)) {
            out_ += "\"NaN\"";
        } else if (std::isinf(value)) {
            out_ += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        } else {
            // to_chars gives the shortest text that reads back to the same double, at most 24
            // characters. For example 15.0 gives 15 and gets .0 added below, while 1e20 gives
            // 1e+20 and stays as it is.
            char buf[64];
            const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
            out_.append(buf, end);
            // "15" would read back as an integer token and "-0" would lose its sign.
            const std::string_view text(buf, static_cast<std::size_t>(end - buf));
            if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
        }
    }
    void Number(const std::optional<double>& value) { value ? Number(*value) : Null(); }
    void Text(const std::optional<std::string>& value) { value ? String(*value) : Null(); }
    // The overload is chosen by the member's exact type, and each must write the same token as its
    // TreeValue counterpart. A const char* passed here would pick the bool overload, since that
    // conversion ranks above making a std::string.
    void Value(const std::string& value) { String(value); }
    void Value(std::int32_t value) { Int(value); }
    void Value(bool value) { Bool(value); }
    void Value(double value) { Number(value); }
    void Value(const std::optional<double>& value) { Number(value); }
    void Value(const std::optional<std::int32_t>& value) { Int(value); }
    void Value(const std::optional<std::string>& value) { Text(value); }
    void Value(const std::vector<std::string>& value) { TextList(value); }

    void TextList(const std::vector<std::string>& list) {
        out_ += '[';
        // The index decides the commas here, leaving first_ to the enclosing object.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out_ += ',';
            String(list[i]);
        }
        out_ += ']';
    }

    // ASCII is escaped here as the JSON library does it; text with any other byte goes through
    // the library, which writes \u escapes and replaces bytes that are not UTF-8.
    void String(std::string_view text) {
        // The whole text is checked before anything is appended, so the library can take over with
        // no half-written string in the output. Its dump brings its own quotes.
        for (const char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                out_ += Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
                return;
            }
        }
        out_ += '"';
        std::size_t run = 0;  // start of the bytes not yet copied
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Plain bytes are only passed over and later copied as one run. 0x7F counts as special
            // because the library escapes it too when asked for ASCII output.
            if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
            // For a"b the quote is met at i = 1: the run "a" is copied, run moves to 2, the
            // escaped quote is added, and the append after the loop copies "b".
            out_.append(text.data() + run, i - run);
            run = i + 1;
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out_ += buf;
            }
            }
        }
        // Copies what follows the last escape, or the whole text when nothing needed escaping.
        out_.append(text.data() + run, text.size() - run);
        out_ += '"';
    }

private:
    std::string& out_;
    bool first_ = true;
};

// Every member of the result text, in its order, as (key, value) pairs.
template <class Emit>
void ForEachMember(const FrameResult& r, Emit&& emit) {
    // This path can be out of date, since Moved changes only the row's columns. TryGet and
    // LoadMeasured therefore overwrite it after reading.
    emit("Path", r.Path);
    emit("NStars", r.NStars);
    emit("UnsaturatedStars", r.UnsaturatedStars);
    emit("MedianFwhm", r.MedianFwhm);
    emit("PsfFwhm", r.PsfFwhm);
    emit("AnalysisBin", r.AnalysisBin);
    emit("Measured", r.Measured);
    emit("MedianHfr", r.MedianHfr);
    emit("HfrStDev", r.HfrStDev);
    emit("HfrStars", r.HfrStars);
    emit("CoherentEllip", r.CoherentEllip);
    emit("PixelScale", r.PixelScale);
    // Derived on each write and ignored on reading, as is IsLightFrame at the end of the list.
    emit("FwhmArcsec", r.FwhmArcsec());
    emit("TrailAngle", r.TrailAngle);
    emit("WEllipMedian", r.WEllipMedian);
    emit("NShapeStars", r.NShapeStars);
    emit("SkyLevel", r.SkyLevel);
    emit("Error", r.Error);
    emit("Instrument", r.Instrument);
    emit("Object", r.Object);
    emit("Filter", r.Filter);
    emit("ExpTime", r.ExpTime);
    emit("DateObs", r.DateObs);
    emit("PierSide", r.PierSide);
    emit("Altitude", r.Altitude);
    emit("Airmass", r.Airmass);
    emit("ImageType", r.ImageType);
    emit("Width", r.Width);
    emit("Height", r.Height);
    emit("BitDepth", r.BitDepth);
    // TryGet resets the verdict, reasons and warnings after reading, whereas LoadMeasured hands
    // back the stored ones.
    emit("Verdict", r.Verdict);
    emit("Reasons", r.Reasons);
    emit("Warnings", r.Warnings);
    emit("FwhmRatio", r.FwhmRatio);
    emit("HaloSpread", r.HaloSpread);
    emit("HaloRatio", r.HaloRatio);
    emit("RigFwhmRatio", r.RigFwhmRatio);
    emit("StarRatio", r.StarRatio);
    emit("CloudGlow", r.CloudGlow);
    emit("Transparency", r.Transparency);
    emit("TransparencyLoss", r.TransparencyLoss);
    emit("SkyRatio", r.SkyRatio);
    emit("SessionSize", r.SessionSize);
    emit("SessionUnchecked", r.SessionUnchecked);
    emit("CloudUnchecked", r.CloudUnchecked);
    emit("BackgroundNoise", r.BackgroundNoise);
    emit("CnnBadFraction", r.CnnBadFraction);
    emit("CnnMeanBadProb", r.CnnMeanBadProb);
    emit("CnnPatches", r.CnnPatches);
    emit("CnnVerdict", r.CnnVerdict);
    emit("CnnModel", r.CnnModel);
    // When the CNN is required, TryGet treats a row whose value is not 2 as a miss.
    emit("CnnStretch", r.CnnStretch);
    emit("IsLightFrame", r.IsLightFrame());
}

// The tree counterparts of TextWriter::Value. A new member type needs an overload in both sets, or
// one of the two routes will not handle it properly.
Json TreeValue(const std::string& value) { return Json(value); }
Json TreeValue(std::int32_t value) { return Json(value); }
Json TreeValue(bool value) { return Json(value); }
Json TreeValue(double value) { return Number(value); }
Json TreeValue(const std::optional<double>& value) { return Number(value); }
Json TreeValue(const std::optional<std::int32_t>& value) { return Integer(value); }
Json TreeValue(const std::optional<std::string>& value) { return Text(value); }
Json TreeValue(const std::vector<std::string>& value) { return TextList(value); }

}  // namespace

Json ScanCacheJsonContext::ResultToJson(const FrameResult& r) {
    Json j = Json::object();
    // The ordered tree keeps keys in the order they are first assigned, so it follows
    // ForEachMember just as the direct text does.
    ForEachMember(r, [&](const char* key, const auto& value) { j[key] = TreeValue(value); });
    return j;
}

// Keys without a reader are skipped and absent members keep their FrameResult defaults, so member
// order and extra keys do not matter. One value of the wrong type discards the whole result; a
// partly filled one is never returned.
std::optional<FrameResult> ScanCacheJsonContext::ResultFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto& readers = Readers();
    FrameResult result;
    try {
        for (const auto& [key, value] : json.items()) {
            const auto reader = readers.find(key);
            if (reader != readers.end()) reader->second(value, result);
        }
    } catch (const ContractError&) {
        return std::nullopt;
    }
    return result;
}

std::string ScanCacheJsonContext::WriteResult(const FrameResult& r) {
    std::string out;
    // Only saves regrowing the string; a longer text still fits.
    out.reserve(1536 + r.Path.size());
    TextWriter w(out);
    w.Begin();
    ForEachMember(r, [&](std::string_view key, const auto& value) { w.Key(key).Value(value); });
    w.End();
    return out;
}

std::optional<FrameResult> ScanCacheJsonContext::ReadResult(std::string_view text) {
    // The last argument turns parse exceptions off, so malformed or empty text comes back as a
    // discarded value. TryGet then reports a miss and LoadMeasured skips the row.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return ResultFromJson(json);
}

std::string ScanCacheJsonContext::WriteHeader(const HeaderCards& header) {
    std::string out;
    // The 2 covers the braces, which are the entire text of an empty header.
    out.reserve(64 * header.size() + 2);
    TextWriter w(out);
    w.Begin();
    for (const auto& [key, value] : header) w.Member(key, value);
    w.End();
    return out;
}

// Stricter than the result text about values: {"GAIN":"100"} is read, but {"GAIN":100} makes the
// whole header unreadable. TryGet then carries on with an empty header instead of reporting a
// miss.
std::optional<HeaderCards> ScanCacheJsonContext::ReadHeader(std::string_view text) {
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    HeaderCards header;
    for (const auto& [key, value] : json.items()) {
        if (value.is_null()) {
            // A null card is kept with an empty value, so its key is still found.
            header.insert_or_assign(key, std::string());
        } else if (value.is_string()) {
            header.insert_or_assign(key, value.get<std::string>());
        } else {
            return std::nullopt;
        }
    }
    return header;
}

// Use this instead of the library's own dump where the text must match WriteResult, because only
// DumpTo writes non-finite floats as strings.
std::string ScanCacheJsonContext::Dump(const Json& json) {
    std::string out;
    DumpTo(json, out);
    return out;
}

}  // namespace qm
