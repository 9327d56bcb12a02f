/*
 * Loads a whole regular file into a byte array under a size cap. The size from fstat turns away an
 * oversized file early and picks the first buffer, but the read loop decides where the file ends.
 * The caller's array is emptied first and filled only on success.
 */
#include "whiteboard/picture_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every return path; copying is off so that it is closed just once.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

PictureReadResult readPictureFile(const std::filesystem::path& path, QByteArray& bytes)
{
    bytes.clear();
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return PictureReadResult::CannotOpen;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return PictureReadResult::CannotOpen;
    if (info.st_size > kMaxPictureFileBytes)
        return PictureReadResult::TooLarge;
    // One byte more than the size shows the end at once; a file that grows
    // meanwhile is read on up to the limit and then refused.
    QByteArray data(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    while (true) {
        // A read into no space would return 0 and pass for the end of the file, so the buffer
        // grows first. A file reported as 0 bytes starts with 1, then 4096, then 8192.
        if (have == data.size()) {
            if (data.size() >= kMaxPictureFileBytes + 1)
                return PictureReadResult::TooLarge;
            data.resize(std::min<qsizetype>(std::max<qsizetype>(data.size() * 2, 4096), kMaxPictureFileBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + have, size_t(data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return PictureReadResult::CannotOpen;
        if (n == 0)
            break;
        have += n;
    }
    if (have > kMaxPictureFileBytes)
        return PictureReadResult::TooLarge;
    data.resize(have);
    bytes = std::move(data);
    return PictureReadResult::Read;
}
