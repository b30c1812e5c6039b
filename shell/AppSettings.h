#pragma once
// The user's application settings, kept whole in "app.json" in the settings folder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/ScreeningProfile.h"

namespace qm {

// Insertion-ordered map with exact key comparison: entries are only added or replaced.
class OrderedStringMap {
public:
    void Set(const std::string& key, const std::string& value);
    const std::string* Find(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }
    bool operator==(const OrderedStringMap&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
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
};

}  // namespace qm
