#include "workflow/ModelDiscovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "engine/Numbers.h"

namespace fs = std::filesystem;

namespace qm {

namespace {

// The one rule of trust: the entry belongs to `owner` or root, and no one else may write to it;
// with `stickyWillDo`, a folder others may write to passes when its sticky bit is set.
bool Trusted(const struct stat& st, uid_t owner, bool stickyWillDo) {
    if (st.st_uid != owner && st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return stickyWillDo && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool ModelDiscovery::IsTrusted(const std::string& path, uid_t owner) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && Trusted(st, owner, false);
}

bool ModelDiscovery::IsReachedSafely(const std::string& folder, uid_t owner) {
    std::error_code ec;
    const fs::path lexical = fs::path(folder);
    const fs::path real = fs::canonical(lexical, ec);
    if (ec) return false;
    // Both ways up: the path as written (its links could be swapped) and the folders it leads to.
    for (const fs::path& start : {lexical, real}) {
        for (fs::path at = start.parent_path();; at = at.parent_path()) {
            struct stat st {};
            // Whoever may rename what lies in a folder could put their own folder in its place.
            if (::stat(at.c_str(), &st) != 0 || !Trusted(st, owner, true)) return false;
            if (at == at.parent_path() || at.empty()) break;
        }
    }
    return true;
}

long long ModelDiscovery::VersionOf(const std::string& name) {
    std::string_view s(name);
    while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    // A 32-bit whole number, as the names are meant to be read.
    const std::optional<std::int32_t> value = ParseInt32(s);
    return value ? *value : -1;
}

void ModelDiscovery::Order(std::vector<ModelEntry>& models) {
    std::stable_sort(models.begin(), models.end(), [](const ModelEntry& a, const ModelEntry& b) {
        const long long va = VersionOf(a.Name), vb = VersionOf(b.Name);
        if (va != vb) return va > vb;
        return a.Name > b.Name;
    });
}

std::vector<ModelEntry> ModelDiscovery::Find(const std::vector<std::string>& starts, uid_t owner) {
    for (const std::string& start : starts) {
        std::error_code ec;
        fs::path folder = fs::absolute(fs::path(start), ec);
        if (ec) continue;
        folder = folder.lexically_normal();
        for (;;) {
            const fs::path models = folder / "models";
            if (fs::is_directory(models, ec) && IsTrusted(models.string(), owner) && IsReachedSafely(models.string(), owner)) {
                std::vector<ModelEntry> found;
                fs::directory_iterator it(models, ec);
                for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
                    std::error_code entryEc;
                    if (!it->is_directory(entryEc)) continue;
                    const fs::path file = it->path() / ModelFileName;
                    if (!fs::is_regular_file(file, entryEc)) continue;
                    if (!IsTrusted(it->path().string(), owner) || !IsTrusted(file.string(), owner)) continue;
                    found.push_back({it->path().filename().string(), file.string()});
                }
                if (!found.empty()) {
                    Order(found);
                    return found;
                }
            }
            const fs::path parent = folder.parent_path();
            if (parent.empty() || parent == folder) break;
            folder = parent;
        }
    }
    return {};
}

}  // namespace qm
