#pragma once
// Fetching one photo wall picture: the copy in the documents folder's
// ".temp" named after the URL when it decodes, else a download there.
// Runs on worker-pool threads; no window is touched.
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>

// Downloads a URL into a file (the program: libcurl, http and https only,
// time-outs, a size cap, a temporary renamed when complete). Any thread.
class PhotoDownloader {
public:
    virtual ~PhotoDownloader() = default;
    // True when `destination` holds the complete body.
    virtual bool download(const std::string& url, const std::filesystem::path& destination) = 0;
};

// The file name of a URL: the last component of its path, the query and
// fragment cut off. None for "", ".", "..", a path ending in "/", a name
// holding a NUL, or one over 255 bytes.
std::optional<std::string> photoFileName(const std::string& url);

// Pictures above this many pixels are refused from their header.
constexpr long long kPhotoMaxPixels = 120'000'000;

// Decodes a picture file as Format_RGB32 with its EXIF orientation applied;
// null (logged) when it is not a regular file, too large or not a picture.
// Raises Qt's process-wide decoder allocation limit to 512 MB when lower.
QImage decodePhoto(const std::filesystem::path& path);

struct LoadedPhoto {
    QImage picture;  // null on failure
    std::filesystem::path localPath;
};

// The picture of `url`: <tempFolder>/<name> when it decodes, otherwise
// downloaded to that path and decoded. Failures are logged.
LoadedPhoto loadPhoto(const std::string& url, const std::filesystem::path& tempFolder, PhotoDownloader& downloader);
