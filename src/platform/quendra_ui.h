#pragma once
// The utility layer's helpers for pictures and windows (Qt Gui/Widgets).
// UI thread only where a window is involved; the pure geometry and colour
// helpers may be called from any thread.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <string>

class QWidget;

namespace quendra {

// Writes the picture in the format its extension names (".jpg" or ".jpeg":
// JPEG, ".bmp": BMP, anything else PNG); false when it could not be written.
bool saveBitmap(const QImage& bitmap, const std::string& path);
// Brings a window to the front and gives it the focus.
void setWindowFront(QWidget* window);

// Colour text: "#" and 6 hex digits (red, green, blue; opaque) or 8 hex
// digits (alpha, red, green, blue). Anything else gives an invalid QColor.
QColor string2Color(const std::string& text);

// The largest size of `picture`'s aspect that fits into `box` (scaled up or
// down). An empty picture or box gives an empty size.
QSizeF keepRatio(const QSizeF& picture, const QSizeF& box);

// The largest rectangle of the aspect width : height that fits into `outer`,
// centred in it. A non-positive width or height gives an empty rectangle at
// the centre of `outer`.
QRectF putCenter(const QRectF& outer, double width, double height);

// The outline of `rect` with corners of `radius` (quarter circles); the
// radius is limited to half the shorter side.
QPainterPath roundRect(const QRectF& rect, double radius);

// The program's compiled-in pictures, by resource id: PNG resources are the
// Qt resources ":/png/<id>.png", bitmap resources ":/bitmap/<id>.png" (the
// library that holds the artwork compiles them in). A missing resource gives
// a null image. Each is decoded once per process (any thread).
QImage loadImageFromRes(int id);
QImage loadBitmapFromRes(int id);

}  // namespace quendra
