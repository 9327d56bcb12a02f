#include "ui/image_static.h"

#include "platform/quendra_ui.h"

#include <QPainter>

CImageStatic::CImageStatic(QWidget* parent) : QWidget(parent)
{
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
    QImage frame(size(), QImage::Format_RGB32);
    {
        QPainter offscreen(&frame);
        offscreen.fillRect(frame.rect(), Qt::white);
        offscreen.setRenderHint(QPainter::Antialiasing);
        offscreen.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!picture_.isNull())
            offscreen.drawImage(quendra::putCenter(QRectF(0, 0, width(), height()), picture_.width(),
                                                   picture_.height()),
                                picture_);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, frame);
}
