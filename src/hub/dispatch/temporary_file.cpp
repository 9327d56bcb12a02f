/*
 * Makes uniquely named hidden files next to a destination and later recognises them by name alone,
 * so that leftovers can be swept from a folder. The creating and the recognising side share one
 * name format, and a change to either must be made in both. The sweep cannot tell a leftover from
 * a file still being written, so it has to run before transfers into that folder begin.
 */
#include "hub/dispatch/temporary_file.h"

#include "platform/logger.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// The part of the destination's name kept in a temporary's name (a name may
// take 255 bytes; the dot and the suffix take 23).
constexpr size_t kStemBytes = 200;
constexpr char kSuffix[] = ".part";
constexpr size_t kRandomDigits = 16;

}  // namespace

int createTemporaryBeside(const std::filesystem::path& destination, std::filesystem::path& temporary)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem = destination.filename().string().substr(0, kStemBytes);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A dot, 16 digits, ".part" and the ending null take 23 bytes, so 24 are enough.
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
        const std::filesystem::path candidate = destination.parent_path() / ("." + stem + suffix);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            temporary = candidate;
            return fd;
        }
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail again, so its errno goes straight to the caller.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool isTemporaryName(const std::string& name)
{
    const size_t suffix = sizeof kSuffix - 1;
    // "." + a stem of at least one byte + "." + 16 hex digits + ".part"
    if (name.size() < 1 + 1 + 1 + kRandomDigits + suffix || name[0] != '.'
        || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return false;
    // For ".a.0123456789abcdef.part", 24 bytes long, this is 24 - 5 - 16 = 3, the first digit,
    // with the dot at index 2.
    const size_t digits = name.size() - suffix - kRandomDigits;
    if (name[digits - 1] != '.')
        return false;
    // Capitals are refused because %llx writes lower case only.
    for (size_t i = digits; i < digits + kRandomDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

size_t removeLeftTemporaries(const std::filesystem::path& folder)
{
    size_t removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // is_regular_file follows links, so a link to a regular file would pass without the
        // is_symlink test.
        if (!isTemporaryName(entry.path().filename().string()) || !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    if (removed > 0)
        logout("%zu unfinished temporaries of an earlier run removed from %s", removed, folder.c_str());
    return removed;
}
