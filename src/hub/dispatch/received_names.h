#pragma once
// How client text becomes a place on the PC: received file names, the file
// names of downloads and the files of our own HTTP server. Pure functions of
// their inputs (nothing is created); any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// A client's file name reduced to a plain name: the text after its last "/"
// or "\". None when that is "", "." or "..", holds a control character
// (below 0x20, or 0x7F) or is longer than 255 bytes.
std::optional<std::string> plainFileName(const std::string& clientName);

// The file name a download of `url` is stored under: the last segment of the
// URL's parsed path (query and fragment are not part of it), %XX decoded,
// then reduced by plainFileName. None when the URL does not parse or the
// name is refused.
std::optional<std::string> downloadFileName(const std::string& url);

// A URL of our own HTTP server names a file below the documents folder.
enum class OwnServerMatch {
    foreign,  // another host: the URL is downloaded
    refused,  // our host, but the path leaves the documents folder or is no file name
    local,    // our host: `path` is the file
};
struct OwnServerFile {
    OwnServerMatch match = OwnServerMatch::foreign;
    std::filesystem::path path;
};

// Own server: the parsed host equals `boundAddress` (dotted, non-empty)
// exactly. The URL's path is %XX decoded, split on "/" and "\" (empty and "."
// parts skipped), refused with any ".." or control character, and must stay
// inside `documentsFolder` once links resolve.
OwnServerFile ownServerFile(const std::string& url, const std::string& boundAddress,
                            const std::filesystem::path& documentsFolder);

// `url` without user, password, query and fragment, for log lines; at most
// 2048 bytes. An URL that does not parse is cut at its first "?" or "#" and
// loses anything between "://" and an "@".
std::string loggableUrl(const std::string& url);
