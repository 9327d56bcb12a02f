// The video surface's paint on a native X11 window without the renderer:
// the picture is scaled and converted into an image shared with the X server,
// fitted and centred on black, the close icon blended on top, and put into
// the window. Only unturned pictures; the renderer draws turned ones.
#include "media/frame_converter.h"
#include "media/video_static.h"
#include "media/x11_shm_output.h"
#include "platform/logger.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Slice threads of the conversion on the UI thread (the calling thread is
// one of them).
constexpr int kNativeConvertThreads = 3;

bool inside(const VideoRect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

VideoRect clipped(const VideoRect& r, int width, int height)
{
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

void noFree(void*, uint8_t*) {}

} // namespace

bool CVideoStatic::drawNative(WId window, int width, int height)
{
    if (nativeRefused_ || window == nativeBadWindow_)
        return false;
    {
        MyMutexLocker locker(lock_);
        if (rotation_ % 360 != 0)
            return false;
    }
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) {
        nativeRefused_ = true;
        return false;
    }
    if (!nativeOutput_) {
        nativeOutput_ = std::make_unique<X11ShmOutput>(DisplayString(display));
        nativeConverter_ = std::make_unique<FrameConverter>(kNativeConvertThreads);
    }
    // The window must have reached the server before another connection
    // asks about it.
    XFlush(display);
    if (!nativeOutput_->prepare(uint32_t(window), width, height)) {
        if (nativeOutput_->refused())
            nativeRefused_ = true;
        else
            nativeBadWindow_ = window;
        logout("CVideoStatic: the picture goes through the renderer");
        return false;
    }

    PaintState state = takePaintState();
    const AVFrame* picture = state.fresh ? state.fresh.get() : (state.hasPicture ? shown_.get() : nullptr);
    const bool miracast = state.tag == kMiracastTag;
    VideoRect place;
    if (picture && state.hasPicture)
        place = clipped(placePicture(width, height, picture->width, picture->height, 0, miracast).destination,
                        width, height);
    const bool icon = place.width > 0 && !miracast && !iconBitmap_.isNull();
    // What lies outside the picture changes only with its place or the icon;
    // a paint without a new picture (the window exposed) puts all of it.
    const bool refill = nativeOutput_->fresh() || !(place == nativePlace_) || icon != nativeIcon_;
    const bool whole = refill || !state.fresh;
    if (refill)
        std::memset(nativeOutput_->pixels(), 0, size_t(nativeOutput_->stride()) * size_t(height));
    if (place.width > 0)
        composeNative(picture, place, icon, width, height);
    nativePlace_ = place;
    nativeIcon_ = icon;

    X11ShmOutput::Rect rects[2];
    int count = 0;
    if (whole) {
        rects[count++] = {0, 0, width, height};
    } else {
        rects[count++] = {place.x, place.y, place.width, place.height};
        if (icon) {
            const VideoRect r = closeIconRect(width, iconBitmap_.width(), iconBitmap_.height());
            rects[count++] = {r.x, r.y, r.width, r.height};
        }
    }
    if (!nativeOutput_->put(rects, count)) {
        // From now on the renderer draws, starting with this picture.
        nativeRefused_ = true;
        textureStale_ = true;
        if (state.fresh)
            shown_ = std::move(state.fresh);
        update();
        return true;
    }
    if (state.fresh)
        textureStale_ = true;
    finishPaint(state);
    return true;
}

void CVideoStatic::composeNative(const AVFrame* picture, const VideoRect& place, bool icon, int width, int height)
{
    uint8_t* const pixels = nativeOutput_->pixels();
    const int stride = nativeOutput_->stride();
    ff::FramePtr source = ff::keepFrame(picture);
    ff::FramePtr target = ff::makeFrame();
    bool converted = false;
    if (source && target) {
        if (source->format == AV_PIX_FMT_RGBA)
            source->format = AV_PIX_FMT_BGRA; // its bytes are drawn as B,G,R,A
        target->format = AV_PIX_FMT_BGRA;     // the window's B,G,R,X
        target->width = place.width;
        target->height = place.height;
        target->data[0] = pixels + size_t(place.y) * size_t(stride) + size_t(place.x) * 4;
        target->linesize[0] = stride;
        // The buffer only marks the memory as the caller's to write.
        target->buf[0] = av_buffer_create(target->data[0], size_t(stride) * size_t(place.height), noFree, nullptr, 0);
        converted = target->buf[0] && nativeConverter_->convertFrame(source.get(), target.get());
    }
    if (!converted)
        for (int y = place.y; y < place.y + place.height; ++y)
            std::memset(pixels + size_t(y) * size_t(stride) + size_t(place.x) * 4, 0, size_t(place.width) * 4);
    if (!icon)
        return;
    // The icon's pixels (A,R,G,B words, not premultiplied) over the picture;
    // where it overhangs the picture, over black, as the bars are.
    const VideoRect r = closeIconRect(width, iconBitmap_.width(), iconBitmap_.height());
    for (int y = std::max(0, r.y); y < std::min(height, r.y + r.height); ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(iconBitmap_.constScanLine(y - r.y));
        auto* to = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(stride));
        for (int x = std::max(0, r.x); x < std::min(width, r.x + r.width); ++x) {
            const uint32_t s = from[x - r.x];
            const uint32_t under = inside(place, x, y) ? to[x] : 0;
            const uint32_t a = s >> 24;
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t c = ((s >> shift) & 0xff) * a + ((under >> shift) & 0xff) * (255 - a);
                out |= ((c + 127) / 255) << shift;
            }
            to[x] = out;
        }
    }
}

void CVideoStatic::releaseNative()
{
    nativeOutput_.reset();
    nativeConverter_.reset();
    nativePlace_ = {};
    nativeIcon_ = false;
}
