#pragma once
// The user's application settings, kept whole in "app.json" in the settings folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/ScreeningProfile.h"

namespace qm {

// Insertion-ordered map with exact key comparison: entries are only added or replaced. Keys
// are hashed, so a map of 100,000 corrections loads in linear time.
class OrderedStringMap {
public:
    void Set(const std::string& key, const std::string& value);
    const std::string* Find(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }
    bool operator==(const OrderedStringMap& o) const { return entries_ == o.entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // key to its place in entries_
};

struct AppSettings {
    double Width = 1280;
    double Height = 800;
    std::optional<double> X;
    std::optional<double> Y;
    bool Maximized = false;
    double UiScale = 1.0;
    bool ShowWelcome = true;
    double MinKeptShare = 0.5;       // fraction 0..1
    double MinKeptHours = 1.0;       // hours
    std::int32_t RejectFor = 15;     // IssueClass bits
    bool CalculateMetrics = false;
    bool UseCnn = false;
    std::string CnnModel;
    bool SessionsAsTree = true;
    std::vector<ScreeningProfile> Profiles;
    std::optional<std::string> ProfileName;
    std::optional<std::string> MultiFolderRoot;
    std::string MoveMode = "subfolder";  // "subfolder", "tree" or "flat"
    std::string RejectedSubfolder = "rejected";
    std::string GoodSubfolder = "good";
    std::optional<std::string> MoveRoot;
    OrderedStringMap TargetOverrides;

    // The four switchable reason classes; 15 when none is left.
    std::int32_t RejectForMask() const;

    // Window sizes and their limits, in device-independent units.
    static constexpr double MinWidth = 900, MinHeight = 560, MaxWindowExtent = 32768;
    // "app.json" above this size is not read: kept aside like an unparsable file.
    static constexpr std::uintmax_t MaxFileBytes = 16u << 20;

    // Brings every number into the range where it means something: window size from its minimum
    // up to 32768, a position within a million pixels (else none), the scale to the offered
    // 1 to 2, the kept share to 0..1, hours and profile thresholds to 0 and up (percentages to
    // 100, trail ellipticity to 1, altitude to 90). A number that is not finite gets its default.
    // Load does this before anything uses the values, Save before it writes them.
    void ClampToRanges();
    // A saved width or height for the window: from the minimum up to the largest screen's
    // available extent (when known), or up to the first-start size when the screen is smaller.
    static double FitExtent(double value, double minimum, double available, double firstStart);

    // Why changes cannot be saved, for the user ("" when they can): "app.json" exists but cannot
    // be read, so it is never written over until it can be read again.
    const std::string& SaveProblem() const { return saveProblem_; }

    // The process-wide instance, loaded from "app.json" on first use. UI thread only.
    static AppSettings& Current();
    // From the file at `path` (default: "app.json" in the settings folder); defaults when it is
    // missing or does not read as a whole. Never fails.
    static AppSettings Load();
    static AppSettings LoadFrom(const std::string& path, bool* unreadable = nullptr);
    // Writes the whole record; failures are swallowed. A file that could not be read at load is
    // kept beside as "app.json.unreadable" before it is first replaced.
    void Save();
    bool SaveTo(const std::string& path);

    static std::string FilePath();

private:
    bool keepUnreadableCopy_ = false;
    std::string saveProblem_;
};

}  // namespace qm
