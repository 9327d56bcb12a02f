#pragma once
// SdlView: a widget drawn through an SDL renderer. On X11 it is a native
// child window that Qt never paints (no paint engine, painted on screen) and
// the renderer is bound to it, the first driver with hardware acceleration,
// else the software one. Where there is no native window (Qt's offscreen
// platform) the same drawing runs through SDL's software renderer on a
// surface that Qt then paints. A native binding that fails falls back to the
// software surface from the next paint on.
//
// Threads: UI thread only, like every SDL call of its users. The owner draws
// in its draw handler, which the paint calls with the renderer and its size,
// or, to choose its own way of drawing, in a paint handler, which takes the
// renderer only when it draws through it; textures the owner made with the
// renderer are dropped in the release handler whenever the renderer goes (a
// new size, a new native window, destroyRenderer, the destructor). Mouse
// events are left to the parent.
#include <QWidget>

#include <functional>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;

class SdlView : public QWidget {
public:
    enum class Drawing { automatic, nativeWindow, softwareSurface };
    // Draws a frame: clear, copy, present. `width` and `height` are the
    // renderer's output size in pixels.
    using DrawHandler = std::function<void(SDL_Renderer* renderer, int width, int height)>;
    // Destroys every texture made with the renderer that is about to go.
    using ReleaseHandler = std::function<void()>;
    // What a paint handler did.
    enum class Painted {
        nothing,         // nothing was drawn
        onItsOwn,        // drawn straight onto the native window
        throughRenderer, // drawn through paintRenderer()
    };
    // Paints a frame by the owner's own means, in place of the draw
    // handler: `window` is the native window's X id (0 on the software
    // surface), its size in pixels. The handler draws straight onto the
    // window or through paintRenderer() and says which it did.
    using PaintHandler = std::function<Painted(WId window, int width, int height)>;

    // `drawing` automatic: a native window on the xcb platform, the software
    // surface elsewhere. `who` names the user in log lines.
    explicit SdlView(QWidget* parent, Drawing drawing, const char* who);
    ~SdlView() override;

    void setDrawHandler(DrawHandler handler) { draw_ = std::move(handler); }
    void setReleaseHandler(ReleaseHandler handler) { release_ = std::move(handler); }
    void setPaintHandler(PaintHandler handler) { paint_ = std::move(handler); }
    // Inside the paint handler: the renderer, made when missing, and its
    // output size; null when none can be made.
    SDL_Renderer* paintRenderer(int* width, int* height);

    // Releases the textures, the renderer, the SDL window and the surface;
    // the next paint makes them anew.
    void destroyRenderer();

    // True while the renderer is bound to the control's own native window.
    bool drawsOnNativeWindow() const { return native_; }
    // The SDL render driver in use ("software", "opengl"...), "native" when
    // the last paint on the native window drew without the renderer; ""
    // before the first paint.
    const char* rendererName() const;
    // The renderer's largest texture side; 0 when unknown or no renderer.
    int maxTextureSide() const;

    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool makeRenderer();
    void fallBackToSoftware();

    const char* who_;
    bool native_ = false;
    DrawHandler draw_;
    ReleaseHandler release_;
    PaintHandler paint_;
    bool drewNatively_ = false; // the last paint drew on the native window without the renderer
    SDL_Window* sdlWindow_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // software drawing target
    int rendererWidth_ = 0;
    int rendererHeight_ = 0;
    WId boundWindow_ = 0;  // the native window the SDL window was made from
};
