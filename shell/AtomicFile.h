#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace qm {

// Replaces `path` with `bytes` so that a crash leaves either the old or the new file, never a
// truncated one: write a temporary file beside it, fsync, rename over. Returns false on failure
// (the old file is then untouched). Creates missing parent folders.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Removes the temporary files that saves of `path` killed mid-write left beside it ("<name>.tmp-"
// and six characters, as WriteFileAtomically names them). Only while nobody else can be saving
// `path` (start-up, with the instance lock held). Never fails.
void RemoveLeftoverTemporaries(const std::string& path);

// How a read of a whole file went.
enum class ReadOutcome {
    Read,        // `bytes` holds the file
    Missing,     // nothing at the path
    NotAFile,    // a folder, pipe, device or socket (links are followed)
    TooLarge,    // a file longer than the cap
    Failed,      // permissions or an I/O error
};

// The whole file as bytes, up to `maxBytes`. It is opened without waiting (a pipe or device
// never blocks) and read only when it is a regular file; a longer file is refused unread.
ReadOutcome ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

// ReadRegularFile, true only when the file was read.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

}  // namespace qm
