/*
 * Settles which documents folder the program uses, the stored one or a default built from the
 * descriptor tag, and lays out its subfolders at start-up.
 */
#include "hub/app/doc_dir.h"

#include "hub/app/profile.h"
#include "platform/quendra.h"

#include <filesystem>

using namespace quendra;

namespace {

// The stored value when it is a usable absolute folder, else `fallback`.
std::string storedOr(const std::string& fallback)
{
    std::string stored = profile::getString("SET", "DOC_DIR", std::string());
    std::filesystem::path p(stored);
    // Comparing the normalised form also catches paths that only lead back to the root, such as
    // /a/.. besides a plain slash.
    if (stored.empty() || !p.is_absolute() || p.lexically_normal() == p.root_path())
        return fallback;
    // prepareDocumentsFolder() appends names such as /Record, so /data/docs/ is cut to /data/docs.
    while (stored.size() > 1 && stored.back() == '/')
        stored.pop_back();
    return stored;
}

}  // namespace

std::string defaultDocDir(const std::string& tag)
{
    return profile::userDocumentsFolder() + "/" + (tag.empty() ? std::string("Lumivex") : tag);
}

std::string getDocDir()
{
    std::string fallback = defaultDocDir(profile::descriptorTag());
    if (getFileType(fallback) != 1)
        quendra::mkdir(fallback);
    return storedOr(fallback);
}

std::string prepareDocumentsFolder()
{
    std::string folder = storedOr(defaultDocDir(profile::descriptorTag()));
    // A default is stored too, so later starts read it back even if the tag has changed.
    profile::setString("SET", "DOC_DIR", folder);
    for (const char* sub : {"/Record", "/Snapshot", "/Recv", "/.temp"})
        quendra::mkdir(folder + sub);
    quendra::rmdir(folder + "/.temp/public");
    return folder;
}
