/*
 * Gives a file its published place under the documents folder, builds the link to it and copies it
 * there without showing a half-written file under the final name. shareTarget and shareLinkText
 * both cut the path down to its file name and both spell out the Recv folder, so a change to one
 * needs the same change in the other. No state is kept between calls.
 */
#include "ui/settings/share_file.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

constexpr int kSharePort = 27272;

std::string dottedAddress(uint32_t networkOrder)
{
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string shareTarget(const std::string& docDir, const std::string& path)
{
    return (fs::path(docDir) / "Recv" / fs::path(path).filename()).string();
}

std::string shareLinkText(const std::string& address, const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    char* encoded = curl_easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
    if (!encoded)
        return {};
    // The fixed parts and the port take 19 characters, 20 with the terminator, so 64 extra bytes
    // hold the whole link.
    std::vector<char> link(address.size() + std::string(encoded).size() + 64);
    std::snprintf(link.data(), link.size(), "http://%s:%d/Recv/%s", address.c_str(), kSharePort, encoded);
    curl_free(encoded);
    return link.data();
}

std::string firstApk(const std::string& folder)
{
    std::vector<fs::path> apks;
    std::error_code ec;
    // A folder that cannot be opened sets ec, which skips the loop and gives the empty result.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".apk" && it->is_regular_file(ec))
            apks.push_back(it->path());
    }
    if (apks.empty())
        return {};
    // Directory order is unspecified; sorting makes the choice repeatable.
    std::sort(apks.begin(), apks.end());
    return apks.front().string();
}

bool copyThroughTemporary(const std::string& source, const std::string& target, std::string& error)
{
    std::error_code ec;
    const fs::path folder = fs::path(target).parent_path();
    fs::create_directories(folder, ec);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string pattern = (folder / ".share-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = "no temporary file in " + folder.string();
        return false;
    }
    close(fd);
    if (!fs::copy_file(source, pattern, fs::copy_options::overwrite_existing, ec)) {
        error = ec.message();
        fs::remove(pattern, ec);
        return false;
    }
    fs::rename(pattern, target, ec);
    if (ec) {
        error = ec.message();
        std::error_code ignored;
        fs::remove(pattern, ignored);
        return false;
    }
    return true;
}
