#pragma once
// Moves one frame file to a new place without ever replacing or losing a file. No Qt types;
// paths are UTF-8.
//
// Within one file system the file is renamed with RENAME_NOREPLACE, so a file that appears at
// the target between the choice of the name and the rename is never overwritten: the next free
// suffix is taken instead. Across file systems the file is copied to a temporary file created
// exclusively in the destination folder, flushed to disk, checked for its size, given the
// source's modification time (the scan cache knows a frame by size and time), put in place
// without replacing anything, and only then is the source removed. Any failure removes the
// partial copy and keeps the source. The temporary name fits the file system's name limit
// whatever the frame's name.
//
// A frame that is a symbolic link is moved as the link (the entry the user sees), never as the
// file it points to; a relative link is re-made pointing at the same file by its full path.
#include <string>

namespace qm {

class FrameMover {
public:
    struct Outcome {
        std::string Path;   // where the file now lies; empty on failure
        std::string Error;  // the platform's message; empty on success
        bool Ok() const { return Error.empty(); }
    };

    // Moves `from` to `to`, or to the first free "name_N.ext" beside it (N = 2, 3, ...). Creates
    // the destination folder with its parents. Any entry at a name (file, folder, link, even a
    // dangling one) counts as taken. Only regular files and symbolic links move.
    static Outcome Move(const std::string& from, const std::string& to);

    // `to` itself when nothing exists there, else the first "folder/name_N.ext" that is free
    // (N from 2); only a hint: Move checks again as it puts the file in place.
    static std::string UniquePath(const std::string& path);
    // "folder/name_N.ext" for `path` = "folder/name.ext" (the extension is the part from the last
    // dot of the file name, possibly empty).
    static std::string Suffixed(const std::string& path, int n);
    // Any directory entry exists at `path` (links are not followed).
    static bool Exists(const std::string& path);
};

}  // namespace qm
