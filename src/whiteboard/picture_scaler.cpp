/*
 * Resizes BGRA images with libswscale and keeps the context and buffer between calls. scaleImage
 * writes to memory the caller names and rebuilds the context when a size changes;
 * scaleImageToBuffer first provides a buffer held in the state, then goes through scaleImage. Both
 * consult the sizes recorded in the ScalerState to decide what to reuse, and freeScaler releases
 * what it holds.
 */
#include "whiteboard/picture_scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

bool sizesRefused(int srcW, int srcH, int dstW, int dstH)
{
    // The height is bounded like the width: a very tall copy would fail to
    // allocate just the same.
    return srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || dstW > kMaxScaledSide || dstH > kMaxScaledSide;
}

}  // namespace

bool scaleImage(ScalerState& state, const uint8_t* source, int sourceStride, int srcW, int srcH,
                uint8_t* destination, int dstW, int dstH)
{
    if (!source || !destination || sizesRefused(srcW, srcH, dstW, dstH))
        return false;
    const bool reusable = state.context && state.sourceWidth == srcW && state.sourceHeight == srcH &&
                          state.destinationWidth == dstW && state.destinationHeight == dstH &&
                          state.sourceFormat == AV_PIX_FMT_BGRA && state.destinationFormat == AV_PIX_FMT_BGRA;
    if (!reusable) {
        // Freeing a null context does nothing, so the first call needs no case of its own.
        sws_freeContext(state.context);
        state.context = sws_getContext(srcW, srcH, AV_PIX_FMT_BGRA, dstW, dstH, AV_PIX_FMT_BGRA,
                                       SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!state.context) {
            // The null context already forces a rebuild; the -1 also makes scaleImageToBuffer
            // replace its buffer on the next call.
            state.sourceFormat = state.destinationFormat = -1;
            return false;
        }
        state.sourceWidth = srcW;
        state.sourceHeight = srcH;
        state.destinationWidth = dstW;
        state.destinationHeight = dstH;
        state.sourceFormat = AV_PIX_FMT_BGRA;
        state.destinationFormat = AV_PIX_FMT_BGRA;
    }
    // BGRA is packed, so only the first of the four planes is used. An 800-pixel destination row
    // takes 3200 bytes.
    const uint8_t* const srcPlanes[4] = {source, nullptr, nullptr, nullptr};
    const int srcStrides[4] = {sourceStride, 0, 0, 0};
    uint8_t* const dstPlanes[4] = {destination, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {dstW * 4, 0, 0, 0};
    return sws_scale(state.context, srcPlanes, srcStrides, 0, srcH, dstPlanes, dstStrides) > 0;
}

bool scaleImageToBuffer(ScalerState& state, const uint8_t* source, int sourceStride, int srcW, int srcH,
                        int dstW, int dstH)
{
    if (sizesRefused(srcW, srcH, dstW, dstH))
        return false;
    if (state.destination && (state.destinationWidth != dstW || state.destinationHeight != dstH ||
                              state.destinationFormat != AV_PIX_FMT_BGRA)) {
        // Also nulls the pointer, which leads into the allocation below.
        av_freep(&state.destination);
    }
    if (!state.destination) {
        uint8_t* planes[4] = {};
        int strides[4] = {};
        // Alignment 1 leaves the rows unpadded, matching the dstW * 4 stride that scaleImage
        // writes with.
        if (av_image_alloc(planes, strides, dstW, dstH, AV_PIX_FMT_BGRA, 1) < 0)
            return false;
        state.destination = planes[0];
    }
    return scaleImage(state, source, sourceStride, srcW, srcH, state.destination, dstW, dstH);
}

void freeScaler(ScalerState& state)
{
    sws_freeContext(state.context);
    state.context = nullptr;
    av_freep(&state.destination);
    // Clears the recorded sizes and formats too, so the state can be used again from the start.
    state = ScalerState{};
}
