/*
 * Turns a picture URL into a decoded image, going through a file in the temporary folder.
 * loadPhoto derives the file name, tries a file already there, and downloads when that is absent
 * or does not decode. Failures come back as a null picture, not as an exception from the file
 * checks, which use error codes.
 */
#include "ui/tools/photo_loader.h"

#include "hub/dispatch/received_names.h"
#include "platform/logger.h"

#include <QImageReader>
#include <QString>

#include <system_error>

namespace {

// Enough for the largest picture let through: 120,000,000 pixels at 4 bytes are about 458 MB.
constexpr int kDecodeLimitMb = 512;
constexpr size_t kMaxNameBytes = 255;

// Qt refuses pictures above its allocation limit (128 MB by default, below
// a 48-megapixel photo). The limit is process-wide: only ever raised.
void raiseDecodeLimit()
{
    // 0 means no limit in Qt, so setting 512 then would lower it.
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < kDecodeLimitMb)
        QImageReader::setAllocationLimit(kDecodeLimitMb);
}

// The URL without its user, password, query and fragment, and with control
// characters shown as '?', for the log.
std::string shownUrl(const std::string& url)
{
    std::string out = loggableUrl(url);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

}  // namespace

std::optional<std::string> photoFileName(const std::string& url)
{
    // Cut first, because a query may hold slashes: "/a/b.jpg?next=/c" must give "b.jpg", not "c".
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        // Otherwise the host would be taken for the file name.
        path = slash == std::string::npos ? std::string() : path.substr(slash);  // no path: no name
    }
    const size_t last = path.rfind('/');
    std::string name = last == std::string::npos ? path : path.substr(last + 1);
    // What passes has no '/' and is not "..", so joined to the folder it does not lead to the one
    // above. The length counts bytes: 90 three-byte characters are 270 and are refused.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
        name.size() > kMaxNameBytes)
        return std::nullopt;
    return name;
}

QImage decodePhoto(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return QImage();
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setAutoTransform(true);  // a phone photo taken sideways shows upright
    const QSize size = reader.size();
    // An unknown size passes here and is left to Qt's allocation limit. The product is taken in
    // long long, since 60,000 x 60,000 overflows an int.
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > kPhotoMaxPixels) {
        logout("photo wall: %s has %dx%d pixels, more than allowed", path.c_str(), size.width(), size.height());
        return QImage();
    }
    raiseDecodeLimit();
    QImage picture = reader.read();
    if (picture.isNull()) {
        logout("photo wall: cannot decode %s: %s", path.c_str(), reader.errorString().toStdString().c_str());
        return picture;
    }
    return picture.convertToFormat(QImage::Format_RGB32);
}

LoadedPhoto loadPhoto(const std::string& url, const std::filesystem::path& tempFolder, PhotoDownloader& downloader)
{
    LoadedPhoto loaded;
    const std::optional<std::string> name = photoFileName(url);
    if (!name) {
        logout("photo wall: no usable file name in %s", shownUrl(url).c_str());
        return loaded;
    }
    // Set before any loading, so the caller gets the path even when the picture stays null.
    loaded.localPath = tempFolder / *name;
    std::error_code error;
    if (std::filesystem::exists(loaded.localPath, error)) {
        loaded.picture = decodePhoto(loaded.localPath);
        if (!loaded.picture.isNull())
            return loaded;
    }
    std::filesystem::create_directories(tempFolder, error);
    if (!downloader.download(url, loaded.localPath)) {
        logout("photo wall: %s could not be fetched", shownUrl(url).c_str());
        return loaded;
    }
    loaded.picture = decodePhoto(loaded.localPath);
    return loaded;
}
