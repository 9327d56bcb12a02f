/*
 * Stores a captured picture so that the target path shows either its earlier content or the
 * complete new picture. The image is encoded to PNG in memory, written to a uniquely named file
 * beside the target, and renamed over it only after writing and closing both succeeded.
 */
#include "whiteboard/capture/capture_file.h"

#include "whiteboard/board_utilities.h"

#include <QBuffer>
#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

std::filesystem::path captureFilePath()
{
    const std::filesystem::path folder = getTempFolder();
    return folder.empty() ? folder : folder / "desktopcapture.png";
}

namespace {
// A single write may take fewer bytes than asked, so the loop moves on by what was taken; an
// interrupted call is repeated, and a result of 0 counts as failure.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
}  // namespace

bool saveCapturePicture(const QImage& picture, const std::filesystem::path& path)
{
    if (picture.isNull() || path.empty())
        return false;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG"))
            return false;
    }
    // mkostemp creates the file with mode 0600, whatever the umask.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, png.constData(), size_t(png.size()));
    // The close comes before ok in the expression, so the descriptor is released even after a
    // failed write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}
