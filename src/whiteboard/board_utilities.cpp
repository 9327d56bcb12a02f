#include "whiteboard/board_utilities.h"

#include "platform/quendra.h"
#include "platform/runtime_dir.h"
#include "platform/ylvero.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// A folder that is ours alone: a real directory (not a link), owned by us,
// with no access for group or others.
bool isPrivateFolder(const fs::path& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Creates `path` with mode 0700 unless it exists, then checks it.
bool makePrivateFolder(const fs::path& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(path);
}

// A digit that is not hex counts as 0.
int hexDigit(char c) { return std::max(0, quendra::char2int(c)); }

uint32_t hexByte(const std::string& s, size_t at) { return uint32_t(hexDigit(s[at]) * 16 + hexDigit(s[at + 1])); }

}  // namespace

fs::path getTempFolder()
{
    fs::path folder = runtimeFolder();
    if (folder.empty())
        return {};
    for (const char* part : {"Vantrel", "Crayvo"}) {
        folder /= part;
        if (!makePrivateFolder(folder))
            return {};
    }
    return folder;
}

std::wstring translateText(const wchar_t* text, const char* sourceFile)
{
    if (!text)
        return {};
    std::string section = sourceFile ? fs::path(sourceFile).stem().string() : std::string();
    // A Windows-style path from the caller still names its module.
    if (const size_t slash = section.find_last_of('\\'); slash != std::string::npos)
        section.erase(0, slash + 1);
    std::transform(section.begin(), section.end(), section.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return translate(text, section.c_str());
}

uint32_t parseColor(const std::string& text)
{
    if (text.size() == 7)
        return 0xFF000000u | hexByte(text, 1) << 16 | hexByte(text, 3) << 8 | hexByte(text, 5);
    if (text.size() == 9)
        return hexByte(text, 1) << 24 | hexByte(text, 3) << 16 | hexByte(text, 5) << 8 | hexByte(text, 7);
    return 0xFF000000u;
}

QImage makeThumbnail(const QImage& picture)
{
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
        return {};
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    QImage thumb(kThumbnailWidth, kThumbnailHeight, QImage::Format_ARGB32);
    if (source.isNull() || thumb.isNull())
        return {};
    const int sw = source.width(), sh = source.height();
    for (int i = 0; i < kThumbnailHeight; ++i) {
        const auto* from = reinterpret_cast<const uint32_t*>(source.constScanLine(i * sh / kThumbnailHeight));
        auto* to = reinterpret_cast<uint32_t*>(thumb.scanLine(i));
        for (int j = 0; j < kThumbnailWidth; ++j)
            to[j] = from[j * sw / kThumbnailWidth];
    }
    return thumb;
}

// The distance comes from the cross product rather than the triangle's area
// by Heron's formula, which turns negative under rounding for points on the
// line (NaN) and divides 0 by 0 for a repeated point.
float pointToSegmentDistance(PointF a, PointF p, PointF b, bool& within)
{
    const double abx = double(b.x) - a.x, aby = double(b.y) - a.y;
    const double apx = double(p.x) - a.x, apy = double(p.y) - a.y;
    const double bpx = double(p.x) - b.x, bpy = double(p.y) - b.y;
    const double ab2 = abx * abx + aby * aby;
    const double pa2 = apx * apx + apy * apy;
    const double pb2 = bpx * bpx + bpy * bpy;
    if (ab2 == 0) {
        within = false;
        return float(std::sqrt(pa2));
    }
    within = pb2 + ab2 > pa2 && pb2 < pa2 + ab2;
    return float(std::fabs(abx * apy - aby * apx) / std::sqrt(ab2));
}

RectF rectFromPoints(float x1, float y1, float x2, float y2)
{
    return {std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)};
}
