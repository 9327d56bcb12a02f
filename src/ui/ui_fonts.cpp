/*
 * Builds fonts sized in pixels and registers the substitutes before the first one is made, so
 * callers of pixelFont need no setup call.
 */
#include "ui/ui_fonts.h"

#include <algorithm>
#include <cmath>
#include <mutex>

void ensureUiFontSubstitutes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
        QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"));
    });
}

QFont pixelFont(const QString& family, int pixels)
{
    ensureUiFontSubstitutes();
    QFont font(family);
    // Qt refuses pixel sizes of zero or less, which a small UI scale could produce.
    font.setPixelSize(std::max(1, pixels));
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

int pointsToPixels(int points, double dpi)
{
    // 12 points at 96 dpi give 12 * 96 / 72 = 16 pixels.
    return std::max(1, static_cast<int>(std::lround(points * dpi / 72.0)));
}
