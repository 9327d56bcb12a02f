/*
 * Draws unturned pictures into an image shared with the X server and puts the changed parts into
 * the window. prepare has to answer ready first: it creates the image and converter on first use
 * and records the window size that draw clips against. draw compares the frame with the serial,
 * place and icon state of the last successful put to decide whether to clear, convert or merely
 * put again. compose does the conversion straight into the image's memory and then blends the
 * icon.
 */
#include "media/video_output_shared_image.h"

#include "media/ff_helpers.h"
#include "media/frame_converter.h"
#include "media/x11_shm_output.h"
#include "platform/logger.h"

#include <QGuiApplication>
#include <QImage>

#include <X11/Xlib.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Slice threads of the conversion on the UI thread (the calling thread is
// one of them).
constexpr int kConvertThreads = 3;

bool inside(const VideoRect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

// Cuts the rectangle to the window, so that pixel offsets worked out from it stay inside the
// image: {-10, 0, 100, 50} in 80x40 becomes {0, 0, 80, 40}. With no overlap the result is empty.
VideoRect clipped(const VideoRect& r, int width, int height)
{
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The pixels belong to the shared image, so dropping the frame's buffer reference must not free
// them.
void noFree(void*, uint8_t*) {}

} // namespace

std::unique_ptr<VideoOutput> SharedImageOutput::forToolkitDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return nullptr;
    return std::make_unique<SharedImageOutput>(display);
}

SharedImageOutput::SharedImageOutput(_XDisplay* toolkitDisplay) : toolkit_(toolkitDisplay) {}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
SharedImageOutput::~SharedImageOutput() = default;

VideoOutput::Readiness SharedImageOutput::prepare(WId window, int width, int height)
{
    // release does not clear this flag, so after a failed put the answer stays never for the life
    // of the object.
    if (broken_)
        return Readiness::never;
    if (!window || window == badWindow_)
        return Readiness::notNow;
    if (!image_) {
        image_ = std::make_unique<X11ShmOutput>(DisplayString(toolkit_));
        converter_ = std::make_unique<FrameConverter>(kConvertThreads);
    }
    // The window must have reached the server before another connection
    // asks about it.
    XFlush(toolkit_);
    if (!image_->prepare(uint32_t(window), width, height)) {
        // A refusal concerns the server and ends the output; any other failure is put down to this
        // window alone.
        if (image_->refused())
            return Readiness::never;
        badWindow_ = window;
        logout("CVideoStatic: window 0x%lx cannot take a shared image: the renderer draws it", static_cast<unsigned long>(window));
        return Readiness::notNow;
    }
    width_ = width;
    height_ = height;
    return Readiness::ready;
}

bool SharedImageOutput::draw(const VideoDraw& frame)
{
    VideoRect place;
    // Without a picture the place stays empty, which switches off the icon and the conversion
    // below and leaves a black window.
    if (frame.picture)
        place = clipped(frame.place.destination, width_, height_);
    const bool icon = place.width > 0 && frame.icon && !frame.icon->isNull();
    // Pictures need serials other than 0, since serial_ is 0 when the image holds none.
    const bool newPicture = place.width > 0 && frame.serial != serial_;
    // What lies outside the picture changes only with its place or the
    // icon; a draw without a new picture (the window exposed) puts all of it.
    const bool refill = image_->fresh() || !(place == place_) || icon != icon_;
    // A new picture at the same place puts just the picture and icon areas. The same serial again
    // puts the whole window without converting, and a changed place or icon clears, converts and
    // puts everything.
    const bool whole = refill || !newPicture;
    if (refill)
        std::memset(image_->pixels(), 0, size_t(image_->stride()) * size_t(height_));
    // A refill has just erased the image, so even a picture with an unchanged serial has to be
    // composed again.
    if (place.width > 0 && (refill || newPicture) && !compose(frame.picture, place, icon ? frame.icon : nullptr)) {
        // Nothing is put; what the image holds is no picture any more, so
        // the next draw fills all of it again.
        serial_ = 0;
        place_ = {};
        return false;
    }

    X11ShmOutput::Rect rects[2];
    int count = 0;
    if (whole) {
        rects[count++] = {0, 0, width_, height_};
    } else {
        rects[count++] = {place.x, place.y, place.width, place.height};
        // The icon can reach beyond a picture that leaves bars, so its area is put as well.
        if (icon) {
            const VideoRect r = closeIconRect(width_, frame.icon->width(), frame.icon->height());
            rects[count++] = {r.x, r.y, r.width, r.height};
        }
    }
    if (!image_->put(rects, count)) {
        broken_ = true;
        return false;
    }
    // Recorded after the put succeeded, so these fields describe what the window was last given.
    serial_ = frame.serial;
    place_ = place;
    icon_ = icon;
    return true;
}

