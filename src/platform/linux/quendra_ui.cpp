/*
 * Small picture helpers for the user interface: saving an image, reading a colour from text,
 * fitting a picture into a box and loading compiled-in pictures. putCenter builds on keepRatio,
 * and both resource loaders go through one mutex-guarded cache, the only state kept here. Bad
 * input gives an empty result, such as false, an invalid colour or a zero size.
 */
#include "platform/quendra_ui.h"

#include <QString>
#include <QWidget>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace quendra {

// The suffix picks the encoder in upper or lower case: a.JPG becomes JPEG, and a name with no
// known suffix is written as PNG. A null image returns false before the file is touched.
bool saveBitmap(const QImage& bitmap, const std::string& path)
{
    const QString name = QString::fromStdString(path);
    const char* format = "PNG";
    if (name.endsWith(".jpg", Qt::CaseInsensitive) || name.endsWith(".jpeg", Qt::CaseInsensitive))
        format = "JPEG";
    else if (name.endsWith(".bmp", Qt::CaseInsensitive))
        format = "BMP";
    return !bitmap.isNull() && bitmap.save(name, format);
}

void setWindowFront(QWidget* window)
{
    if (!window)
        return;
    // Shown first, because a hidden window cannot become the active one.
    window->show();
    window->raise();
    window->activateWindow();
}

// Accepts #RRGGBB or #AARRGGBB: "#FF8000" gets full alpha added, while "#80FF8000" keeps its own
// alpha of 0x80.
QColor string2Color(const std::string& text)
{
    if (text.size() != 7 && text.size() != 9)
        return QColor();
    if (text[0] != '#')
        return QColor();
    unsigned value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return QColor();
        value = value << 4 | static_cast<unsigned>(digit);
    }
    if (text.size() == 7)
        value |= 0xFF000000u;
    return QColor::fromRgba(value);
}

QSizeF keepRatio(const QSizeF& picture, const QSizeF& box)
{
    if (picture.width() <= 0 || picture.height() <= 0 || box.width() <= 0 || box.height() <= 0)
        return QSizeF(0, 0);
    // The smaller factor keeps both sides inside: 1920x1080 in 800x800 takes 800/1920, giving
    // 800x450, which putCenter then places 175 below the top.
    const double factor = std::min(box.width() / picture.width(), box.height() / picture.height());
    return QSizeF(picture.width() * factor, picture.height() * factor);
}

QRectF putCenter(const QRectF& outer, double width, double height)
{
    const QSizeF fitted = keepRatio(QSizeF(width, height), outer.size());
    return QRectF(outer.x() + (outer.width() - fitted.width()) / 2,
                  outer.y() + (outer.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

QPainterPath roundRect(const QRectF& rect, double radius)
{
    // The corners may not overlap: a 100x20 rectangle with radius 50 gets 10, and a negative
    // radius gets 0.
    const double r = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

namespace {

// Compiled-in pictures never change: each is decoded once per process and
// handed out as an implicitly shared copy. Any thread.
QImage cachedResource(const char* kind, int id)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, QImage> decoded;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(std::string(kind), id);
    auto hit = decoded.find(key);
    // A picture that fails to decode is stored as a null image too, so it is not tried again.
    if (hit == decoded.end())
        hit = decoded.emplace(key, QImage(QStringLiteral(":/%1/%2.png").arg(kind).arg(id))).first;
    return hit->second;
}

}  // namespace

QImage loadImageFromRes(int id)
{
    return cachedResource("png", id);
}

QImage loadBitmapFromRes(int id)
{
    return cachedResource("bitmap", id);
}

}  // namespace quendra
