#pragma once
// What a scan reads: the split of the folder box, the file-name tests and the listing of the
// FITS files below the chosen folders. No Qt types in the interface; paths are UTF-8.
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qm {

class FolderListing {
public:
    // What to list: the folders of the folder box, the subfolder toggle and the rejected-frames
    // subfolder name, all captured when the scan starts.
    struct Request {
        std::vector<std::string> Folders;   // as SplitFolders gives them
        bool Subfolders = false;            // walk every subfolder at any depth
        std::string RejectedSubfolder = "rejected";  // files below a folder of this name are left out
    };

    // The outcome of one listing.
    struct Listing {
        std::vector<std::string> Files;     // full paths of frames to scan, ordinal order, no duplicates
        int Listed = 0;                     // FITS files found (processed products included)
        int Skipped = 0;                    // of those, processed products left out
        std::vector<std::string> UnreadableFolders;  // subfolders passed over because they could not be opened
        std::vector<std::string> UnreadableReasons;  // why, one per UnreadableFolders entry
        // Entries named like frames that are no files: folders, pipes, devices, broken links.
        struct PassedOver {
            std::string Path;
            std::string Reason;  // "folder", "pipe", "socket", "device", "broken link" or "unreadable entry"
        };
        std::vector<PassedOver> NotFiles;
        std::string Error;                  // non-empty: a scanned folder itself could not be listed
        bool Cancelled = false;             // the scan was cancelled before the listing ended
    };

    // The folder box split at ';', line feeds and carriage returns; pieces trimmed, empty ones
    // dropped, later exact duplicates dropped (first occurrence keeps its place).
    static std::vector<std::string> SplitFolders(std::string_view text);

    // Extension ".fits", ".fit" or ".fts", any letter case.
    static bool IsFitsFile(std::string_view path);
    // Masters, stacks and intermediate files of stacking programs, judged by the file name.
    static bool IsProcessingProduct(std::string_view path);
    // IsFitsFile and not IsProcessingProduct (the multi-folder picker's filter).
    static bool IsScannableFrame(std::string_view path);
    // The file lies below a subfolder of `root` named exactly `rejectedName` (trimmed; empty
    // never matches); the root's own name does not count.
    static bool InRejectedSubfolder(std::string_view filePath, std::string_view root, std::string_view rejectedName);

    // Lists the frames on the calling thread; stops taking files once `stop` is requested (the
    // outcome is then Cancelled). Follows folder links but visits each real folder once, so a
    // link loop ends. Only regular files are taken.
    static Listing List(const Request& request, std::stop_token stop = {});

    // What the listing passed over, for the scan's notice: "" when nothing, else sentences that
    // start with a blank, e.g. " Skipped 2 entries named like frames that are not files (1
    // folder, 1 broken link). Could not open 1 subfolder: /data/x (access denied)."
    static std::string PassedOverNote(const Listing& listing);

    // The system's words for a failure as they read inside a sentence, in English whatever the
    // locale: "permission denied".
    static std::string PlainWords(const std::error_code& error);
};

}  // namespace qm
