/*
 * Picks a runtime folder that belongs to the current user and is closed to group and others, or an
 * empty path when there is none.
 */
#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
bool isPrivateFolder(const fs::path& p)
{
    // lstat does not follow a symbolic link, so a link fails the directory test; mode 0750 fails
    // too, as 0750 & 077 is 050.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

fs::path runtimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/' && isPrivateFolder(xdg))
        return xdg;
    fs::path fallback = "/tmp/quorvane3-" + std::to_string(::getuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(fallback) ? fallback : fs::path();
}
