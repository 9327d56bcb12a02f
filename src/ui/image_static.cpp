/*
 * Keeps one decoded picture and paints it scaled to the control, leaving plain white when there is
 * none.
 */
#include "ui/image_static.h"

#include "platform/quendra_ui.h"

#include <QPainter>

CImageStatic::CImageStatic(QWidget* parent) : QWidget(parent)
{
    // Holds only while paintEvent covers the whole control, as its white fill does; Qt no longer
    // erases what was there before.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CImageStatic::loadFile(const std::string& path)
{
    picture_ = QImage(QString::fromStdString(path));
    update();
    return !picture_.isNull();
}

void CImageStatic::paintEvent(QPaintEvent*)
{
    // Into the window's backing store, which reaches the screen in one block.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture_.isNull())
        painter.drawImage(quendra::putCenter(QRectF(0, 0, width(), height()), picture_.width(), picture_.height()),
                          picture_);
}
