#include "media/video_static.h"

#include "media/frame_converter.h"
#include "platform/logger.h"
#include "media/video_geometry.h"
#include "platform/window_message.h"


#include <SDL.h>

#include <cstring>
#include <new>

namespace {

constexpr const char* kMiracastTag = "win_mira";
constexpr const char* kCloseIconResource = ":/media/close_icon_168.png";

SDL_Rect toSdl(const VideoRect& r) { return SDL_Rect{r.x, r.y, r.width, r.height}; }

} // namespace

CVideoStatic::CVideoStatic(QWidget* parent, Drawing drawing) : SdlView(parent, drawing, "CVideoStatic")
{
    setDrawHandler([this](SDL_Renderer* renderer, int w, int h) { draw(renderer, w, h); });
    setReleaseHandler([this] { destroyTextures(); });
    iconBitmap_ = QImage(QString::fromLatin1(kCloseIconResource)).convertToFormat(QImage::Format_ARGB32);
    if (iconBitmap_.isNull())
        logout("CVideoStatic: close icon missing");
}

CVideoStatic::~CVideoStatic()
{
    destroyRenderer();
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

void CVideoStatic::draw(SDL_Renderer* renderer, int width, int height)
{
    renderer_ = renderer;
    rendererWidth_ = width;
    rendererHeight_ = height;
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
