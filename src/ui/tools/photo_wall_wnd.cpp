/*
 * Puts one picture of a shared list full screen while calls arrive from client threads, load jobs
 * and the UI thread. A call changes PhotoWallState or shown_ first, then posts UM_FRAME_READY or
 * queues applyShown, so window and SDL work stay on the UI thread. Missing pictures go through
 * schedule to loadJob, which stores the result and posts its index; event repaints only when that
 * index is current. draw works from one View copy and lets makePictureTexture upload it when the
 * cached texture no longer matches. Jobs hold the shared Core, not the window, whose destructor
 * clears the receiver first.
 */
#include "ui/tools/photo_wall_wnd.h"

#include "platform/logger.h"
#include "platform/thread_handoff.h"
#include "platform/window_hints.h"
#include "platform/window_message.h"
#include "ui/tools/photo_wall_geometry.h"
#include "ui/tools/tool_mode_flags.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>

#include <SDL.h>

#include <algorithm>

namespace {

constexpr const char* kPhotosClass = "com.vantrel.tq.msg.MsgPhotos";
constexpr const char* kRotateButtonResource = ":/tools/rotate_button_184.png";

SDL_Rect toSdl(const QRect& r) { return SDL_Rect{r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

PhotoWallWnd::PhotoWallWnd(PhotoWallLinks links)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      broadcaster_(*links.broadcaster), flags_(*links.flags), downloader_(links.downloader),
      postJob_(std::move(links.postJob)), tempFolder_(std::move(links.tempFolder)),
      screen_(links.screen.withDefaults()), core_(std::make_shared<Core>())
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::BlankCursor);  // over the whole screen while shown
    setFocusPolicy(Qt::StrongFocus);
    surface_ = new SdlView(this, links.drawing, "PhotoWallWnd");
    surface_->setDrawHandler([this](SDL_Renderer* r, int w, int h) { draw(r, w, h); });
    surface_->setReleaseHandler([this] { releaseTextures(); });
    buttonBitmap_ = QImage(QString::fromLatin1(kRotateButtonResource)).convertToFormat(QImage::Format_ARGB32);
    if (buttonBitmap_.isNull())
        logout("PhotoWallWnd: rotate button picture missing");
    // Set without receiverLock: no job can hold this Core before the constructor has returned.
    core_->receiver = this;
    const QRect monitor = screen_.monitorRect();
    setGeometry(monitor);
    surface_->setGeometry(rect());
    // Qt holds back the resize event of a hidden widget until it is shown, so the state gets its
    // client size here for zoom calls that come earlier.
    core_->state.setClientSize(monitor.width(), monitor.height());
}

PhotoWallWnd::~PhotoWallWnd()
{
    {
        // loadJob posts while holding the same lock, so a job is either done with the pointer
        // before this line or sees null afterwards.
        std::lock_guard<std::mutex> lock(core_->receiverLock);
        core_->receiver = nullptr;
    }
    // The surface is a child that the QWidget base deletes after this class's members are gone.
    // Its renderer goes now, while the textures and the `this` captured by the handlers are still
    // valid.
    surface_->destroyRenderer();
    core_->state.clear();
}

void PhotoWallWnd::setPhotos(const std::vector<std::u16string>& urls, int index)
{
    std::vector<std::string> utf8;
    utf8.reserve(urls.size());
    for (const std::u16string& url : urls)
        utf8.push_back(QString::fromStdU16String(url).toStdString());
    schedule(core_->state.setPhotos(utf8, index));
}

// The exchange lets only the call that really flips shown_ go on, so a repeated show or hide
// neither resets the view nor broadcasts. A hide also drops the list, so the next show needs a
// setPhotos to have pictures.
void PhotoWallWnd::show(bool on)
{
    if (on) {
        if (shown_.exchange(true))
            return;
        core_->state.resetView();
        flags_.photoWallShown.set(true);
    } else {
        if (!shown_.exchange(false))
            return;
        core_->state.resetZoom();
        flags_.photoWallShown.set(false);
        core_->state.clear();
    }
    // applyShown reads shown_ when it runs, not the value of this call. A show and a hide queued
    // together both find false, and the window never appears.
    queueCall(this, [this] { applyShown(); });
    sendState(on);
}

void PhotoWallWnd::turnPage(bool next)
{
    bool moved = false;
    std::vector<PhotoItemRef> load = core_->state.turnPage(next, moved);
    if (!moved)
        return;
    // The repaint is asked for before the loads: a picture fetched ahead appears at once,
    // otherwise the page is black until its job posts the index again.
    frameReady(core_->state.currentIndex());
    schedule(load);
}

void PhotoWallWnd::zoomIn()
{
    if (shown_.load())
        frameReady(core_->state.zoomStep(true));
}

void PhotoWallWnd::zoomOut()
{
    if (shown_.load())
        frameReady(core_->state.zoomStep(false));
}

void PhotoWallWnd::post(int message, intptr_t wParam, intptr_t lParam)
{
    postWindowMessage(this, message, wParam, lParam);
}

void PhotoWallWnd::frameReady(int index) { postWindowMessage(this, UM_FRAME_READY, index); }

// Posts one job per item. The job carries the URL and the shared Core but no pointer to the
// window, and the temp folder is asked for once, on the calling thread. Without a pool or a
// downloader nothing is loaded.
void PhotoWallWnd::schedule(const std::vector<PhotoItemRef>& items)
{
    if (items.empty() || !postJob_ || !downloader_)
        return;
    const std::filesystem::path temp = tempFolder_ ? tempFolder_() : std::filesystem::path();
    for (const PhotoItemRef& item : items)
        postJob_([core = core_, downloader = downloader_, temp, url = item->url] {
            loadJob(core, downloader, temp, url);
        });
}

void PhotoWallWnd::loadJob(const std::shared_ptr<Core>& core, PhotoDownloader* downloader,
                           const std::filesystem::path& tempFolder, const std::string& url)
{
    // A list replaced since: no matching item, or one loaded meanwhile.
    const PhotoItemRef item = core->state.itemToLoad(url);
    if (!item)
        return;
    // No lock is held during the load, so paints and page turns go on. The shared pointer keeps
    // the item alive if the list is replaced meanwhile.
    LoadedPhoto loaded = loadPhoto(url, tempFolder, *downloader);
    if (loaded.picture.isNull())
        return;  // the page stays black
    const int index = core->state.storePicture(item, std::move(loaded.picture), loaded.localPath);
    std::lock_guard<std::mutex> lock(core->receiverLock);
    postWindowMessage(core->receiver, UM_FRAME_READY, index);
}

void PhotoWallWnd::sendState(bool opened)
{
    Json::Value message(Json::objectValue);
    message["action"] = 2;
    message["isOpened"] = opened;
    broadcaster_.broadcast(kPhotosClass, message);
}

void PhotoWallWnd::applyShown()
{
    // Compares the wanted state with the real one, so running it twice is harmless. A window that
    // is already visible is still repainted, because a quick hide and show has reset its view.
    const bool want = shown_.load();
    if (want && !isVisible()) {
        const QRect monitor = screen_.monitorRect();
        setGeometry(monitor);
        // Full screen for the window manager: above its panels, and the
        // keyboard (Esc) comes here.
        setWindowState(windowState() | Qt::WindowFullScreen);
        QWidget::show();
        setSkipTaskbar(this);
        raise();
        activateWindow();
        setFocus();
    } else if (!want && isVisible()) {
        hide();
        // The button release may never reach a hidden window; without this a later show would
        // start in mid-drag.
        dragging_ = false;
        surface_->destroyRenderer();
    }
    if (want)
        surface_->update();
}

bool PhotoWallWnd::event(QEvent* e)
{
    if (WindowMessage::isWindowMessage(e)) {
        const auto* m = static_cast<WindowMessage*>(e);
        if (m->message() == UM_FRAME_READY) {
            // Jobs also post for neighbours loaded ahead. With index 4 current, a message for 5 is
            // consumed without a repaint, and the texture for 5 is made when the page is turned.
            if (m->wParam() == core_->state.currentIndex() && shown_.load())
                surface_->update();
            return true;
        }
        if (m->message() == UM_QUIT) {
            show(false);
            return true;
        }
    }
    return QWidget::event(e);
}

void PhotoWallWnd::resizeEvent(QResizeEvent*)
{
    surface_->setGeometry(rect());
    core_->state.setClientSize(width(), height());
}

void PhotoWallWnd::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        show(false);
        return;
    }
    QWidget::keyPressEvent(e);
}

void PhotoWallWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint p = e->position().toPoint();
    if (hitsRotateButton(p.x(), p.y(), height())) {
        if (core_->state.rotateCurrent())
            surface_->update();
        return;
    }
    // The pan is remembered as it was at the press, since dragTo works out each position from the
    // press point and that pan instead of adding up small moves.
    const PhotoWallState::View view = core_->state.view();
    dragging_ = true;
    pressPoint_ = p;
    panAtPressX_ = view.panX;
    panAtPressY_ = view.panY;
}

void PhotoWallWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    const QPoint p = e->position().toPoint();
    if (core_->state.dragTo(pressPoint_.x(), pressPoint_.y(), p.x(), p.y(), panAtPressX_, panAtPressY_))
        surface_->update();
}

void PhotoWallWnd::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// The textures belong to the renderer, so they must go before or with it. Clearing the key as well
// makes the next draw upload afresh.
void PhotoWallWnd::releaseTextures()
{
    if (pictureTexture_)
        SDL_DestroyTexture(pictureTexture_);
    if (buttonTexture_)
        SDL_DestroyTexture(buttonTexture_);
    pictureTexture_ = buttonTexture_ = nullptr;
    textureItem_.reset();
    textureVersion_ = 0;
}

bool PhotoWallWnd::makePictureTexture(SDL_Renderer* renderer, const PhotoWallState::View& view)
{
    // The weak pointer does not keep a dropped picture in memory, and unlike a raw address it
    // cannot match a new item allocated in the same place. The version catches a rotation or a
    // load within one item.
    if (pictureTexture_ && textureItem_.lock() == view.item && textureVersion_ == view.version)
        return true;
    textureItem_ = view.item;
    textureVersion_ = view.version;
    QImage upload = view.picture;
    textureScale_ = 1.0;
    // A picture beyond the renderer's texture limit is scaled down once, here.
    const int limit = surface_->maxTextureSide();
    const int longest = std::max(upload.width(), upload.height());
    // With a limit of 8192, a 10000x5000 picture is uploaded as 8192x4096 and textureScale_
    // becomes 0.8192. The conversion keeps 32-bit pixels, as the ARGB8888 texture expects,
    // whatever format the scaling returned.
    if (limit > 0 && longest > limit) {
        upload = upload.scaled(upload.size() * (double(limit) / longest), Qt::KeepAspectRatio,
                               Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);
        textureScale_ = double(upload.width()) / view.picture.width();
    }
    // Pictures of one size (a camera's photos) reuse the texture.
    int w = 0, h = 0;
    if (pictureTexture_ && (SDL_QueryTexture(pictureTexture_, nullptr, nullptr, &w, &h) != 0 ||
                            w != upload.width() || h != upload.height())) {
        SDL_DestroyTexture(pictureTexture_);
        pictureTexture_ = nullptr;
    }
    if (!pictureTexture_)
        pictureTexture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            upload.width(), upload.height());
    if (!pictureTexture_) {
        // Forgets the key set above, as no texture stands behind it; the next draw tries again.
        textureItem_.reset();
        logout("PhotoWallWnd: no %dx%d texture: %s", upload.width(), upload.height(), SDL_GetError());
        return false;
    }
    SDL_UpdateTexture(pictureTexture_, nullptr, upload.constBits(), static_cast<int>(upload.bytesPerLine()));
    return true;
}

