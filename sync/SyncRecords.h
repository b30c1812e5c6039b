#pragma once
// The records behind "sync.json" and "sync-token.json" and their fixed JSON form. Loading and
// saving the files belong to the service client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The service's address; an installation setting (see CMake's QM_DEFAULT_BASE_URL).
std::string DefaultBaseUrl();

struct SyncSettings {
    std::string BaseUrl = DefaultBaseUrl();
    std::optional<std::int64_t> LocationId;
    std::optional<std::int64_t> EquipmentId;
    std::string Labels;
    std::string Folder;
    std::string InstallId;
};

struct StoredCredential {
    std::string ApiToken;
    std::string Username;
    std::string BaseUrl;
    // UTC, 100 ns resolution on the wire.
    std::chrono::system_clock::time_point SavedUtc = std::chrono::system_clock::now();
};

namespace settings_json {
std::string Encode(const SyncSettings& s);
std::string Encode(const StoredCredential& c);
// None for the literal null; throws json::JsonError for anything invalid.
std::optional<SyncSettings> DecodeSyncSettings(std::string_view text);
std::optional<StoredCredential> DecodeStoredCredential(std::string_view text);

// ISO 8601 extended, year to seconds, up to seven fraction digits without trailing zeros, "Z".
std::string FormatUtc(std::chrono::system_clock::time_point t);
// Accepts "yyyy-MM-ddTHH:mm[:ss[.f…]]" with "Z", "+hh:mm"/"-hh:mm" or nothing (taken as UTC),
// or a bare date; none for anything else.
std::optional<std::chrono::system_clock::time_point> ParseIsoDateTime(std::string_view text);
}  // namespace settings_json

}  // namespace qm
