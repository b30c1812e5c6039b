/*
 * Walks the requested folders and returns the FITS files in them, sorted and without duplicates,
 * leaving out those whose names mark them as processing output. List works depth first from a
 * stack of pending folders and gathers everything in one Listing, which it discards on
 * cancellation or when a requested folder itself cannot be read. Trouble further down is recorded
 * instead, in the form PassedOverNote puts into words. The walk is not purely a read: it also asks
 * FrameMover to remove stale temporary files it meets.
 */
#include "workflow/FolderListing.h"

#include "workflow/FrameMover.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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
    // Going through QString also trims Unicode spaces, not just the ASCII ones.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

// The scan root as a full path without a trailing separator.
fs::path FullPath(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(folder), ec);
    if (ec) p = fs::path(folder);
    p = p.lexically_normal();
    // "/data/m31/" has an empty file name after its last slash, so its parent, "/data/m31", is
    // taken. A bare "/" has no relative part and stays as it is.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

std::string OpenError(const fs::path& dir, const std::error_code& ec) {
    if (ec == std::errc::permission_denied) return "Access to the path '" + dir.string() + "' is denied.";
    return "Could not open '" + dir.string() + "': " + ec.message() + ".";
}

// What a non-file entry is, as a noun.
std::string EntryKind(const fs::directory_entry& entry) {
    std::error_code ec;
    // symlink_status looks at the link itself, while exists follows it; a link whose target cannot
    // be reached is named before the kinds below are tried.
    if (fs::is_symlink(entry.symlink_status(ec))) {
        std::error_code targetEc;
        if (!fs::exists(entry.path(), targetEc)) return "broken link";
    }
    // This status follows links, so a link to a pipe is reported as "pipe". If it fails, no kind
    // matches and the last line answers.
    const fs::file_status target = entry.status(ec);
    if (fs::is_directory(target)) return "folder";
    if (fs::is_fifo(target)) return "pipe";
    if (fs::is_socket(target)) return "socket";
    if (fs::is_block_file(target) || fs::is_character_file(target)) return "device";
    return "unreadable entry";
}

std::string Counted(std::size_t n, const std::string& noun) {
    if (n == 1) return "1 " + noun;
    // Turns 3 and "entry" into "3 entries". Only nouns with a consonant before the y come out
    // right, so keep to those when adding one.
    if (!noun.empty() && noun.back() == 'y') return std::to_string(n) + " " + noun.substr(0, noun.size() - 1) + "ies";
    return std::to_string(n) + " " + noun + "s";
}

// Identifies a folder whatever path leads to it. Inode numbers repeat between devices, so both
// parts are needed; the ordering exists only for std::set.
struct DirKey {
    dev_t Device;
    ino_t Inode;
    bool operator<(const DirKey& o) const { return Device != o.Device ? Device < o.Device : Inode < o.Inode; }
};

}  // namespace

// Returns an empty string when nothing was passed over. Each sentence starts with a space so that
// it can follow other text: two pipes and a folder give " Skipped 3 entries named like frames that
// are not files (1 folder, 2 pipes)."
std::string FolderListing::PassedOverNote(const Listing& listing) {
    std::string note;
    if (!listing.NotFiles.empty()) {
        // Kinds in a fixed order, whatever order the folders were read in.
        static const char* const kKinds[] = {"folder", "pipe", "socket", "device", "broken link", "unreadable entry"};
        std::vector<std::pair<std::string, std::size_t>> kinds;
        for (const char* kind : kKinds) {
            // Reasons are matched by their text, so the table above must hold every string
            // EntryKind returns. One missing there would count in the total but not appear in the
            // brackets.
            const auto n = static_cast<std::size_t>(std::count_if(listing.NotFiles.begin(), listing.NotFiles.end(),
                                                                  [&](const auto& e) { return e.Reason == kind; }));
            if (n) kinds.emplace_back(kind, n);
        }
        const std::size_t n = listing.NotFiles.size();
        note += " Skipped " + Counted(n, "entry") + " named like frames that " + (n == 1 ? "is" : "are") + " not files (";
        for (std::size_t i = 0; i < kinds.size(); ++i) note += (i ? ", " : "") + Counted(kinds[i].second, kinds[i].first);
        note += ").";
    }
    if (!listing.UnreadableFolders.empty()) {
        constexpr std::size_t kNamed = 3;  // a whole tree of closed folders must not flood the status line
        const std::size_t n = listing.UnreadableFolders.size();
        note += " Could not open " + Counted(n, "subfolder") + ": ";
        for (std::size_t i = 0; i < std::min(n, kNamed); ++i) {
            if (i) note += "; ";
            note += listing.UnreadableFolders[i];
            if (i < listing.UnreadableReasons.size()) note += " (" + listing.UnreadableReasons[i] + ")";
        }
        // With 5 unreadable folders, three are named and " and 2 more" follows.
        if (n > kNamed) note += " and " + std::to_string(n - kNamed) + " more";
        note += ".";
    }
    return note;
}

