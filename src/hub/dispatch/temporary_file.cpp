#include "hub/dispatch/temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// The part of the destination's name kept in a temporary's name (a name may
// take 255 bytes; the dot and the suffix take 23).
constexpr size_t kStemBytes = 200;

}  // namespace

int createTemporaryBeside(const std::filesystem::path& destination, std::filesystem::path& temporary)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem = destination.filename().string().substr(0, kStemBytes);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
        const std::filesystem::path candidate = destination.parent_path() / ("." + stem + suffix);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            temporary = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}
