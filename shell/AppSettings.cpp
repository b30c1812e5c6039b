#include "shell/AppSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "shell/AtomicFile.h"
#include "shell/SettingsJson.h"
#include "shell/SyncPaths.h"

namespace qm {

void OrderedStringMap::Set(const std::string& key, const std::string& value) {
    const auto [it, added] = index_.try_emplace(key, entries_.size());
    if (added) entries_.emplace_back(key, value);
    else entries_[it->second].second = value;
}

const std::string* OrderedStringMap::Find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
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

namespace {

// Numbers into their ranges. A non-finite number becomes `fallback` when `replaceNonFinite`,
// else it stays (so that encoding refuses it and the old file is left alone).
struct Clamp {
    bool ReplaceNonFinite;
    void operator()(double& value, double low, double high, double fallback) const {
        if (!std::isfinite(value)) {
            if (ReplaceNonFinite) value = fallback;
            return;
        }
        value = std::clamp(value, low, high);
    }
};

void ClampNumbers(AppSettings& s, bool replaceNonFinite) {
    const Clamp clamp{replaceNonFinite};
    const AppSettings d;
    constexpr double kNoLimit = 1e6;
    clamp(s.Width, AppSettings::MinWidth, AppSettings::MaxWindowExtent, d.Width);
    clamp(s.Height, AppSettings::MinHeight, AppSettings::MaxWindowExtent, d.Height);
    // A position far off any screen (or not a number at all) is dropped; it is used only whole.
    auto offScreen = [&](const std::optional<double>& v) {
        return v && (std::isfinite(*v) ? std::fabs(*v) > kNoLimit : replaceNonFinite);
    };
    if (offScreen(s.X) || offScreen(s.Y) || !s.X != !s.Y) s.X = s.Y = std::nullopt;
    clamp(s.UiScale, 1, 2, d.UiScale);
    clamp(s.MinKeptShare, 0, 1, d.MinKeptShare);
    clamp(s.MinKeptHours, 0, kNoLimit, d.MinKeptHours);
    const ScreeningProfile dp;
    for (ScreeningProfile& p : s.Profiles) {
        clamp(p.Trail, 0, 1, dp.Trail);
        clamp(p.GlowWarning, 0, kNoLimit, dp.GlowWarning);
        clamp(p.MinAltitude, 0, 90, dp.MinAltitude);
        clamp(p.DimmerStarsPercent, 0, 100, dp.DimmerStarsPercent);
        clamp(p.RigSoftRatio, 0, kNoLimit, dp.RigSoftRatio);
        clamp(p.SessionFwhmRatio, 0, kNoLimit, dp.SessionFwhmRatio);
        clamp(p.HaloRatio, 0, kNoLimit, dp.HaloRatio);
        clamp(p.MaxFwhm, 0, kNoLimit, dp.MaxFwhm);
    }
}

// Why the file at `path` cannot be read, or "" when it can (or does not exist).
std::string ReadProblem(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return {};
    if (!std::filesystem::is_regular_file(status)) return "it is not a file";
    // O_NONBLOCK: opening never waits, whatever the path turns out to be.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

}  // namespace

double AppSettings::FitExtent(double value, double minimum, double available, double firstStart) {
    if (!std::isfinite(value)) value = minimum;
    // The first-start size stays as it is on a small screen; anything larger stops at the screen.
    if (std::isfinite(available) && available > 0) value = std::min(value, std::max(available, firstStart));
    return std::clamp(value, minimum, MaxWindowExtent);
}

void AppSettings::ClampToRanges() { ClampNumbers(*this, true); }

AppSettings AppSettings::LoadFrom(const std::string& path, bool* unreadable) {
    if (unreadable) *unreadable = false;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return AppSettings();
    // A file that exists but cannot be read may hold the user's profiles: it is never written
    // over, and no copy of it can be made either.
    if (std::string problem = ReadProblem(path); !problem.empty()) {
        AppSettings defaults;
        // Short enough for the status line; the path comes last.
        defaults.saveProblem_ = "Settings cannot be saved this session: " +
                                std::filesystem::path(path).filename().string() + " cannot be read (" + problem +
                                ") - " + path;
        if (unreadable) *unreadable = true;
        return defaults;
    }
    std::string text;
    try {
        const auto size = std::filesystem::file_size(path, ec);
        if (ec || size > MaxFileBytes) throw json::JsonError("too large");
        if (!ReadWholeFile(path, MaxFileBytes, text)) throw json::JsonError("unreadable");
        auto decoded = settings_json::DecodeAppSettings(text);
        AppSettings loaded = decoded ? *decoded : AppSettings();
        loaded.ClampToRanges();
        return loaded;
    } catch (const std::exception&) {
        AppSettings defaults;
        defaults.keepUnreadableCopy_ = true;
        if (unreadable) *unreadable = true;
        return defaults;
    }
}

void AppSettings::Save() { SaveTo(FilePath()); }

bool AppSettings::SaveTo(const std::string& path) {
    if (!saveProblem_.empty()) {
        // Readable again (the user mended its rights): keep it aside like a broken one, then write.
        if (!ReadProblem(path).empty()) return false;
        saveProblem_.clear();
        keepUnreadableCopy_ = true;
    }
    // Finite numbers are brought into range; a non-finite one set by the program fails the
    // encoding below and leaves the old file alone.
    AppSettings copy = *this;
    ClampNumbers(copy, false);
    std::string text;
    try {
        text = settings_json::Encode(copy);  // encode first: a failure leaves the old file alone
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
