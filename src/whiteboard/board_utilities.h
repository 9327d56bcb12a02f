#pragma once
// Stateless helpers that the board's windows, items and panes share. Any
// thread, except translateText (the UI thread, like the language layer).
#include "whiteboard/geometry.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <string>

// The board's private temporary folder, <runtime folder>/Vantrel/Crayvo,
// created 0700 when missing. The runtime folder is $XDG_RUNTIME_DIR when it is
// a folder of ours, else /tmp/quorvane3-<uid> created 0700. Every component
// is checked to be a real folder (no symbolic link) owned by this user and
// closed to others; on any failure the result is empty and nothing is
// created beyond the failing component.
std::filesystem::path getTempFolder();

// `text` in the user's language, from the section named after the calling
// module: the file-name part of `sourceFile` without its extension, lower
// case ("CrayvoMainWnd" -> "crayvomainwnd").
std::wstring translateText(const wchar_t* text, const char* sourceFile);

// "#RRGGBB" (alpha 0xFF) or "#AARRGGBB" as ARGB; any other length gives opaque
// black. A character that is not a hexadecimal digit counts as 0.
uint32_t parseColor(const std::string& text);
// Alpha in the top byte, the low 24 bits of rgb below it.
inline uint32_t makeArgb(int rgb, int alpha)
{
    return (uint32_t(alpha) & 0xFFu) << 24 | (uint32_t(rgb) & 0x00FFFFFFu);
}

// A 228 x 128 copy of `picture` by nearest-neighbour sampling (all four bytes
// of each pixel, as ARGB32); a null image for a null or empty picture.
QImage makeThumbnail(const QImage& picture);
constexpr int kThumbnailWidth = 228;
constexpr int kThumbnailHeight = 128;

// Distance from P to the line through A and B; `within` tells whether the
// foot of the perpendicular lies strictly inside the segment. A = B gives
// the distance to A and within = false.
float pointToSegmentDistance(PointF a, PointF p, PointF b, bool& within);

// The rectangle spanned by two corners, in any order.
RectF rectFromPoints(float x1, float y1, float x2, float y2);
