#pragma once
// The utility layer's helpers for pictures and windows (Qt Gui/Widgets).
// UI thread only where a window is involved.
#include <QImage>

#include <string>

class QWidget;

namespace quendra {

// Writes the picture as PNG; false when it could not be written.
bool saveBitmap(const QImage& bitmap, const std::string& path);
// Brings a window to the front and gives it the focus.
void setWindowFront(QWidget* window);

}  // namespace quendra
