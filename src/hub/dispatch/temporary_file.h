#pragma once
// A file written beside its destination under a hidden temporary name and
// renamed onto the destination once it is complete, so that a reader of the
// folder never meets a half-written file under the final name. Any thread.
#include <filesystem>

// Creates a new file ".<name>.<16 hex digits>.part" in the destination's
// folder (exclusive, not following links, close-on-exec) and returns its
// descriptor, open for writing, with its path in `temporary`. -1 with errno
// set when none could be created.
int createTemporaryBeside(const std::filesystem::path& destination, std::filesystem::path& temporary);


// True for a name that createTemporaryBeside makes.
bool isTemporaryName(const std::string& fileName);
// Removes the temporaries that an earlier run left in `folder` (one that
// was killed before it could end its transfers): the regular files whose
// names createTemporaryBeside makes. Returns how many went (logged).
size_t removeLeftTemporaries(const std::filesystem::path& folder);
