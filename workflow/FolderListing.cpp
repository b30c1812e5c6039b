#include "workflow/FolderListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <QString>

namespace fs = std::filesystem;

namespace qm {
namespace {

QString FileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::string Trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

// The scan root as a full path without a trailing separator.
fs::path FullPath(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(folder), ec);
    if (ec) p = fs::path(folder);
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

std::string OpenError(const fs::path& dir, const std::error_code& ec) {
    if (ec == std::errc::permission_denied) return "Access to the path '" + dir.string() + "' is denied.";
    return "Could not open '" + dir.string() + "': " + ec.message() + ".";
}

struct DirKey {
    dev_t Device;
    ino_t Inode;
    bool operator<(const DirKey& o) const { return Device != o.Device ? Device < o.Device : Inode < o.Inode; }
};

}  // namespace

std::vector<std::string> FolderListing::SplitFolders(std::string_view text) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '\r') continue;
        std::string piece = Trimmed(text.substr(start, i - start));
        start = i + 1;
        if (piece.empty() || !seen.insert(piece).second) continue;
        out.push_back(std::move(piece));
    }
    return out;
}

bool FolderListing::IsFitsFile(std::string_view path) {
    const QString name = FileNameOf(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot).toLower();
    return ext == QLatin1String(".fits") || ext == QLatin1String(".fit") || ext == QLatin1String(".fts");
}

bool FolderListing::IsProcessingProduct(std::string_view path) {
    const QString name = FileNameOf(path).toLower();
    // Calibration masters: "bpm-", "mb-", "md-", "mf-", "mdf-" at the start of the name.
    static const char* const kCalibrationPrefixes[] = {"bpm-", "mb-", "md-", "mf-", "mdf-"};
    if (name.startsWith(QLatin1String("pp_")) || name.startsWith(QLatin1String("r_")) ||
        name.startsWith(QLatin1String("bkg_")))
        return true;
    if (name.contains(QLatin1String("stacked")) || name.contains(QLatin1String("master"))) return true;
    for (const char* prefix : kCalibrationPrefixes)
        if (name.startsWith(QLatin1String(prefix))) return true;
    return name.contains(QLatin1String("-session_"));
}

bool FolderListing::IsScannableFrame(std::string_view path) { return IsFitsFile(path) && !IsProcessingProduct(path); }

bool FolderListing::InRejectedSubfolder(std::string_view filePath, std::string_view root, std::string_view rejectedName) {
    const std::string name = Trimmed(rejectedName);
    if (name.empty()) return false;
    const fs::path folder = fs::path(std::string(filePath)).parent_path();
    const fs::path relative = folder.lexically_relative(fs::path(std::string(root)));
    if (relative.empty() || relative == ".") return false;
    for (const fs::path& part : relative)
        if (part.string() == name) return true;
    return false;
}

FolderListing::Listing FolderListing::List(const Request& request, std::stop_token stop) {
    Listing out;
    const std::string rejected = Trimmed(request.RejectedSubfolder);
    std::vector<std::string> found;

    auto cancelled = [&] {
        if (!stop.stop_requested()) return false;
        out = Listing{};
        out.Cancelled = true;
        return true;
    };

    for (const std::string& folder : request.Folders) {
        const fs::path root = FullPath(folder);
        std::vector<fs::path> pending{root};
        std::set<DirKey> visited;  // per scanned folder: another root may walk the same folders deeper
        while (!pending.empty()) {
            const fs::path dir = std::move(pending.back());
            pending.pop_back();
            // Each real folder once: folder links may point back up the tree.
            struct stat st {};
            if (::stat(dir.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) continue;

            std::error_code ec;
            fs::directory_iterator it(dir, ec);
            if (ec) {
                // The scanned folder itself failing ends the listing; a subfolder is passed over.
                if (dir == root) {
                    out = Listing{};
                    out.Error = OpenError(dir, ec);
                    return out;
                }
                out.UnreadableFolders.push_back(dir.string());
                continue;
            }
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                if (cancelled()) return out;
                const fs::directory_entry& entry = *it;
                std::error_code statEc;
                if (entry.is_directory(statEc)) {
                    if (request.Subfolders && entry.path().filename().string() != rejected)
                        pending.push_back(entry.path());
                } else if (entry.is_regular_file(statEc)) {
                    // Regular files only: a pipe or device named like a frame would block the reader.
                    if (IsFitsFile(entry.path().native())) found.push_back(entry.path().string());
                }
            }
            if (ec) {
                // The folder failed part way through: keep what was read, note the folder.
                if (dir == root) {
                    out = Listing{};
                    out.Error = OpenError(dir, ec);
                    return out;
                }
                out.UnreadableFolders.push_back(dir.string());
            }
        }
    }
    if (cancelled()) return out;

    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    out.Listed = static_cast<int>(found.size());
    for (std::string& path : found)
        if (!IsProcessingProduct(path)) out.Files.push_back(std::move(path));
    out.Skipped = out.Listed - static_cast<int>(out.Files.size());
    return out;
}

}  // namespace qm
