#include "platform/quendra_ui.h"

#include <QString>
#include <QWidget>

namespace quendra {

bool saveBitmap(const QImage& bitmap, const std::string& path)
{
    return !bitmap.isNull() && bitmap.save(QString::fromStdString(path), "PNG");
}

void setWindowFront(QWidget* window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace quendra