bool SharedImageOutput::convert(const AVFrame* source, AVFrame* target)
{
    return converter_->convertFrame(source, target);
}

bool SharedImageOutput::compose(const AVFrame* picture, const VideoRect& place, const QImage* icon)
{
    uint8_t* const pixels = image_->pixels();
    const int stride = image_->stride();
    ff::FramePtr source = ff::keepFrame(picture);
    ff::FramePtr target = ff::makeFrame();
    bool converted = false;
    if (source && target) {
        if (source->format == AV_PIX_FMT_RGBA)
            source->format = AV_PIX_FMT_BGRA; // its bytes are drawn as B,G,R,A
        target->format = AV_PIX_FMT_BGRA;     // the window's B,G,R,X
        target->width = place.width;
        target->height = place.height;
        // The conversion writes in place, using the image's stride to step over the bars: x = 10,
        // y = 2 with a stride of 3200 starts at byte 6440.
        target->data[0] = pixels + size_t(place.y) * size_t(stride) + size_t(place.x) * 4;
        target->linesize[0] = stride;
        // The buffer only marks the memory as the caller's to write.
        target->buf[0] = av_buffer_create(target->data[0], size_t(stride) * size_t(place.height), noFree, nullptr, 0);
        // A buffer that could not be made counts as a failed conversion, and the converter is not
        // called.
        converted = target->buf[0] && convert(source.get(), target.get());
    }
    if (!converted) {
        if (!loggedConversion_) {
            const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
            logout("CVideoStatic: the shared image could not convert a %dx%d %s picture to %dx%d: the renderer draws it "
                   "(logged once)",
                   picture->width, picture->height, format ? format : "?", place.width, place.height);
            loggedConversion_ = true;
        }
        return false;
    }
    if (!icon)
        return true;
    // The icon's pixels (A,R,G,B words, not premultiplied) over the picture;
    // where it overhangs the picture, over black, as the bars are.
    const VideoRect r = closeIconRect(width_, icon->width(), icon->height());
    // The bounds clip an icon larger than the window: 32 pixels wide in a window of 20 puts r.x at
    // -12, so drawing starts at x = 0 with the icon's column 12.
    for (int y = std::max(0, r.y); y < std::min(height_, r.y + r.height); ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(icon->constScanLine(y - r.y));
        auto* to = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(stride));
        for (int x = std::max(0, r.x); x < std::min(width_, r.x + r.width); ++x) {
            const uint32_t s = from[x - r.x];
            // Outside the picture the image may still hold the icon from the last draw, as it is
            // not cleared for each new picture. Blending over that would make translucent pixels
            // denser with every frame, so black is used instead.
            const uint32_t under = inside(place, x, y) ? to[x] : 0;
            const uint32_t a = s >> 24;
            uint32_t out = 0;
            // Shifts 0, 8 and 16 cover blue, green and red; the top byte stays 0, as the window
            // does not use it.
            for (int shift = 0; shift < 24; shift += 8) {
                // Adding 127 before dividing by 255 rounds to nearest: 255 at alpha 128 over 100
                // gives 32640 + 12700 = 45340, which becomes 178.
                const uint32_t c = ((s >> shift) & 0xff) * a + ((under >> shift) & 0xff) * (255 - a);
                out |= ((c + 127) / 255) << shift;
            }
            to[x] = out;
        }
    }
    return true;
}

void SharedImageOutput::release()
{
    if (image_)
        image_->release();
    if (converter_)
        converter_->release();
    // Forgetting the contents makes the next picture convert again. badWindow_ is kept, so a
    // window found unsuitable is not retried after a release.
    serial_ = 0;
    place_ = {};
    icon_ = false;
}
