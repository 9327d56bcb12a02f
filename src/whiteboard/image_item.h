#pragma once
// A picture on a page: decoded once from its file with Qt's image readers,
// drawn through a copy scaled to the item's size (libswscale, reused
// context), or from the full picture when it has transparency. Pictures are
// QImage only, so pages can be rendered off the UI thread. UI thread only.
#include "whiteboard/graphics_item.h"
#include "whiteboard/picture_file.h"
#include "whiteboard/picture_scaler.h"

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

enum class PictureLoadResult {
    NotLoaded,    // load was not called yet
    Loaded,
    CannotOpen,   // missing, unreadable, or not a regular file
    TooLarge,     // file above kMaxPictureFileBytes or picture above kMaxPicturePixels
    NotAPicture,  // no reader could decode it
};

// Decoded pictures above this many pixels are refused before decoding; an
// ordinary 48-megapixel photo fits with room to spare.
constexpr qint64 kMaxPicturePixels = 120ll * 1000 * 1000;

class ImageItem : public GraphicsItem {
public:
    ImageItem(RectF rect, GraphicsPage* page);
    ~ImageItem() override;

    // Reads and decodes the file. False leaves the item without a picture;
    // the caller then deletes it. loadResult says why.
    bool load(const std::filesystem::path& path);
    // Decodes a file's bytes read by the caller (readPictureFile); `suffix`
    // is the file's extension, `md5` the bytes' hash when the caller took it
    // already (empty: taken here). `name` is for the log only.
    bool loadBytes(const QByteArray& bytes, const QString& suffix, std::string md5, const char* name);
    PictureLoadResult loadResult() const { return loadResult_; }
    bool hasPicture() const { return !bitmap_.isNull(); }

    // Largest size with the picture's aspect ratio that fits `rect`,
    // centred in it; the angle is kept.
    void fitInto(RectF rect);
    // Grows (f > 0) or shrinks by the factor 1 + f; each side at most 3 x
    // the picture's pixels in that direction and at least 32 (the lower
    // bound wins).
    void zoomBy(float f);

    // The file's MD5 in lower-case hex, taken from the bytes that were
    // decoded; empty before a successful load.
    std::string md5() const { return md5_; }
    QString suffix() const { return suffix_; }
    int pictureWidth() const { return bitmap_.width(); }
    int pictureHeight() const { return bitmap_.height(); }
    bool hasAlpha() const { return bitmap_.hasAlphaChannel(); }
    // How often a scaled copy was made (for measurements and tests).
    int scaleCount() const { return scaleCount_; }

    void drawContent(QPainter& painter) override;

private:
    const QImage& scaledFor(int w, int h);

    PictureLoadResult loadResult_ = PictureLoadResult::NotLoaded;
    std::string md5_;
    QString suffix_;
    // The decoded picture; without alpha it is kept as Format_RGB32, whose
    // memory order B, G, R, X is the scaler's BGRA source.
    QImage bitmap_;
    // The last scaled copy, over the scaler's destination buffer.
    QImage scaled_;
    ScalerState scaler_;
    int scaleCount_ = 0;
};
