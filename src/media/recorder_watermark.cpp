/*
 * Turns an image file into tightly packed pixel rows once, then mixes them into the corner of a
 * frame. blendWatermark checks no bounds and relies on the size test in loadWatermark, so a mark
 * belongs to the recording size it was loaded for.
 */
#include "media/recorder_watermark.h"

#include <QImage>
#include <QString>

#include <cstring>

Watermark loadWatermark(const std::string& path, int recordingWidth, int recordingHeight)
{
    Watermark mark;
    if (path.empty())
        return mark;
    QImage image(QString::fromStdString(path));
    if (image.isNull() || image.width() >= recordingWidth || image.height() >= recordingHeight)
        return mark;
    // Read before the conversion, because the ARGB32 copy has an alpha channel whatever the file
    // had.
    const bool hasAlpha = image.hasAlphaChannel();
    // Format_ARGB32 holds B, G, R, A bytes on a little-endian machine;
    // not premultiplied, so the alpha is the file's own.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    mark.width = argb.width();
    mark.height = argb.height();
    mark.pixels.resize(static_cast<size_t>(mark.width) * mark.height * 4);
    for (int y = 0; y < mark.height; ++y) {
        uint8_t* row = mark.pixels.data() + static_cast<size_t>(y) * mark.width * 4;
        std::memcpy(row, argb.constScanLine(y), static_cast<size_t>(mark.width) * 4);
        if (!hasAlpha)
            for (int x = 0; x < mark.width; ++x)
                row[x * 4 + 3] = 127;
    }
    return mark;
}

void blendWatermark(uint8_t* canvas, int canvasWidth, int linesize, const Watermark& mark)
{
    const int left = canvasWidth - mark.width;
    for (int y = 0; y < mark.height; ++y) {
        const uint8_t* source = mark.pixels.data() + static_cast<size_t>(y) * mark.width * 4;
        uint8_t* target = canvas + static_cast<size_t>(y) * linesize + static_cast<size_t>(left) * 4;
        for (int x = 0; x < mark.width; ++x, source += 4, target += 4) {
            const float f = static_cast<float>(source[3]) / 255.0f;
            // With alpha 127, mark 200 and canvas 101, f is about 0.498 and 99.6 + 50.7 = 150.3 is
            // stored as 150.
            for (int c = 0; c < 3; ++c)
                target[c] = static_cast<uint8_t>(f * source[c] + (1.0f - f) * target[c]);
        }
    }
}
