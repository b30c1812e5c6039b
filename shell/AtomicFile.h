#pragma once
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

// Whole file as bytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace qm
