#include "sync/SyncRecords.h"

#include <cstdio>

#include "shell/JsonText.h"
#include "shell/SettingsJson.h"

#ifndef QM_DEFAULT_BASE_URL
#define QM_DEFAULT_BASE_URL "https://api.quillmarch.app"
#endif

namespace qm {

std::string DefaultBaseUrl() { return QM_DEFAULT_BASE_URL; }

namespace settings_json {

using json::Json;
using namespace std::chrono;

namespace {

// 100-nanosecond ticks, the resolution the files carry.
using Ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string FormatUtc(system_clock::time_point t) {
    const auto ticks = floor<Ticks>(t.time_since_epoch());
    const auto day = floor<days>(ticks);
    const year_month_day ymd{sys_days{day}};
    auto rest = ticks - day;
    const auto h = floor<hours>(rest);
    rest -= h;
    const auto m = floor<minutes>(rest);
    rest -= m;
    const auto s = floor<seconds>(rest);
    rest -= s;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                  static_cast<int>(m.count()), static_cast<int>(s.count()));
    std::string out = buf;
    if (rest.count() > 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%07lld", static_cast<long long>(rest.count()));
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

std::optional<system_clock::time_point> ParseIsoDateTime(std::string_view s) {
    int y, mo, d, h = 0, mi = 0, se = 0;
    if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    Ticks frac{0};
    std::size_t pos = 10;
    minutes offset{0};
    if (pos < s.size()) {
        if (s[pos] != 'T' || !Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, mi))
            return std::nullopt;
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            if (!Digits(s, pos + 1, 2, se)) return std::nullopt;
            pos += 3;
            if (pos < s.size() && s[pos] == '.') {
                std::size_t start = ++pos;
                std::int64_t value = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    if (pos - start < 7) value = value * 10 + (s[pos] - '0');
                    ++pos;
                }
                const std::size_t n = pos - start;
                if (n == 0) return std::nullopt;
                for (std::size_t k = n; k < 7; ++k) value *= 10;
                frac = Ticks{value};
            }
        }
        if (h > 23 || mi > 59 || se > 59) return std::nullopt;
        if (pos < s.size()) {
            if (s[pos] == 'Z' && pos + 1 == s.size()) {
                ++pos;
            } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
                int oh, om;
                if (!Digits(s, pos + 1, 2, oh) || !Digits(s, pos + 4, 2, om) || oh > 14 || om > 59) return std::nullopt;
                offset = minutes{(oh * 60 + om) * (s[pos] == '-' ? -1 : 1)};
                pos = s.size();
            } else {
                return std::nullopt;
            }
        }
    }
    const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + frac - offset;
    return time_point_cast<system_clock::duration>(t);
}

std::string Encode(const SyncSettings& s) {
    Json j = Json::object();
    j["BaseUrl"] = s.BaseUrl;
    j["LocationId"] = json::OptionalOrNull(s.LocationId);
    j["EquipmentId"] = json::OptionalOrNull(s.EquipmentId);
    j["Labels"] = s.Labels;
    j["Folder"] = s.Folder;
    j["InstallId"] = s.InstallId;
    return json::WriteIndented(j);
}

std::string Encode(const StoredCredential& c) {
    Json j = Json::object();
    j["apiToken"] = c.ApiToken;
    j["username"] = c.Username;
    j["baseUrl"] = c.BaseUrl;
    j["savedUtc"] = FormatUtc(c.SavedUtc);
    return json::WriteIndented(j);
}

std::optional<SyncSettings> DecodeSyncSettings(std::string_view text) {
    const Json j = json::ParseStrict(text);
    if (j.is_null()) return std::nullopt;
    SyncSettings s;
    auto str = [](const Json& v, const std::string& key) { return json::AsOptionalString(v, key).value_or(std::string()); };
    ForEachMember(j, "The sync settings", [&](const std::string& key, const Json& v) {
        if (key == "BaseUrl") s.BaseUrl = str(v, key);
        else if (key == "LocationId") s.LocationId = json::AsOptionalInt64(v, key);
        else if (key == "EquipmentId") s.EquipmentId = json::AsOptionalInt64(v, key);
        else if (key == "Labels") s.Labels = str(v, key);
        else if (key == "Folder") s.Folder = str(v, key);
        else if (key == "InstallId") s.InstallId = str(v, key);
    });
    return s;
}

std::optional<StoredCredential> DecodeStoredCredential(std::string_view text) {
    const Json j = json::ParseStrict(text);
    if (j.is_null()) return std::nullopt;
    StoredCredential c;
    auto str = [](const Json& v, const std::string& key) { return json::AsOptionalString(v, key).value_or(std::string()); };
    ForEachMember(j, "The stored credential", [&](const std::string& key, const Json& v) {
        if (key == "apiToken") c.ApiToken = str(v, key);
        else if (key == "username") c.Username = str(v, key);
        else if (key == "baseUrl") c.BaseUrl = str(v, key);
        else if (key == "savedUtc") {
            if (!v.is_string()) throw json::JsonError("\"savedUtc\" must be a date and time");
            auto t = ParseIsoDateTime(v.get_ref<const std::string&>());
            if (!t) throw json::JsonError("\"savedUtc\" is not an ISO 8601 date and time");
            c.SavedUtc = *t;
        }
    });
    return c;
}

}  // namespace settings_json
}  // namespace qm