std::string FolderListing::PlainWords(const std::error_code& error) {
    // In English whatever the locale, as the sentence around it: the system's own description,
    // untranslated, where the error is an errno.
    const char* described = error.category() == std::generic_category() || error.category() == std::system_category()
                                ? ::strerrordesc_np(error.value())
                                : nullptr;
    // The description is null for an unknown number, and errors of other categories are not looked
    // up because their values are not errno numbers. Both fall back to the category's own message.
    std::string text = described ? std::string(described) : error.message();
    // "Permission denied" → "permission denied"; an initialism ("EOF") keeps its capitals.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::vector<std::string> FolderListing::SplitFolders(std::string_view text) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others. "/a; /b;/a"
    // gives "/a" and "/b", in order of first appearance.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '\r') continue;
        std::string piece = Trimmed(text.substr(start, i - start));
        start = i + 1;
        // The "\r\n" of a pasted list leaves an empty piece, dropped here. Duplicates are compared
        // as text: "/a" and "/a/" both stay, and List later merges the files they share.
        if (piece.empty() || !seen.insert(piece).second) continue;
        out.push_back(std::move(piece));
    }
    return out;
}

bool FolderListing::IsFitsFile(std::string_view path) {
    const QString name = FileNameOf(path);
    // Only the last extension counts, in either case: "m31.FIT" passes, "m31.fits.gz" does not.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot).toLower();
    return ext == QLatin1String(".fits") || ext == QLatin1String(".fit") || ext == QLatin1String(".fts");
}

bool FolderListing::IsProcessingProduct(std::string_view path) {
    // Only the file's own name is tested, so a frame inside a folder called "master" is not
    // affected.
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
    // Compares paths as text, without touching the disk. Only folders below the root count: with
    // root "/n", the file "/n/rej/a.fits" gives "rej", while a file directly in the root gives "."
    // and is not rejected.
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
        // A cancelled listing carries the flag alone, so partial results cannot be mistaken for a
        // complete one.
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
            // stat follows links, so a link in "/n/a" pointing back to "/n" has the key already
            // stored for "/n" and is skipped. When stat fails, the folder goes on to the iterator,
            // which reports the error.
            if (::stat(dir.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) continue;

            // The scanned folder itself failing ends the listing; a subfolder is passed over, and one
            // that fails part way through keeps what was read.
            auto ends = [&](const std::error_code& error) {
                if (dir != root) {
                    out.UnreadableFolders.push_back(dir.string());
                    out.UnreadableReasons.push_back(error == std::errc::permission_denied ? "access denied"
                                                                                          : error.message());
                    return false;
                }
                out = Listing{};
                out.Error = OpenError(dir, error);
                return true;
            };
            std::error_code ec;
            fs::directory_iterator it(dir, ec);
            if (ec) {
                if (ends(ec)) return out;
                continue;
            }
            // A failed increment sets ec and leaves the iterator at the end, so the loop stops and
            // the check after it sees the error.
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                if (cancelled()) return out;
                const fs::directory_entry& entry = *it;
                std::error_code statEc;
                // Directories are tested first, and through links, so a linked folder is walked as
                // well. A folder named like a frame is noted only when it is not entered.
                if (entry.is_directory(statEc)) {
                    if (request.Subfolders && entry.path().filename().string() != rejected)
                        pending.push_back(entry.path());
                    else if (IsFitsFile(entry.path().native()))
                        out.NotFiles.push_back({entry.path().string(), "folder"});
                } else if (FrameMover::IsTemporaryName(entry.path().filename().native())) {
                    // A copy a killed move left behind goes when nothing holds it any more.
                    FrameMover::RemoveStaleTemporary(entry.path().string());
                } else if (IsFitsFile(entry.path().native())) {
                    // Regular files only: a pipe or device named like a frame would block the reader.
                    if (entry.is_regular_file(statEc)) found.push_back(entry.path().string());
                    else out.NotFiles.push_back({entry.path().string(), EntryKind(entry)});
                }
            }
            if (ec && ends(ec)) return out;
        }
    }
    if (cancelled()) return out;

    // Overlapping folders, such as "/n" and "/n/a", find the same file twice. Sorting puts the
    // copies side by side, which unique needs in order to drop them.
    std::sort(found.begin(), found.end());
    std::sort(out.NotFiles.begin(), out.NotFiles.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Counted after duplicates are gone and before the paths are moved out: 10 found with 3
    // processing products gives Listed 10, 7 Files and Skipped 3.
    out.Listed = static_cast<int>(found.size());
    for (std::string& path : found)
        if (!IsProcessingProduct(path)) out.Files.push_back(std::move(path));
    out.Skipped = out.Listed - static_cast<int>(out.Files.size());
    return out;
}

}  // namespace qm
