#include "media/frame_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

bool FrameConverter::convert(AVPixelFormat destinationFormat, int destinationWidth, int destinationHeight,
                             const uint8_t* const sourcePlanes[], const int sourceLineSizes[],
                             int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat)
{
    if (refused(sourceWidth, destinationWidth))
        return false;
    if (destinationWidth != pictureWidth_ || destinationHeight != pictureHeight_ ||
        destinationFormat != pictureFormat_)
        freePicture();
    if (!picture_.data[0]) {
        // Row alignment 1: rows are exactly width x bytes per pixel long.
        if (av_image_alloc(picture_.data, picture_.linesize, destinationWidth, destinationHeight,
                           destinationFormat, 1) < 0) {
            picture_ = FramePicture{};
            return false;
        }
        pictureWidth_ = destinationWidth;
        pictureHeight_ = destinationHeight;
        pictureFormat_ = destinationFormat;
    }
    return scale(sourcePlanes, sourceLineSizes, sourceWidth, sourceHeight, sourceFormat, picture_.data,
                 picture_.linesize, destinationWidth, destinationHeight, destinationFormat);
}

bool FrameConverter::scale(const uint8_t* const sourcePlanes[], const int sourceLineSizes[], int sourceWidth,
                           int sourceHeight, AVPixelFormat sourceFormat, uint8_t* const destinationPlanes[],
                           const int destinationLineSizes[], int destinationWidth, int destinationHeight,
                           AVPixelFormat destinationFormat)
{
    if (refused(sourceWidth, destinationWidth) || !sourcePlanes || !destinationPlanes)
        return false;
    bool same = scaler_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ &&
                sourceFormat == sourceFormat_ && destinationWidth == destinationWidth_ &&
                destinationHeight == destinationHeight_ && destinationFormat == destinationFormat_;
    if (!same) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(sourceWidth, sourceHeight, sourceFormat, destinationWidth, destinationHeight,
                                 destinationFormat, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_) {
            sourceWidth_ = sourceHeight_ = destinationWidth_ = destinationHeight_ = 0;
            sourceFormat_ = destinationFormat_ = AV_PIX_FMT_NONE;
            return false;
        }
        ++scalerBuilds_;
        sourceWidth_ = sourceWidth;
        sourceHeight_ = sourceHeight;
        sourceFormat_ = sourceFormat;
        destinationWidth_ = destinationWidth;
        destinationHeight_ = destinationHeight;
        destinationFormat_ = destinationFormat;
    }
    sws_scale(scaler_, sourcePlanes, sourceLineSizes, 0, sourceHeight, destinationPlanes, destinationLineSizes);
    return true;
}

const FramePicture& FrameConverter::getPicture(int* width, int* height, AVPixelFormat* format) const
{
    if (width)
        *width = pictureWidth_;
    if (height)
        *height = pictureHeight_;
    if (format)
        *format = pictureFormat_;
    return picture_;
}

void FrameConverter::freePicture()
{
    if (picture_.data[0])
        av_freep(&picture_.data[0]);
    picture_ = FramePicture{};
    pictureWidth_ = pictureHeight_ = 0;
    pictureFormat_ = AV_PIX_FMT_NONE;
}

void FrameConverter::release()
{
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    sourceWidth_ = sourceHeight_ = destinationWidth_ = destinationHeight_ = 0;
    sourceFormat_ = destinationFormat_ = AV_PIX_FMT_NONE;
    freePicture();
}
