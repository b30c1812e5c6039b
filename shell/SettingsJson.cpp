/*
 * Maps the settings records to JSON and back, field by field. Encode builds the tree with ToJson
 * and writes it indented; DecodeAppSettings parses strictly, then AppSettingsFromJson fills a
 * default record from the members it finds, handing each entry of the profile list to
 * ProfileFromJson. A key missing from the text therefore keeps its default, while a value of the
 * wrong type throws and no record comes back. A new field needs a line in both directions, with
 * the same spelling of the key.
 */
#include "shell/SettingsJson.h"

namespace qm::settings_json {

using json::Json;

// The order of these assignments is the order of keys in the file. json::Number throws for NaN or
// infinity, so such a profile cannot be saved.
Json ToJson(const ScreeningProfile& p) {
    Json j = Json::object();
    j["Name"] = p.Name;
    j["Trail"] = json::Number(p.Trail);
    j["GlowWarning"] = json::Number(p.GlowWarning);
    j["MinAltitude"] = json::Number(p.MinAltitude);
    j["DimmerStarsPercent"] = json::Number(p.DimmerStarsPercent);
    j["RigSoftRatio"] = json::Number(p.RigSoftRatio);
    j["SessionFwhmRatio"] = json::Number(p.SessionFwhmRatio);
    j["HaloRatio"] = json::Number(p.HaloRatio);
    j["MaxFwhm"] = json::Number(p.MaxFwhm);
    j["MaxFwhmInPixels"] = p.MaxFwhmInPixels;
    return j;
}

ScreeningProfile ProfileFromJson(const Json& j) {
    ScreeningProfile p;  // always a user profile: the built-in flags are not part of the file
    // Throws when `j` is not an object. Keys that match no branch are ignored, and the order of
    // the members does not matter.
    ForEachMember(j, "A screening profile", [&](const std::string& key, const Json& v) {
        // A null name becomes an empty one; null in a threshold throws, because AsDouble wants a
        // number.
        if (key == "Name") p.Name = json::AsOptionalString(v, key).value_or(std::string());
        else if (key == "Trail") p.Trail = json::AsDouble(v, key);
        else if (key == "GlowWarning") p.GlowWarning = json::AsDouble(v, key);
        else if (key == "MinAltitude") p.MinAltitude = json::AsDouble(v, key);
        else if (key == "DimmerStarsPercent") p.DimmerStarsPercent = json::AsDouble(v, key);
        else if (key == "RigSoftRatio") p.RigSoftRatio = json::AsDouble(v, key);
        else if (key == "SessionFwhmRatio") p.SessionFwhmRatio = json::AsDouble(v, key);
        else if (key == "HaloRatio") p.HaloRatio = json::AsDouble(v, key);
        else if (key == "MaxFwhm") p.MaxFwhm = json::AsDouble(v, key);
        else if (key == "MaxFwhmInPixels") p.MaxFwhmInPixels = json::AsBool(v, key);
    });
    return p;
}

Json ToJson(const AppSettings& s) {
    Json j = Json::object();
    j["Width"] = json::Number(s.Width);
    j["Height"] = json::Number(s.Height);
    // An unset position is written as null, and AsOptionalDouble turns that back into unset.
    j["X"] = s.X ? json::Number(*s.X) : Json(nullptr);
    j["Y"] = s.Y ? json::Number(*s.Y) : Json(nullptr);
    j["Maximized"] = s.Maximized;
    j["UiScale"] = json::Number(s.UiScale);
    j["ShowWelcome"] = s.ShowWelcome;
    j["MinKeptShare"] = json::Number(s.MinKeptShare);
    j["MinKeptHours"] = json::Number(s.MinKeptHours);
    j["RejectFor"] = s.RejectFor;
    j["CalculateMetrics"] = s.CalculateMetrics;
    j["UseCnn"] = s.UseCnn;
    j["CnnModel"] = s.CnnModel;
    j["SessionsAsTree"] = s.SessionsAsTree;
    Json profiles = Json::array();
    // The built-in and custom flags are not written, so whatever is in this list comes back as a
    // plain user profile.
    for (const auto& p : s.Profiles) profiles.push_back(ToJson(p));
    j["Profiles"] = std::move(profiles);
    j["ProfileName"] = json::OptionalOrNull(s.ProfileName);
    j["MultiFolderRoot"] = json::OptionalOrNull(s.MultiFolderRoot);
    j["MoveMode"] = s.MoveMode;
    j["RejectedSubfolder"] = s.RejectedSubfolder;
    j["GoodSubfolder"] = s.GoodSubfolder;
    j["MoveRoot"] = json::OptionalOrNull(s.MoveRoot);
    Json overrides = Json::object();
    // Keys are unique already; appending skips the object's linear search for each one.
    auto& members = overrides.get_ref<Json::object_t&>();
    // One allocation for all entries instead of repeated regrowth of the member list.
    members.reserve(s.TargetOverrides.Entries().size());
    for (const auto& [k, v] : s.TargetOverrides.Entries()) members.emplace_back(k, Json(v));
    // `members` refers to storage owned by `overrides`, so this move has to follow the last
    // append.
    j["TargetOverrides"] = std::move(overrides);
    return j;
}

// Starts from the defaults and overwrites what the object names. Null is accepted for the optional
// members, the texts, the profile list and the overrides; in a number or a flag it throws.
AppSettings AppSettingsFromJson(const Json& j) {
    AppSettings s;
    // A hand-edited null in a member the program never writes as null keeps that member's default.
    auto text = [](const Json& v, const std::string& key, std::string& into) {
        if (auto t = json::AsOptionalString(v, key)) into = *t;
    };
    ForEachMember(j, "The settings file", [&](const std::string& key, const Json& v) {
        if (key == "Width") s.Width = json::AsDouble(v, key);
        else if (key == "Height") s.Height = json::AsDouble(v, key);
        else if (key == "X") s.X = json::AsOptionalDouble(v, key);
        else if (key == "Y") s.Y = json::AsOptionalDouble(v, key);
        else if (key == "Maximized") s.Maximized = json::AsBool(v, key);
        else if (key == "UiScale") s.UiScale = json::AsDouble(v, key);
        else if (key == "ShowWelcome") s.ShowWelcome = json::AsBool(v, key);
        else if (key == "MinKeptShare") s.MinKeptShare = json::AsDouble(v, key);
        else if (key == "MinKeptHours") s.MinKeptHours = json::AsDouble(v, key);
        else if (key == "RejectFor") s.RejectFor = json::AsInt32(v, key);
        else if (key == "CalculateMetrics") s.CalculateMetrics = json::AsBool(v, key);
        else if (key == "UseCnn") s.UseCnn = json::AsBool(v, key);
        else if (key == "CnnModel") text(v, key, s.CnnModel);
        else if (key == "SessionsAsTree") s.SessionsAsTree = json::AsBool(v, key);
        else if (key == "Profiles") {
            // The list in the file replaces the default one rather than adding to it, and null
            // leaves it empty.
            s.Profiles.clear();
            // Leaves just the callback for this member; the loop goes on with the next one.
            if (v.is_null()) return;
            if (!v.is_array()) throw json::JsonError("\"Profiles\" must be an array");
            // Null entries are skipped, but any other entry that is not an object makes the whole
            // read fail.
            for (const auto& item : v)
                if (!item.is_null()) s.Profiles.push_back(ProfileFromJson(item));
        } else if (key == "ProfileName") s.ProfileName = json::AsOptionalString(v, key);
        else if (key == "MultiFolderRoot") s.MultiFolderRoot = json::AsOptionalString(v, key);
        else if (key == "MoveMode") text(v, key, s.MoveMode);
        else if (key == "RejectedSubfolder") text(v, key, s.RejectedSubfolder);
        else if (key == "GoodSubfolder") text(v, key, s.GoodSubfolder);
        else if (key == "MoveRoot") s.MoveRoot = json::AsOptionalString(v, key);
        else if (key == "TargetOverrides") {
            // Starts empty for the same reason as the profiles: what the file lists is the
            // complete set.
            s.TargetOverrides = OrderedStringMap();
            if (v.is_null()) return;
            ForEachMember(v, "\"TargetOverrides\"", [&](const std::string& name, const Json& value) {
                // A null entry counts as no correction, like an empty one.
                s.TargetOverrides.Set(name, json::AsOptionalString(value, name).value_or(std::string()));
            });
        }
    });
    return s;
}

// Throws JsonError before returning any text if a number in the record is not finite.
std::string Encode(const AppSettings& s) { return json::WriteIndented(ToJson(s)); }

// Tells "no settings" from "bad settings": the text null gives none, whereas empty text fails in
// the parser and [] fails as not being an object, both with JsonError.
std::optional<AppSettings> DecodeAppSettings(std::string_view text) {
    const Json j = json::ParseStrict(text);
    if (j.is_null()) return std::nullopt;
    return AppSettingsFromJson(j);
}

}  // namespace qm::settings_json
