#include "whiteboard/image_item.h"

#include "platform/logger.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace {

// Qt refuses decoded pictures above its allocation limit (128 MB by
// default, too little for a 48-megapixel photo). The limit is process-wide,
// so it is only ever raised; our own pixel limit is checked per file.
constexpr int kDecodeLimitMb = 512;

void raiseDecodeLimit()
{
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < kDecodeLimitMb)
        QImageReader::setAllocationLimit(kDecodeLimitMb);
}

constexpr float kMinSide = 32;

}  // namespace

ImageItem::ImageItem(RectF rect, GraphicsPage* page) : GraphicsItem(rect, page) {}

ImageItem::~ImageItem()
{
    scaled_ = QImage();
    freeScaler(scaler_);
}

bool ImageItem::load(const std::filesystem::path& path)
{
    bitmap_ = QImage();
    scaled_ = QImage();
    md5_.clear();
    QByteArray bytes;
    switch (readPictureFile(path, bytes)) {
    case PictureReadResult::Read:
        break;
    case PictureReadResult::TooLarge:
        logout("picture %s refused: above %lld bytes", path.c_str(), static_cast<long long>(kMaxPictureFileBytes));
        loadResult_ = PictureLoadResult::TooLarge;
        return false;
    case PictureReadResult::CannotOpen:
        loadResult_ = PictureLoadResult::CannotOpen;
        return false;
    }
    return loadBytes(bytes, QString::fromStdString(path.extension().string()).mid(1), {}, path.c_str());
}

bool ImageItem::loadBytes(const QByteArray& bytes, const QString& suffix, std::string md5, const char* name)
{
    bitmap_ = QImage();
    scaled_ = QImage();
    md5_.clear();
    suffix_ = suffix;
    raiseDecodeLimit();
    QByteArray shared = bytes;  // shares the data; QBuffer wants a mutable array
    QBuffer stream(&shared);
    stream.open(QIODevice::ReadOnly);
    QImageReader reader(&stream);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) {
        logout("picture %s refused: %d x %d", name, size.width(), size.height());
        loadResult_ = PictureLoadResult::TooLarge;
        return false;
    }
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        loadResult_ = PictureLoadResult::NotAPicture;
        return false;
    }
    // The hash describes the bytes shown, not a second read of the path.
    md5_ = md5.empty() ? QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString()
                       : std::move(md5);
    if (decoded.hasAlphaChannel())
        bitmap_ = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        bitmap_ = decoded.convertToFormat(QImage::Format_RGB32);
    if (bitmap_.isNull()) {
        loadResult_ = PictureLoadResult::TooLarge;
        return false;
    }
    loadResult_ = PictureLoadResult::Loaded;
    return true;
}

void ImageItem::fitInto(RectF box)
{
    if (bitmap_.isNull())
        return;
    const float s = std::min(box.width / pictureWidth(), box.height / pictureHeight());
    const float w = pictureWidth() * s, h = pictureHeight() * s;
    const PointF c = box.centre();
    setRect({c.x - w / 2, c.y - h / 2, w, h});
}

void ImageItem::zoomBy(float f)
{
    if (bitmap_.isNull())
        return;
    const RectF r = rect();
    const float w = std::max(std::min((1 + f) * r.width, 3.0f * pictureWidth()), kMinSide);
    const float h = std::max(std::min((1 + f) * r.height, 3.0f * pictureHeight()), kMinSide);
    setSize(w, h);
}

// The copy is made once per size. When it cannot be made the full picture is
// drawn, scaled by the painter.
const QImage& ImageItem::scaledFor(int w, int h)
{
    if (hasAlpha())
        return bitmap_;
    if (!scaled_.isNull() && scaled_.width() == w && scaled_.height() == h)
        return scaled_;
    if (scaleImageToBuffer(scaler_, bitmap_.constBits(), int(bitmap_.bytesPerLine()), bitmap_.width(),
                           bitmap_.height(), w, h)) {
        scaled_ = QImage(scaler_.destination, w, h, w * 4, QImage::Format_RGB32);
        ++scaleCount_;
        return scaled_;
    }
    // The scaler may have released the old copy's pixels already.
    scaled_ = QImage();
    return bitmap_;
}

void ImageItem::drawContent(QPainter& painter)
{
    const RectF r = rect();
    const int w = int(r.width), h = int(r.height);
    if (w <= 0 || h <= 0 || bitmap_.isNull())
        return;
    const QImage& picture = scaledFor(w, h);
    const QRectF target(-r.width / 2, -r.height / 2, r.width, r.height);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, picture);
    painter.restore();
}
