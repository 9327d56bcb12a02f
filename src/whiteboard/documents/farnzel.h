#pragma once
// The zip library: an archive is created, files are added by path, and the
// archive is written when it is closed (libzip writes a temporary file beside
// the target and renames it, so a failed close leaves no half archive). Each
// file is stored under its base name ("0000.png"), never its folder. A
// handle belongs to one thread at a time.
#include <filesystem>

struct FarnzelArchive;
using ZipHandle = FarnzelArchive*;

// Null when the archive cannot be created at `path`.
ZipHandle createZip(const std::filesystem::path& path);
// Adds the file at `file`, which must still exist when the archive is closed
// (the content is read then). False when it cannot be added.
bool addFile(ZipHandle zip, const std::filesystem::path& file);
// Writes the archive and frees the handle (also on failure). False when the
// archive could not be written; an archive without entries is not written.
bool closeZip(ZipHandle zip);
