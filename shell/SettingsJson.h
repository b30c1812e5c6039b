#pragma once
// The fixed JSON form of the local settings records: keys in declaration order, nulls written,
// exact-case keys on reading, unknown keys skipped, wrong types rejected.
#include <optional>
#include <string>
#include <string_view>

#include "shell/AppSettings.h"
#include "shell/JsonText.h"
#include "shell/ScreeningProfile.h"

namespace qm::settings_json {

json::Json ToJson(const ScreeningProfile& p);
ScreeningProfile ProfileFromJson(const json::Json& j);

json::Json ToJson(const AppSettings& s);
AppSettings AppSettingsFromJson(const json::Json& j);

// Whole-file forms. Decode gives none for the literal null and throws json::JsonError for anything invalid.
std::string Encode(const AppSettings& s);
std::optional<AppSettings> DecodeAppSettings(std::string_view text);

// Calls fn(key, value) for each member of an object whose key is one of `known`; others are skipped.
template <class Fn>
void ForEachMember(const json::Json& object, std::string_view what, Fn&& fn) {
    if (!object.is_object()) throw json::JsonError(std::string(what) + " must be a JSON object");
    for (auto it = object.begin(); it != object.end(); ++it) fn(it.key(), it.value());
}

}  // namespace qm::settings_json
