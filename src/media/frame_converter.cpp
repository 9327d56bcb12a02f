/*
 * Converts pictures through one cached swscale context, which convert, scale and convertFrame
 * share by way of prepareScaler. convert writes into a picture the object owns, the other two into
 * the caller's memory. Scaler and picture each remember their own parameters, so scaling to
 * another destination leaves the picture in place. Alternating between parameter sets on one
 * object rebuilds the scaler at each switch.
 */
#include "media/frame_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

bool FrameConverter::convert(AVPixelFormat destinationFormat, int destinationWidth, int destinationHeight,
                             const uint8_t* const sourcePlanes[], const int sourceLineSizes[],
                             int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat)
{
    if (refused(sourceWidth, destinationWidth))
        return false;
    // Only the destination decides whether the picture is kept. Converting to 1920x1080, scaling
    // to 640x360, then converting to 1920x1080 again builds three scalers but allocates the
    // picture once.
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

bool FrameConverter::prepareScaler(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat,
                                   int destinationWidth, int destinationHeight, AVPixelFormat destinationFormat)
{
    if (refused(sourceWidth, destinationWidth))
        return false;
    if (scaler_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && sourceFormat == sourceFormat_ &&
        destinationWidth == destinationWidth_ && destinationHeight == destinationHeight_ &&
        destinationFormat == destinationFormat_)
        return true;
    sws_freeContext(scaler_);
    sourceWidth_ = sourceHeight_ = destinationWidth_ = destinationHeight_ = 0;
    sourceFormat_ = destinationFormat_ = AV_PIX_FMT_NONE;
    scaler_ = sws_alloc_context();
    if (!scaler_)
        return false;
    // The options must be set before sws_init_context, which builds the scaler from them.
    // sws_getContext would take the sizes and formats but has no parameter for the thread count.
    av_opt_set_int(scaler_, "srcw", sourceWidth, 0);
    av_opt_set_int(scaler_, "srch", sourceHeight, 0);
    av_opt_set_int(scaler_, "src_format", sourceFormat, 0);
    av_opt_set_int(scaler_, "dstw", destinationWidth, 0);
    av_opt_set_int(scaler_, "dsth", destinationHeight, 0);
    av_opt_set_int(scaler_, "dst_format", destinationFormat, 0);
    av_opt_set_int(scaler_, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(scaler_, "threads", threads_, 0);
    if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        return false;
    }
    // Parameters are recorded only once the scaler is initialised; until then they stay cleared,
    // so the next call after a failed build tries again.
    ++scalerBuilds_;
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    sourceFormat_ = sourceFormat;
    destinationWidth_ = destinationWidth;
    destinationHeight_ = destinationHeight;
    destinationFormat_ = destinationFormat;
    return true;
}

bool FrameConverter::scale(const uint8_t* const sourcePlanes[], const int sourceLineSizes[], int sourceWidth,
                           int sourceHeight, AVPixelFormat sourceFormat, uint8_t* const destinationPlanes[],
                           const int destinationLineSizes[], int destinationWidth, int destinationHeight,
                           AVPixelFormat destinationFormat)
{
    if (!sourcePlanes || !destinationPlanes ||
        !prepareScaler(sourceWidth, sourceHeight, sourceFormat, destinationWidth, destinationHeight,
                       destinationFormat))
        return false;
    sws_scale(scaler_, sourcePlanes, sourceLineSizes, 0, sourceHeight, destinationPlanes, destinationLineSizes);
    return true;
}

bool FrameConverter::convertFrame(const AVFrame* source, AVFrame* destination)
{
    // A destination without buf[0] owns no buffer to write into and is turned away before the
    // cached scaler is touched.
    if (!source || !destination || !destination->buf[0] ||
        !prepareScaler(source->width, source->height, static_cast<AVPixelFormat>(source->format),
                       destination->width, destination->height, static_cast<AVPixelFormat>(destination->format)))
        return false;
    return sws_scale_frame(scaler_, destination, source) >= 0;
}

// Returns the live member, not a copy: a later convert may overwrite the pixels, and release or a
// convert to another size or format frees them.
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
    // av_image_alloc puts all planes in one block starting at data[0], so one free covers them.
    // av_freep nulls only that pointer; the reset below clears the others.
    if (picture_.data[0])
        av_freep(&picture_.data[0]);
    picture_ = FramePicture{};
    pictureWidth_ = pictureHeight_ = 0;
    pictureFormat_ = AV_PIX_FMT_NONE;
}

void FrameConverter::release()
{
    // sws_freeContext accepts null, so release may run again from the destructor. The object can
    // still convert afterwards, and scalerBuilds_ keeps its count.
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    sourceWidth_ = sourceHeight_ = destinationWidth_ = destinationHeight_ = 0;
    sourceFormat_ = destinationFormat_ = AV_PIX_FMT_NONE;
    freePicture();
}