void PhotoWallWnd::draw(SDL_Renderer* renderer, int width, int height)
{
    // A single copy serves the whole frame, so a page turn or rotation on another thread cannot
    // mix one picture's size with another's pixels.
    const PhotoWallState::View view = core_->state.view();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    bool drawn = false;
    if (view.item && !view.picture.isNull() && makePictureTexture(renderer, view)) {
        drawn = true;
        const PhotoPlacement place = placePhoto(view.picture.width(), view.picture.height(), width, height,
                                                view.zoom, view.panX, view.panY);
        const QRect s = place.source;
        // placePhoto counts in picture pixels, the texture may be smaller: at scale 0.8192 a
        // source x of 1000 becomes 819. The lower bound of 1 keeps a deep zoom from rounding to an
        // empty source.
        const SDL_Rect source{int(s.x() * textureScale_), int(s.y() * textureScale_),
                              std::max(1, int(s.width() * textureScale_)), std::max(1, int(s.height() * textureScale_))};
        const SDL_Rect destination = toSdl(place.destination);
        SDL_RenderCopy(renderer, pictureTexture_, &source, &destination);
    }
    // Made on the first draw and again after releaseTextures. The bitmap is ARGB32 with straight
    // alpha, which is what SDL's blend mode expects.
    if (!buttonTexture_ && !buttonBitmap_.isNull()) {
        buttonTexture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                           buttonBitmap_.width(), buttonBitmap_.height());
        if (buttonTexture_) {
            SDL_SetTextureBlendMode(buttonTexture_, SDL_BLENDMODE_BLEND);
            SDL_UpdateTexture(buttonTexture_, nullptr, buttonBitmap_.constBits(),
                              static_cast<int>(buttonBitmap_.bytesPerLine()));
        }
    }
    if (buttonTexture_) {
        const SDL_Rect button = toSdl(rotateButtonRect(height));
        SDL_RenderCopy(renderer, buttonTexture_, nullptr, &button);
    }
    SDL_RenderPresent(renderer);
    if (presented_)
        presented_(drawn);
}
