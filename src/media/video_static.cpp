#include "media/video_static.h"

#include "media/frame_converter.h"
#include "platform/logger.h"
#include "media/video_geometry.h"
#include "platform/window_message.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>

#include <SDL.h>

#include <cstring>
#include <new>

namespace {

constexpr const char* kMiracastTag = "win_mira";
constexpr const char* kCloseIconResource = ":/media/close_icon_168.png";

SDL_Rect toSdl(const VideoRect& r) { return SDL_Rect{r.x, r.y, r.width, r.height}; }

} // namespace

CVideoStatic::CVideoStatic(QWidget* parent, Drawing drawing) : QWidget(parent)
{
    native_ = drawing == Drawing::nativeWindow ||
              (drawing == Drawing::automatic && QGuiApplication::platformName() == QLatin1String("xcb"));
    if (native_) {
        // Qt leaves this window to SDL: no paint engine, no background.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    iconBitmap_ = QImage(QString::fromLatin1(kCloseIconResource)).convertToFormat(QImage::Format_ARGB32);
    if (iconBitmap_.isNull())
        logout("CVideoStatic: close icon missing");
}

CVideoStatic::~CVideoStatic()
{
    destroyRenderer();
}

QPaintEngine* CVideoStatic::paintEngine() const
{
    return native_ ? nullptr : QWidget::paintEngine();
}

void CVideoStatic::updateFrame(int width, int height, const unsigned char* pixels, uint64_t pictureNumber)
{
    if (!pixels || width < 1 || height < 1 || width > FrameConverter::kMaxWidth ||
        height > FrameConverter::kMaxWidth)
        return;
    {
        MyMutexLocker locker(lock_);
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        try {
            pixels_.resize(bytes);
        } catch (const std::bad_alloc&) {
            pixels_.clear();
            width_ = height_ = depth_ = 0;
            return;
        }
        std::memcpy(pixels_.data(), pixels, bytes);
        if (pixelsChanged_)
            ++replaced_;
        pictureNumber_ = pictureNumber;
        width_ = width;
        height_ = height;
        depth_ = 32;
        pixelsChanged_ = true;
    }
    postWindowMessage(this, UM_FRAME_READY);
}

void CVideoStatic::clear()
{
    {
        MyMutexLocker locker(lock_);
        width_ = height_ = depth_ = rotation_ = 0;
        pixels_.clear();
        pixelsChanged_ = false;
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
    update();
}

void CVideoStatic::paintEvent(QPaintEvent*)
{
    // A fall-back to software during this paint takes effect with the next.
    const bool onNativeWindow = native_;
    // The tag is read outside the lock: its source takes the message
    // server's own lock, which must never nest inside this one.
    std::function<std::string()> tagSource;
    {
        MyMutexLocker locker(lock_);
        tagSource = tagSource_;
    }
    const std::string tag = tagSource ? tagSource() : std::string();
    std::function<void(uint64_t)> presented;
    uint64_t presentedNumber = 0;
    {
        MyMutexLocker locker(lock_);
        const bool fresh = pixelsChanged_;
        drawItem(tag);
        if (fresh && !pixelsChanged_) { // the new picture went to the screen
            presented = presentedHook_;
            presentedNumber = pictureNumber_;
        }
    }
    if (presented)
        presented(presentedNumber);
    if (onNativeWindow)
        return;
    QPainter painter(this);
    if (!surface_) {
        painter.fillRect(rect(), Qt::black); // nothing could be drawn
        return;
    }
    // The software surface holds what SDL drew; show it.
    QImage drawn(static_cast<const uchar*>(surface_->pixels), surface_->w, surface_->h, surface_->pitch,
                 QImage::Format_RGB32);
    painter.drawImage(0, 0, drawn);
}

const char* CVideoStatic::rendererName() const
{
    SDL_RendererInfo info{};
    if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name)
        return "";
    return info.name;
}

bool CVideoStatic::makeRenderer()
{
    const int w = width();
    const int h = height();
    // A new size, or a native window that Qt made anew, needs a new
    // renderer; the textures belong to it and go with it.
    if (renderer_ && (w != rendererWidth_ || h != rendererHeight_ || (native_ && winId() != boundWindow_)))
        destroyRenderer();
    if (renderer_)
        return true;
    if (w < 1 || h < 1)
        return false;
    if (native_) {
        boundWindow_ = winId();
        sdlWindow_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(boundWindow_));
        if (!sdlWindow_) {
            logout("CVideoStatic: SDL_CreateWindowFrom failed: %s", SDL_GetError());
            fallBackToSoftware();
            return false;
        }
        renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_)
            renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
            logout("CVideoStatic: no renderer: %s", SDL_GetError());
            destroyRenderer();
            fallBackToSoftware();
            return false;
        }
    } else {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface_)
            renderer_ = SDL_CreateSoftwareRenderer(surface_);
        if (!renderer_) {
            logout("CVideoStatic: no software renderer: %s", SDL_GetError());
            destroyRenderer();
            return false;
        }
    }
    rendererWidth_ = w;
    rendererHeight_ = h;
    return true;
}

void CVideoStatic::fallBackToSoftware()
{
    // Without a window SDL can use, Qt paints the software surface instead.
    native_ = false;
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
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

void CVideoStatic::destroyRenderer()
{
    destroyTextures();
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    if (sdlWindow_)
        SDL_DestroyWindow(sdlWindow_); // a foreign window stays with Qt
    if (surface_)
        SDL_FreeSurface(surface_);
    renderer_ = nullptr;
    sdlWindow_ = nullptr;
    surface_ = nullptr;
    rendererWidth_ = rendererHeight_ = 0;
    boundWindow_ = 0;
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

bool CVideoStatic::preparePictureTexture()
{
    bool fresh = false;
    if (pictureTexture_ && (textureWidth_ != width_ || textureHeight_ != height_)) {
        SDL_DestroyTexture(pictureTexture_);
        pictureTexture_ = nullptr;
    }
    if (!pictureTexture_) {
        pictureTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            width_, height_);
        if (!pictureTexture_)
            return false;
        textureWidth_ = width_;
        textureHeight_ = height_;
        fresh = true;
    }
    if (fresh || pixelsChanged_) {
        SDL_UpdateTexture(pictureTexture_, nullptr, pixels_.data(), width_ * 4);
        pixelsChanged_ = false;
    }
    return true;
}

void CVideoStatic::drawItem(const std::string& tag)
{
    if (!makeRenderer())
        return;
    if (dropTextures_) {
        destroyTextures();
        dropTextures_ = false;
    }
    const bool miracast = tag == kMiracastTag;
    if (!iconTexture_ && !miracast)
        makeIconTexture();

    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (width_ > 0 && height_ > 0 && !pixels_.empty() && preparePictureTexture()) {
        VideoPlacement place = placePicture(rendererWidth_, rendererHeight_, width_, height_, rotation_, miracast);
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
