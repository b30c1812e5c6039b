#pragma once
// The two per-user folders every file of the program lives in.
#include <string>

namespace qm {

class SyncPaths {
public:
    // Configuration folder: "app.json", "sync.json", "sync-token.json".
    static std::string Directory();
    // Data folder: "instance.lock", "scans.db", "signin.log".
    static std::string LocalDirectory();
    // Renames folders of the earlier product name once; never fails.
    static void MigrateLegacyFolders();

    static constexpr const char* ProductFolder = "Quillmarch";
    static constexpr const char* LegacyFolder = "Tolvenmarsh";

    static std::string HomeDirectory();
    static std::string ConfigBase();
    static std::string DataBase();
};

}  // namespace qm
