#include "media/video_static.h"

#include "media/frame_converter.h"
#include "platform/logger.h"
#include "media/video_geometry.h"
#include "media/x11_shm_output.h"
#include "platform/window_message.h"

#include <SDL.h>

#include <chrono>
#include <cstring>

namespace {

constexpr const char* kCloseIconResource = ":/media/close_icon_168.png";

SDL_Rect toSdl(const VideoRect& r) { return SDL_Rect{r.x, r.y, r.width, r.height}; }

} // namespace

CVideoStatic::CVideoStatic(QWidget* parent, Drawing drawing) : SdlView(parent, drawing, "CVideoStatic")
{
    setDrawHandler([this](SDL_Renderer* renderer, int w, int h) { draw(renderer, w, h); });
    setReleaseHandler([this] { destroyTextures(); });
    setNativeDrawHandler([this](WId window, int w, int h) { return drawNative(window, w, h); });
    iconBitmap_ = QImage(QString::fromLatin1(kCloseIconResource)).convertToFormat(QImage::Format_ARGB32);
    if (iconBitmap_.isNull())
        logout("CVideoStatic: close icon missing");
}

CVideoStatic::~CVideoStatic()
{
    destroyRenderer();
    releaseNative();
}

namespace {

bool sizeAccepted(int width, int height)
{
    return width >= 1 && height >= 1 && width <= FrameConverter::kMaxWidth && height <= FrameConverter::kMaxWidth;
}

bool isYuv(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

bool formatAccepted(int format) { return format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGBA || isYuv(format); }

} // namespace

void CVideoStatic::updateFrame(int width, int height, const unsigned char* pixels, uint64_t pictureNumber)
{
    if (!pixels || !sizeAccepted(width, height))
        return;
    ff::FramePtr frame = pictureBuffer(width, height, AV_PIX_FMT_BGRA);
    if (!frame) {
        clear();
        return;
    }
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(frame->data[0] + static_cast<size_t>(y) * size_t(frame->linesize[0]), pixels + size_t(y) * row,
                    row);
    presentFrame(std::move(frame), pictureNumber);
}

ff::FramePtr CVideoStatic::pictureBuffer(int width, int height, AVPixelFormat format)
{
    if (!sizeAccepted(width, height))
        return nullptr;
    ff::FramePtr frame;
    {
        MyMutexLocker locker(lock_);
        frame = std::move(spare_);
    }
    if (frame && frame->width == width && frame->height == height && frame->format == format &&
        av_frame_is_writable(frame.get()))
        return frame;
    frame = ff::makeFrame();
    if (!frame)
        return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

bool CVideoStatic::presentFrame(ff::FramePtr frame, uint64_t pictureNumber)
{
    if (!frame || !frame->data[0] || !sizeAccepted(frame->width, frame->height) || !formatAccepted(frame->format))
        return false;
    ff::FramePtr replaced;
    {
        MyMutexLocker locker(lock_);
        if (pending_) {
            ++replaced_;
            replaced = std::move(pending_);
        }
        width_ = frame->width;
        height_ = frame->height;
        depth_ = 32;
        pictureNumber_ = pictureNumber;
        pending_ = std::move(frame);
        if (replaced && !spare_)
            spare_ = std::move(replaced);
    }
    // `replaced`, when not kept as the spare, is freed here, outside the lock.
    postWindowMessage(this, UM_FRAME_READY);
    return true;
}

void CVideoStatic::clear()
{
    ff::FramePtr dropped;
    {
        MyMutexLocker locker(lock_);
        width_ = height_ = depth_ = rotation_ = 0;
        dropped = std::move(pending_);
        dropTextures_ = true; // the paint destroys them on the UI thread
    }
    postWindowMessage(this, UM_FRAME_READY);
}

void CVideoStatic::setRotation(int degrees)
{
    MyMutexLocker locker(lock_);
    rotation_ = degrees;
}

int CVideoStatic::rotation() const
{
    MyMutexLocker locker(lock_);
    return rotation_;
}

void CVideoStatic::setPresentedHook(std::function<void(uint64_t)> hook)
{
    MyMutexLocker locker(lock_);
    presentedHook_ = std::move(hook);
}

uint64_t CVideoStatic::replacedPictures() const
{
    MyMutexLocker locker(lock_);
    return replaced_;
}

CVideoStatic::Presented CVideoStatic::lastPresented() const
{
    MyMutexLocker locker(lock_);
    return lastPresented_;
}

void CVideoStatic::setControllingTagSource(std::function<std::string()> source)
{
    MyMutexLocker locker(lock_);
    tagSource_ = std::move(source);
}

bool CVideoStatic::event(QEvent* e)
{
    if (WindowMessage::isWindowMessage(e) && static_cast<WindowMessage*>(e)->message() == UM_FRAME_READY) {
        onFrameReady();
        return true;
    }
    return QWidget::event(e);
}

void CVideoStatic::onFrameReady()
{
    // Painted at once rather than at the window system's next update slot;
    // a request whose picture an earlier paint took already paints nothing.
    bool needed = false;
    {
        MyMutexLocker locker(lock_);
        needed = pending_ != nullptr || dropTextures_;
    }
    if (needed && isVisible())
        repaint();
    else if (needed)
        update();
}

CVideoStatic::PaintState CVideoStatic::takePaintState()
{
    PaintState state;
    std::function<std::string()> tagSource;
    {
        MyMutexLocker locker(lock_);
        tagSource = tagSource_;
        state.fresh = std::move(pending_);
        state.hasPicture = width_ > 0 && height_ > 0;
        state.rotation = rotation_;
        state.dropTextures = dropTextures_;
        dropTextures_ = false;
        if (state.fresh) {
            state.presented = presentedHook_;
            state.number = pictureNumber_;
        }
    }
    // The tag is read outside the lock: its source takes the message
    // server's own lock, which must never nest inside this one.
    state.tag = tagSource ? tagSource() : std::string();
    if (state.dropTextures) {
        destroyTextures();
        shown_.reset();
    }
    return state;
}

void CVideoStatic::finishPaint(PaintState& state)
{
    if (state.fresh) {
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        // The picture shown before may be filled again by a worker.
        ff::FramePtr previous = std::move(shown_);
        shown_ = std::move(state.fresh);
        MyMutexLocker locker(lock_);
        lastPresented_ = Presented{state.number, now};
        if (!spare_)
            spare_ = std::move(previous);
    }
    if (state.presented)
        state.presented(state.number);
}

void CVideoStatic::draw(SDL_Renderer* renderer, int width, int height)
{
    renderer_ = renderer;
    rendererWidth_ = width;
    rendererHeight_ = height;
    PaintState state = takePaintState();
    // A renderer made anew (new size or window) has lost the texture, and
    // native paints leave it behind: the picture shown last goes up again.
    const AVFrame* upload = state.fresh ? state.fresh.get()
                                        : ((!pictureTexture_ || textureStale_) && state.hasPicture ? shown_.get()
                                                                                                    : nullptr);
    drawItem(state.tag, upload, state.hasPicture, state.rotation);
    textureStale_ = false;
    finishPaint(state);
}

void CVideoStatic::destroyTextures()
{
    if (pictureTexture_)
        SDL_DestroyTexture(pictureTexture_);
    if (iconTexture_)
        SDL_DestroyTexture(iconTexture_);
    pictureTexture_ = iconTexture_ = nullptr;
    textureWidth_ = textureHeight_ = 0;
}

void CVideoStatic::makeIconTexture()
{
    if (iconBitmap_.isNull())
        return;
    iconTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                     iconBitmap_.width(), iconBitmap_.height());
    if (!iconTexture_)
        return;
    SDL_SetTextureBlendMode(iconTexture_, SDL_BLENDMODE_BLEND);
    SDL_UpdateTexture(iconTexture_, nullptr, iconBitmap_.constBits(), static_cast<int>(iconBitmap_.bytesPerLine()));
}

bool CVideoStatic::uploadPicture(const AVFrame* frame)
{
    const bool yuv = isYuv(frame->format);
    if (pictureTexture_ &&
        (textureWidth_ != frame->width || textureHeight_ != frame->height || textureYuv_ != yuv)) {
        SDL_DestroyTexture(pictureTexture_);
        pictureTexture_ = nullptr;
    }
    if (!pictureTexture_) {
        pictureTexture_ = SDL_CreateTexture(renderer_, yuv ? SDL_PIXELFORMAT_IYUV : SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_STREAMING, frame->width, frame->height);
        if (!pictureTexture_) {
            logout("CVideoStatic: no %dx%d texture: %s", frame->width, frame->height, SDL_GetError());
            return false;
        }
        textureWidth_ = frame->width;
        textureHeight_ = frame->height;
        textureYuv_ = yuv;
    }
    if (yuv)
        return SDL_UpdateYUVTexture(pictureTexture_, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                                    frame->linesize[1], frame->data[2], frame->linesize[2]) == 0;
    return SDL_UpdateTexture(pictureTexture_, nullptr, frame->data[0], frame->linesize[0]) == 0;
}

void CVideoStatic::drawItem(const std::string& tag, const AVFrame* fresh, bool hasPicture, int rotation)
{
    const bool miracast = tag == kMiracastTag;
    if (!iconTexture_ && !miracast)
        makeIconTexture();
    if (fresh && !uploadPicture(fresh) && pictureTexture_) {
        // A texture that did not take the new picture must not show an old one.
        SDL_DestroyTexture(pictureTexture_);
        pictureTexture_ = nullptr;
        textureWidth_ = textureHeight_ = 0;
    }

    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (hasPicture && pictureTexture_) {
        VideoPlacement place =
            placePicture(rendererWidth_, rendererHeight_, textureWidth_, textureHeight_, rotation, miracast);
        SDL_Rect destination = toSdl(place.destination);
        SDL_RenderCopyEx(renderer_, pictureTexture_, nullptr, &destination, place.angle, nullptr, SDL_FLIP_NONE);
        if (iconTexture_) {
            int iconWidth = 0, iconHeight = 0;
            SDL_QueryTexture(iconTexture_, nullptr, nullptr, &iconWidth, &iconHeight);
            SDL_Rect icon = toSdl(closeIconRect(rendererWidth_, iconWidth, iconHeight));
            SDL_RenderCopy(renderer_, iconTexture_, nullptr, &icon);
        }
    }
    SDL_RenderPresent(renderer_);
}
