// The camera window's capture thread and its drawing.
#include "ui/tools/camera_dlg.h"

#include "platform/logger.h"
#include "platform/thread_handoff.h"
#include "platform/ylvero.h"

#include <QFont>
#include <QPainter>

#include <SDL.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <new>

// Body of the capture thread for one device: converts frames into picture_ until stopped_ is set,
// then stops the device itself, after its last call for a frame. With a width or height of 0 or
// less source stays empty, so frames are still awaited but none is shown.
void CameraDlg::captureThread(int device, int width, int height)
{
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> source;
    if (width > 0 && height > 0) {
        scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR,
                                nullptr, nullptr, nullptr);
        try {
            // For 640 x 480 this gives 921,600 bytes of B,G,R in source and 1,228,800 bytes of
            // B,G,R,A in picture_, both without padding between rows.
            source.resize(static_cast<size_t>(width) * height * 3);
            MyMutexLocker locker(lock_);
            picture_.assign(static_cast<size_t>(width) * height * 4, 0);
            width_ = width;
            height_ = height;
        } catch (const std::bad_alloc&) {
            // An empty source marks the failed allocation: the loop then skips every frame, so
            // sws_scale cannot write into a picture_ that never got its size.
            source.clear();
        }
        if (!scaler || source.empty())
            logout("CameraDlg: no %dx%d frame conversion; frames are not shown", width, height);
    }
    // Each wait ends within kFrameWaitMs, so a stop is seen soon even when
    // the camera stopped delivering.
    while (!stopped_.load()) {
        if (!kit_.isFrameNew(device, kFrameWaitMs))
            continue;
        // The copy goes into this thread's own buffer before the lock is taken, so a paint waits
        // for the conversion but not for the camera.
        if (!scaler || source.empty() || !kit_.getPixels(device, source.data()))
            continue;  // a frame that cannot be copied is skipped
        {
            MyMutexLocker locker(lock_);
            const uint8_t* planes[1] = {source.data()};
            const int sourceLines[1] = {width * 3};
            uint8_t* outPlanes[1] = {picture_.data()};
            const int outLines[1] = {width * 4};
            sws_scale(scaler, planes, sourceLines, 0, height, outPlanes, outLines);
            pictureChanged_ = true;
        }
        requestRepaint();
    }
    kit_.stopDevice(device);
    sws_freeContext(scaler);
    // With picture_ empty the next draw clears to black instead of keeping the last frame.
    MyMutexLocker locker(lock_);
    picture_.clear();
    width_ = height_ = 0;
}

void CameraDlg::requestRepaint()
{
    // One repaint request in flight at a time; the paint takes the newest picture.
    if (repaintPending_.exchange(true))
        return;
    queueCall(
        this,
        [this] {
            // Frames that arrive before this runs share the one queued call; from here on the next
            // frame queues a new one.
            repaintPending_.store(false);
            surface_->update();
        });
}

void CameraDlg::releaseTextures()
{
    if (texture_)
        SDL_DestroyTexture(texture_);
    if (noticeTexture_)
        SDL_DestroyTexture(noticeTexture_);
    texture_ = noticeTexture_ = nullptr;
    // Size 0 makes draw() see a mismatch with the next picture and create its texture again.
    textureWidth_ = textureHeight_ = 0;
}

void CameraDlg::draw(SDL_Renderer* renderer, int width, int height)
{
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    {
        MyMutexLocker locker(lock_);
        const bool shown = !picture_.empty() && width_ > 0 && height_ > 0;
        // A texture's size is fixed, so a picture of another size needs a new one. The new texture
        // has no content yet, hence the forced upload. If creation fails the size stays 0 and the
        // next paint tries again.
        if (shown && (width_ != textureWidth_ || height_ != textureHeight_)) {
            if (texture_)
                SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width_,
                                         height_);
            textureWidth_ = texture_ ? width_ : 0;
            textureHeight_ = texture_ ? height_ : 0;
            pictureChanged_ = true;
        }
        SDL_RenderClear(renderer);
        if (shown && texture_) {
            if (pictureChanged_)
                SDL_UpdateTexture(texture_, nullptr, picture_.data(), width_ * 4);
            pictureChanged_ = false;
            SDL_RenderCopy(renderer, texture_, nullptr, nullptr);  // stretched over the window
        }
    }
    if (notice_)
        drawNotice(renderer, width, height);
    SDL_RenderPresent(renderer);
    // noticePresented_ keeps later repaints from restarting the timer, which would prolong the
    // notice.
    if (notice_ && !noticePresented_) {
        noticePresented_ = true;
        noticeTimer_.start(kNoticeMs);  // the whole time on the screen
    }
}

void CameraDlg::drawNotice(SDL_Renderer* renderer, int width, int height)
{
    // The text is rendered once, at the size of this call, and reused until releaseTextures; at
    // another window size the copy below stretches it.
    if (!noticeTexture_) {
        // Format_ARGB32 has the pixel layout of SDL's ARGB8888 and keeps colour and alpha
        // unmultiplied, as SDL_BLENDMODE_BLEND expects.
        QImage text(width, height, QImage::Format_ARGB32);
        text.fill(Qt::transparent);
        QPainter painter(&text);
        QFont font = painter.font();
        font.setPixelSize(20);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(text.rect(), Qt::AlignCenter,
                         QString::fromStdString(translateUtf8(kNoCameraText, "cameradlg")));
        painter.end();
        noticeTexture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width,
                                           height);
        if (!noticeTexture_)
            return;
        SDL_SetTextureBlendMode(noticeTexture_, SDL_BLENDMODE_BLEND);
        SDL_UpdateTexture(noticeTexture_, nullptr, text.constBits(), static_cast<int>(text.bytesPerLine()));
    }
    SDL_RenderCopy(renderer, noticeTexture_, nullptr, nullptr);
}
