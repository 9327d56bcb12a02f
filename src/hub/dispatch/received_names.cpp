/*
 * Reduces names and URLs from clients to file names, to paths below the documents folder and to
 * text for the log. URLs are parsed by libcurl first; downloadFileName and ownServerFile decode
 * %XX only afterwards and check the decoded text, so an encoded separator or dot gets the same
 * treatment as a plain one. No state is kept between calls.
 */
#include "hub/dispatch/received_names.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxLoggedUrlBytes = 2048;

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// %XX sequences -> bytes (a "%" without two hex digits stays as it is).
std::string percentDecoded(const std::string& text)
{
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (!decoded)
        return {};
    // Built with the length and not as a C string, so a decoded %00 stays in the text and
    // hasControlCharacter sees it.
    std::string out(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Parsed with its path as given (dot segments are not folded away: they are
// refused, not resolved).
UrlHandle parseUrl(const std::string& url)
{
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return nullptr;
    return handle;
}

// None when the URL lacks the part. libcurl allocates the text, so it is copied and then released
// with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Empty pieces are kept: "/a//b" gives "", "a", "", "b". The caller skips them.
std::vector<std::string> splitOnSeparators(const std::string& text)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Compares whole path elements, not characters, so "/docs2/a" is not inside "/docs". The folder
// itself does not count as inside either. Both paths must be canonical already, as a ".." would be
// compared like a name.
bool isInside(const std::filesystem::path& child, const std::filesystem::path& folder)
{
    auto [folderEnd, childAt] = std::mismatch(folder.begin(), folder.end(), child.begin(), child.end());
    return folderEnd == folder.end() && childAt != child.end();
}

}  // namespace

std::optional<std::string> plainFileName(const std::string& clientName)
{
    const size_t cut = clientName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? clientName : clientName.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes || hasControlCharacter(name))
        return std::nullopt;
    return name;
}

std::optional<std::string> downloadFileName(const std::string& url)
{
    UrlHandle parsed = parseUrl(url);
    if (!parsed)
        return std::nullopt;
    std::optional<std::string> path = part(parsed.get(), CURLUPART_PATH);
    if (!path)
        return std::nullopt;
    const size_t cut = path->find_last_of('/');
    // Cut before decoding, then plainFileName cuts again: "/x/a%2Fb.pdf" gives the segment
    // "a%2Fb.pdf", decoded "a/b.pdf", and ends as "b.pdf". A path ending in "/" leaves an empty
    // segment and so no name.
    const std::string segment = cut == std::string::npos ? *path : path->substr(cut + 1);
    return plainFileName(percentDecoded(segment));
}

OwnServerFile ownServerFile(const std::string& url, const std::string& boundAddress,
                            const std::filesystem::path& documentsFolder)
{
    OwnServerFile result;
    UrlHandle parsed = parseUrl(url);
    if (!parsed || boundAddress.empty())
        return result;
    std::optional<std::string> host = part(parsed.get(), CURLUPART_HOST);
    if (!host || *host != boundAddress)
        return result;
    // The host is ours from here on, so each early return below means refused; the returns above
    // leave the default, foreign.
    result.match = OwnServerMatch::refused;
    std::optional<std::string> path = part(parsed.get(), CURLUPART_PATH);
    if (!path)
        return result;
    std::filesystem::path relative;
    // Decoding comes before splitting, so "%2e%2e" is caught as ".." and "%5C" splits like a
    // backslash. "/a//./b.txt" becomes "a/b.txt".
    for (const std::string& piece : splitOnSeparators(percentDecoded(*path))) {
        if (piece == "..")
            return result;
        if (piece.empty() || piece == ".")
            continue;
        if (hasControlCharacter(piece) || piece.size() > kMaxNameBytes)
            return result;
        relative /= piece;
    }
    if (relative.empty())
        return result;
    std::error_code ec;
    // The folder is resolved too; if it were reached through a link, the resolved file would not
    // start with its unresolved path.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(documentsFolder, ec);
    if (ec)
        return result;
    // Links in the existing part of the path are followed, so one that leads out of the folder
    // fails isInside. The file need not exist: local says where it would be, not that it is there.
    const std::filesystem::path file = std::filesystem::weakly_canonical(folder / relative, ec);
    if (ec || !isInside(file, folder))
        return result;
    result.match = OwnServerMatch::local;
    result.path = file;
    return result;
}

std::string loggableUrl(const std::string& url)
{
    std::string out;
    if (UrlHandle parsed = parseUrl(url)) {
        // Setting a part to null removes it from the handle; the URL is then put together again
        // from what is left. If that fails the result is empty.
        curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
        curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
        curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
        out = part(parsed.get(), CURLUPART_URL).value_or(std::string());
    } else {
        out = url.substr(0, url.find_first_of("?#"));
        const size_t scheme = out.find("://");
        const size_t at = out.find('@', scheme == std::string::npos ? 0 : scheme + 3);
        // Erases up to and including the "@": with "://" at 4 and "@" at 10, 4 characters go from
        // position 7.
        if (scheme != std::string::npos && at != std::string::npos)
            out.erase(scheme + 3, at + 1 - (scheme + 3));
    }
    if (out.size() > kMaxLoggedUrlBytes)
        out.resize(kMaxLoggedUrlBytes);
    return out;
}
