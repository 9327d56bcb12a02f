/*
 * Independent helpers that share no state: tolerant JSON getters, version ordering, publishing an
 * APK for download, and file and picture copying. Failures come back as false, an empty string or
 * a null picture, and the getters store a result only when conversion succeeds.
 */
#include "hub/app/config_helpers.h"

#include "hub/app/doc_dir.h"
#include "platform/screen_grab.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace fs = std::filesystem;

bool getJsonString(const char* name, const Json::Value& object, std::string& out)
{
    if (!object.isObject() || !object.isMember(name))
        return false;
    const Json::Value& v = object[name];
    switch (v.type()) {
    case Json::stringValue:
        out = v.asString();
        return true;
    case Json::booleanValue:
        out = v.asBool() ? "true" : "false";
        return true;
    case Json::nullValue:
        out.clear();
        return true;
    default:
        return false;
    }
}

bool getJsonInt(const char* name, const Json::Value& object, int& out)
{
    if (!object.isObject() || !object.isMember(name))
        return false;
    const Json::Value& v = object[name];
    switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
        // asInt() throws on a value outside int, so the range is tested first.
        if (!v.isInt())
            return false;
        out = v.asInt();
        return true;
    case Json::realValue: {
        // The bounds lie one beyond the int limits and are exclusive, because the cast truncates:
        // 2147483647.9 becomes 2147483647, while 2147483648.0 is refused. NaN and infinity must be
        // caught before the cast, which is undefined for them.
        double d = v.asDouble();
        if (!std::isfinite(d) || d <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0
            || d >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0)
            return false;
        out = static_cast<int>(d);
        return true;
    }
    case Json::booleanValue:
        out = v.asBool() ? 1 : 0;
        return true;
    case Json::nullValue:
        out = 0;
        return true;
    default:
        return false;
    }
}

namespace {
std::vector<long long> versionParts(const std::string& v)
{
    std::vector<long long> parts;
    size_t start = 0;
    // The <= lets a trailing dot add a last empty part, read as 0: "1.2." gives 1, 2, 0, and an
    // empty string gives a single 0. Parsing stops at the first non-digit, so "3b" counts as 3.
    while (start <= v.size()) {
        size_t dot = v.find('.', start);
        std::string piece = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parts.push_back(std::strtoll(piece.c_str(), nullptr, 10));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}
}  // namespace

int compareVersions(const std::string& a, const std::string& b)
{
    std::vector<long long> pa = versionParts(a);
    std::vector<long long> pb = versionParts(b);
    size_t common = std::min(pa.size(), pb.size());
    // Parts compare as numbers, not text: "1.2" against "1.10" gives 10 - 2 = 8, so b is newer.
    // Clamping keeps the sign when the difference does not fit an int.
    for (size_t i = 0; i < common; ++i)
        if (pa[i] != pb[i])
            return static_cast<int>(std::clamp<long long>(pb[i] - pa[i], std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
    // Extra parts count even when zero: "1.2" against "1.2.0" gives 1.
    if (pb.size() > pa.size())
        return 1;
    if (pa.size() > pb.size())
        return -1;
    return 0;
}

std::string getApkDownloadUrl(const std::string& boundAddress)
{
    std::vector<fs::path> apks;
    std::error_code ec;
    // With an error code, an unreadable folder yields no entries instead of an exception, and the
    // result is empty.
    for (const fs::directory_entry& e : fs::directory_iterator(fs::current_path(ec), ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".apk" && e.is_regular_file(ec))
            apks.push_back(e.path());
    }
    if (apks.empty())
        return {};
    // Directory order is unspecified; sorting makes the choice repeatable.
    std::sort(apks.begin(), apks.end());
    const fs::path& apk = apks.front();
    fs::path target = fs::path(getDocDir()) / "Recv" / apk.filename();
    // This result is not tested, as an unusable folder makes the copy below fail.
    fs::create_directories(target.parent_path(), ec);
    if (!fs::copy_file(apk, target, fs::copy_options::overwrite_existing, ec))
        return {};
    const std::string name = apk.filename().string();
    // Escaping keeps blanks and other special characters in the name from breaking the link. The
    // string belongs to curl and must be released with curl_free.
    char* encoded = curl_easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
    if (!encoded)
        return {};
    char link[2048];
    std::snprintf(link, sizeof link, "http://%s:%d/Recv/%s", boundAddress.c_str(), 27272, encoded);
    curl_free(encoded);
    return link;
}

QImage captureDesktopBitmap() { return grabPrimaryMonitor(); }

bool writeFile(const std::string& path, const void* data, size_t length)
{
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    if (!f)
        return false;
    // A zero length skips fwrite, so data may then be null and an empty file results.
    bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
    // fclose stands first so the file is closed even after a failed write; it also reports errors
    // from flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

bool copyBitmapBits(QImage& destination, const QImage& source)
{
    if (destination.isNull() || source.isNull() || destination.width() != source.width()
        || destination.bytesPerLine() != source.bytesPerLine())
        return false;
    int rows = std::min(destination.height(), source.height());
    // Equal row sizes allow one block copy. bits() detaches the destination first, so other QImage
    // copies sharing its pixels stay unchanged.
    std::memcpy(destination.bits(), source.constBits(), static_cast<size_t>(rows) * source.bytesPerLine());
    return true;
}
