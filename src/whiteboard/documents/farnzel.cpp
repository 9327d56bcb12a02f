/*
 * Wraps libzip behind a small handle that createZip() allocates and closeZip() frees. Adding a
 * file only records where its content comes from; the reading and writing happen on closing, so
 * errors can still appear then.
 */
#include "whiteboard/documents/farnzel.h"

#include "platform/logger.h"

#include <zip.h>

struct FarnzelArchive {
    zip_t* archive = nullptr;
};

ZipHandle createZip(const std::filesystem::path& path)
{
    // No archive object exists after a failed open, so the message has to be built from this code.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        logout("zip: cannot create %s: %s", path.c_str(), zip_error_strerror(&why));
        zip_error_fini(&why);
        return nullptr;
    }
    return new FarnzelArchive{archive};
}

bool addFile(ZipHandle zip, const std::filesystem::path& file)
{
    if (!zip)
        return false;
    // Length -1: to the end of the file.
    zip_source_t* source = zip_source_file(zip->archive, file.c_str(), 0, -1);
    if (!source) {
        logout("zip: cannot read %s: %s", file.c_str(), zip_strerror(zip->archive));
        return false;
    }
    const std::string name = file.filename().string();
    // A second file with the same base name replaces the earlier entry instead of failing.
    if (zip_file_add(zip->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        logout("zip: cannot add %s: %s", name.c_str(), zip_strerror(zip->archive));
        // The archive takes over the source only when the add succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        return false;
    }
    return true;
}

bool closeZip(ZipHandle zip)
{
    if (!zip)
        return false;
    const bool written = zip_close(zip->archive) == 0;
    if (!written) {
        logout("zip: cannot write the archive: %s", zip_strerror(zip->archive));
        // A failed zip_close() leaves the archive open, so it must be discarded, after its error
        // text has been read.
        zip_discard(zip->archive);
    }
    delete zip;
    return written;
}
