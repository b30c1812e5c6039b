#pragma once
// Moves frame files to new places without ever replacing or losing a file. No Qt types; paths
// are UTF-8.
//
// Within one file system a file is renamed with RENAME_NOREPLACE, so a file that appears at the
// target between the choice of the name and the rename is never overwritten: the next free
// suffix is taken instead. Across file systems the file is copied to a temporary file created
// exclusively in the destination folder, flushed to disk, checked for its size, given the
// source's modification time (the scan cache knows a frame by size and time), put in place
// without replacing anything, and only then is the source removed. Any failure removes the
// partial copy and keeps the source. Temporary and suffixed names fit the file system's name
// limit whatever the frame's name: the name is cut short at a character's start.
//
// Where a file system refuses RENAME_NOREPLACE (exFAT and FAT through FUSE, bindfs, many network
// shares) a hard link stands in; where links are refused too, the target name is created
// exclusively and our own empty file there is renamed over, checked to be ours right before.
// The source is removed only while its name still holds the file copied (device, inode, size,
// modification time): a file put at that name meanwhile stays, and so does the copy; a file
// still being written is not moved. A failed move removes the folders it made. The copy's
// temporary file is locked while it is written, so a later move or scan of that folder can tell
// one left by a killed move from one in use, and removes it.
//
// A frame that is a symbolic link is moved as the link (the entry the user sees), never as the
// file it points to. A link is resolved fully before anything of its run moves, and its new
// copy points at that file by its full path: at the file's new place when the file moves in the
// same run, so a chain of links or a link to a frame moved alongside never dangles.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class FrameMover {
public:
    struct Outcome {
        std::string Path;   // where the file now lies; empty on failure
        std::string Error;  // the platform's message; empty on success
        bool Ok() const { return Error.empty(); }
    };

    // The calls of a move that file systems refuse in their own ways; tests stand in for them to
    // play those file systems. Each returns 0 or an errno.
    class System {
    public:
        virtual ~System() = default;
        // renameat2(2) with RENAME_NOREPLACE, RENAME_EXCHANGE or no flag.
        virtual int Rename(const std::string& from, const std::string& to, unsigned flags) const;
        virtual int Link(const std::string& from, const std::string& to) const;
        // As read(2): the bytes read, 0 at the end, -1 with errno set. The copy between file
        // systems reads through it.
        virtual ssize_t Read(int fd, void* buffer, std::size_t size) const;
        // The machine's own calls.
        static const System& Real();
    };

    // Moves `from` to `to`, or to the first free "name_N.ext" beside it (N = 2, 3, ...). Creates
    // the destination folder with its parents. Any entry at a name (file, folder, link, even a
    // dangling one) counts as taken. Only regular files and symbolic links move; a link is
    // resolved as it stands now (a move of several frames goes through Run instead).
    static Outcome Move(const std::string& from, const std::string& to, const System& system = System::Real());

    // `to` itself when nothing exists there, else the first "folder/name_N.ext" that is free
    // (N from 2); only a hint: Move checks again as it puts the file in place.
    static std::string UniquePath(const std::string& path);
    // "folder/name_N.ext" for `path` = "folder/name.ext" (the extension is the part from the last
    // dot of the file name, possibly empty); N = 1 adds no suffix. A name that would be longer
    // than `mostBytes` loses the end of its stem, never half a UTF-8 character.
    static std::string Suffixed(const std::string& path, int n, std::size_t mostBytes = 255);
    // Any directory entry exists at `path` (links are not followed).
    static bool Exists(const std::string& path);

    // A name of the copy's temporary files: "." + a frame's name + ".part-" + six letters or
    // digits.
    static bool IsTemporaryName(std::string_view name);
    // Removes the temporary file at `path` when its name is one of ours and no move holds it
    // (one killed mid-copy left it); true when it was removed.
    static bool RemoveStaleTemporary(const std::string& path);
    // RemoveStaleTemporary for every entry of `folder`; the number removed.
    static int RemoveStaleTemporaries(const std::string& folder);

    // One move of many frames. Every link among them, and among the frames that stay (the rest
    // of the scan), is resolved when the run is made; afterwards each still leads to the same
    // file, at its new place when that file moved in the run.
    class Run {
    public:
        struct Planned {
            std::string From;
            std::string To;
        };
        // Reads the file system (run it off the UI thread): which frames are links, where every
        // link leads, and whether the folders of links that must follow a file can be written (a
        // file whose link could not follow stays where it is).
        Run(std::vector<Planned> plan, const std::vector<std::string>& staying, const System& system = System::Real());

        // The order to move in: the plan's, except that a link to a file moved later in the
        // plan comes right after that file.
        const std::vector<std::size_t>& Order() const { return order_; }
        // Moves the plan's frame `i`; the links among the frames that stay and lead to it are
        // pointed at its new place at once.
        Outcome Move(std::size_t i);
        // After the last move: links that stayed where they were (frames not in the plan, moves
        // that failed) and lead elsewhere now are pointed at their file's new place. One text
        // per link that could not be, "name: why".
        std::vector<std::string> Finish();

    private:
        struct Link {
            std::string Text;                   // what it said before the run
            std::optional<std::string> Target;  // the file it led to, fully resolved; none when dangling
        };
        std::string NewPlaceOf(const std::string& target) const;

        const System* system_;
        std::vector<Planned> plan_;
        std::vector<std::optional<Link>> planLinks_;  // per plan entry: set for a link
        std::vector<std::string> planFiles_;          // per plan entry: a file's resolved path
        std::vector<bool> movedOk_;
        std::vector<std::string> blocked_;            // per plan entry: why it may not move; empty when it may
        std::map<std::string, Link> staying_;         // links among the frames that stay
        std::map<std::string, std::vector<std::string>> stayingTo_;  // resolved file → the staying links to it
        std::set<std::string> swept_;                 // destination folders cleared of stale temporary files
        std::map<std::string, std::string> moved_;    // resolved old path → resolved new path
        std::vector<std::size_t> order_;
    };
};

}  // namespace qm
