/*
 * Draws a widget through an SDL renderer that is built on demand and rebuilt when its target
 * changes. A paint either goes to the owner's paint handler, which may ask for the renderer, or
 * makes the renderer and calls the draw handler. In native mode SDL draws into the widget's own
 * window and the paint ends there; otherwise it draws into a memory surface, which QPainter then
 * copies to the widget. Renderer, SDL window, surface and recorded size are made and dropped
 * together.
 */
#include "media/sdl_view.h"

#include "platform/logger.h"

#include <algorithm>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>

#include <SDL.h>

SdlView::SdlView(QWidget* parent, Drawing drawing, const char* who) : QWidget(parent), who_(who)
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
}

SdlView::~SdlView() { destroyRenderer(); }

// Follows native_ at each call: after a fall-back the widget has Qt's engine again, which the
// QPainter in paintEvent needs.
QPaintEngine* SdlView::paintEngine() const { return native_ ? nullptr : QWidget::paintEngine(); }

void SdlView::paintEvent(QPaintEvent*)
{
    // A fall-back to software during this paint takes effect with the next.
    const bool onNativeWindow = native_;
    if (paint_) {
        const Painted painted =
            width() > 0 && height() > 0 ? paint_(native_ ? winId() : 0, width(), height()) : Painted::nothing;
        // A paint that drew nothing leaves the flag alone, so rendererName() still describes the
        // last real drawing.
        if (painted != Painted::nothing)
            drewNatively_ = onNativeWindow && painted == Painted::onItsOwn;
    } else {
        drewNatively_ = false;
        if (makeRenderer() && draw_)
            draw_(renderer_, rendererWidth_, rendererHeight_);
    }
    if (onNativeWindow)
        return;
    QPainter painter(this);
    // Also null when the paint handler drew without asking for the renderer.
    if (!surface_) {
        painter.fillRect(rect(), Qt::black);  // nothing could be drawn
        return;
    }
    // The software surface holds what SDL drew; show it.
    QImage drawn(static_cast<const uchar*>(surface_->pixels), surface_->w, surface_->h, surface_->pitch,
                 QImage::Format_RGB32);
    // The QImage only wraps the surface's pixels, so the surface must stay alive until this call
    // returns.
    painter.drawImage(0, 0, drawn);
}

SDL_Renderer* SdlView::paintRenderer(int* width, int* height)
{
    if (!makeRenderer())
        return nullptr;
    if (width)
        *width = rendererWidth_;
    if (height)
        *height = rendererHeight_;
    return renderer_;
}

const char* SdlView::rendererName() const
{
    if (drewNatively_)
        return "native";
    SDL_RendererInfo info{};
    if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name)
        return "";
    return info.name;
}

int SdlView::maxTextureSide() const
{
    SDL_RendererInfo info{};
    if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0)
        return 0;
    if (info.max_texture_width <= 0 || info.max_texture_height <= 0)
        return 0;  // the software renderer sets no limit
    // The smaller side holds for both directions: limits of 16384 x 8192 give 8192.
    return std::min(info.max_texture_width, info.max_texture_height);
}

bool SdlView::makeRenderer()
{
    const int w = width();
    const int h = height();
    // A new size, or a native window that Qt made anew, needs a new
    // renderer; the textures belong to it and go with it.
    if (renderer_ && (w != rendererWidth_ || h != rendererHeight_ || (native_ && winId() != boundWindow_)))
        destroyRenderer();
    if (renderer_)
        return true;
    // An empty widget is no failure of SDL, so native mode is kept and a later paint tries again.
    if (w < 1 || h < 1)
        return false;
    if (native_) {
        boundWindow_ = winId();
        sdlWindow_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(boundWindow_));
        if (!sdlWindow_) {
            logout("%s: SDL_CreateWindowFrom failed: %s", who_, SDL_GetError());
            fallBackToSoftware();
            return false;
        }
        renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_)
            renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
            logout("%s: no renderer: %s", who_, SDL_GetError());
            destroyRenderer();
            fallBackToSoftware();
            return false;
        }
    } else {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        // A failed surface leaves renderer_ null, so the check below covers both failures.
        if (surface_)
            renderer_ = SDL_CreateSoftwareRenderer(surface_);
        if (!renderer_) {
            logout("%s: no software renderer: %s", who_, SDL_GetError());
            destroyRenderer();
            return false;
        }
    }
    rendererWidth_ = w;
    rendererHeight_ = h;
    return true;
}

// One way: nothing sets native_ again, so the widget stays on the surface for the rest of its
// life.
void SdlView::fallBackToSoftware()
{
    // Without a window SDL can use, Qt paints the software surface instead.
    native_ = false;
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
}

void SdlView::destroyRenderer()
{
    // The owner's textures go first, while their renderer still exists, then the renderer before
    // the window or surface it draws to. The destructor comes through here too, so whatever the
    // handler uses must still be alive then.
    if (renderer_ && release_)
        release_();
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    if (sdlWindow_)
        SDL_DestroyWindow(sdlWindow_);  // a foreign window stays with Qt
    if (surface_)
        SDL_FreeSurface(surface_);
    // Cleared pointers make a second call harmless and let makeRenderer() start afresh.
    renderer_ = nullptr;
    sdlWindow_ = nullptr;
    surface_ = nullptr;
    rendererWidth_ = rendererHeight_ = 0;
    boundWindow_ = 0;
}
