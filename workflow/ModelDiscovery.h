#pragma once
// Finds the network models: folders holding "best_model.onnx" inside a folder named "models"
// in a starting folder or any folder above it. No Qt types; paths are UTF-8.
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm {

struct ModelEntry {
    std::string Name;  // the folder holding the model file
    std::string Path;  // full path of its "best_model.onnx"
    bool operator==(const ModelEntry&) const = default;
};

class ModelDiscovery {
public:
    static constexpr const char* ModelFileName = "best_model.onnx";

    // Walks up from each starting folder in turn; the first "models" folder holding at least one
    // model ends the search. A folder (or model file) not IsTrusted is passed over: anyone could
    // have put a model there (a "models" folder in a shared temporary folder, say); so is a
    // "models" folder not IsReachedSafely. The entries come in Order.
    static std::vector<ModelEntry> Find(const std::vector<std::string>& starts, uid_t owner);
    // Highest version first, then names in descending ordinal order.
    static void Order(std::vector<ModelEntry>& models);
    // The folder name without its leading "v"/"V" read as a whole integer (blanks around and a
    // sign allowed); -1 when it is none.
    static long long VersionOf(const std::string& name);
    // `path` exists, belongs to `owner` or root, and no one else may write to it.
    static bool IsTrusted(const std::string& path, uid_t owner);
    // Every folder above `folder`, up to the root, following the path as written and as it
    // resolves, is trusted by the same rule: it belongs to `owner` or root, and no one else may
    // write to it (or could put another folder in its place); a folder others may write to
    // passes only with the sticky bit, which keeps their hands off entries not theirs (as on
    // /tmp).
    static bool IsReachedSafely(const std::string& folder, uid_t owner);
};

}  // namespace qm
