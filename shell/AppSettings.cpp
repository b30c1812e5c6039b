#include "shell/AppSettings.h"

#include <filesystem>

#include "shell/AtomicFile.h"
#include "shell/SettingsJson.h"
#include "shell/SyncPaths.h"

namespace qm {

void OrderedStringMap::Set(const std::string& key, const std::string& value) {
    for (auto& [k, v] : entries_) {
        if (k == key) {
            v = value;
            return;
        }
    }
    entries_.emplace_back(key, value);
}

const std::string* OrderedStringMap::Find(const std::string& key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

std::int32_t AppSettings::RejectForMask() const {
    const std::int32_t mask = RejectFor & 15;
    return mask == 0 ? 15 : mask;
}

std::string AppSettings::FilePath() { return (std::filesystem::path(SyncPaths::Directory()) / "app.json").string(); }

AppSettings& AppSettings::Current() {
    static AppSettings current = Load();
    return current;
}

AppSettings AppSettings::Load() { return LoadFrom(FilePath()); }

AppSettings AppSettings::LoadFrom(const std::string& path, bool* unreadable) {
    if (unreadable) *unreadable = false;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return AppSettings();
    std::string text;
    try {
        if (!ReadWholeFile(path, text)) throw json::JsonError("unreadable");
        auto decoded = settings_json::DecodeAppSettings(text);
        return decoded ? *decoded : AppSettings();
    } catch (const std::exception&) {
        AppSettings defaults;
        defaults.keepUnreadableCopy_ = true;
        if (unreadable) *unreadable = true;
        return defaults;
    }
}

void AppSettings::Save() { SaveTo(FilePath()); }

bool AppSettings::SaveTo(const std::string& path) {
    std::string text;
    try {
        text = settings_json::Encode(*this);  // encode first: a failure leaves the old file alone
    } catch (const std::exception&) {
        return false;
    }
    if (keepUnreadableCopy_) {
        // The file that failed to read is the user's only record of their profiles; keep it once.
        std::error_code ec;
        std::filesystem::copy_file(path, path + ".unreadable", std::filesystem::copy_options::overwrite_existing, ec);
        keepUnreadableCopy_ = false;
    }
    return WriteFileAtomically(path, text);
}

}  // namespace qm
