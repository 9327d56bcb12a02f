/*
 * Loads a picture under size limits and shows it over the whole primary screen, on black, with a
 * close icon in the top right corner. Loading is separate from the window, so a caller can reject
 * a null image before showing anything. The window does not close itself: a click on the icon
 * calls the function given at construction.
 */
#include "ui/classroom/simple_photo_wnd.h"

#include "platform/logger.h"
#include "platform/quendra_ui.h"
#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <filesystem>

namespace {

constexpr int kCloseIconResource = 168;
constexpr qint64 kMaxPixels = 120'000'000;
// Decoder allocation limit in MiB: 120 megapixels of 32-bit pixels.
constexpr int kAllocationLimitMiB = 480;

}  // namespace

QImage loadViewerPicture(const std::string& path)
{
    std::error_code error;
    // With an error_code this returns false for a missing path instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) {
        logout("picture viewer: not a regular file: %s", path.c_str());
        return QImage();
    }
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    // The size comes from the header, before decoding: 12000x10000 is exactly the limit and
    // passes. The cast keeps the product from overflowing int. A format that reports no size skips
    // this check and meets only the allocation limit below.
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPixels) {
        logout("picture viewer: %s has %dx%d pixels, more than allowed", path.c_str(), size.width(), size.height());
        return QImage();
    }
    // Static in Qt: the limit holds for every QImageReader in the process from here on.
    QImageReader::setAllocationLimit(kAllocationLimitMiB);
    QImage picture = reader.read();
    if (picture.isNull())
        logout("picture viewer: cannot read %s: %s", path.c_str(), reader.errorString().toStdString().c_str());
    return picture;
}

SimplePhotoWnd::SimplePhotoWnd(std::function<void()> closeRequested)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      closeRequested_(std::move(closeRequested)), closeIcon_(quendra::loadImageFromRes(kCloseIconResource))
{
    // Qt no longer clears the background, so paintEvent has to cover every pixel, which its black
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SimplePhotoWnd::showImage(QImage picture)
{
    picture_ = std::move(picture);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(screen->geometry());
    if (!isVisible()) {
        show();
        setSkipTaskbar(this);
    }
    raise();
    update();
}

bool SimplePhotoWnd::isInCloseSquare(const QPoint& point) const
{
    // Must match the square where paintEvent draws the icon; it moves with the window's width.
    return point.x() >= width() - kCloseSquare && point.x() < width() && point.y() >= 0 && point.y() < kCloseSquare;
}

void SimplePhotoWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture_.isNull())
        painter.drawImage(quendra::putCenter(QRectF(rect()), picture_.width(), picture_.height()), picture_);
    if (!closeIcon_.isNull())
        painter.drawImage(QRectF(width() - kCloseSquare, 0, kCloseSquare, kCloseSquare), closeIcon_);
}

void SimplePhotoWnd::mouseReleaseEvent(QMouseEvent* event)
{
    // The callback runs inside this window's own handler, so it must not delete the window
    // directly; deleteLater is fine.
    if (event->button() == Qt::LeftButton && isInCloseSquare(event->position().toPoint()) && closeRequested_)
        closeRequested_();
}
