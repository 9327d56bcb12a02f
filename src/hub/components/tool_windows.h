#pragma once
// The classroom tool windows the main dialog drives: annotation overlay,
// spotlight, magnifier, photo wall, black screen and camera window.
//
// Threads: every method runs on the UI thread unless its comment names
// another. The shown flags (`isShown`) are the tool-mode flags: written on
// the UI thread when the window shows or hides, read from any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace components {

// The annotation overlay (BrushWnd).
class BrushOverlay {
public:
    virtual ~BrushOverlay() = default;
    virtual void show(bool show) = 0;
    virtual bool isShown() const = 0;  // any thread
    virtual void setColor(int rgb) = 0;
    virtual void setPenSize(int size) = 0;
    virtual void clear() = 0;
    // `points` are x, y pairs in screen pixels; `diameter` in pixels.
    virtual void erasePath(const std::vector<int32_t>& points, int diameter) = 0;
    virtual void present() = 0;
    // The remote pen's point; ignored while hidden.
    virtual void addPointerPoint(int x, int y, bool released, bool pressed) = 0;
};

// The spotlight (SpotlightWnd).
class Spotlight {
public:
    virtual ~Spotlight() = default;
    virtual void show(bool show) = 0;
    virtual bool isShown() const = 0;  // any thread
    virtual void toggleMagnify() = 0;
    virtual void nextShape() = 0;
    virtual void resize(bool larger) = 0;
    virtual void moveBy(int16_t dx, int16_t dy) = 0;
    // The centre to a screen point (a client's absolute pointer move).
    virtual void moveTo(int x, int y) = 0;
};

// The magnifier (MagniferWnd).
class Magnifier {
public:
    virtual ~Magnifier() = default;
    virtual void show(bool show) = 0;
    virtual bool isShown() const = 0;  // any thread
    // Client receive thread, only while shown: a zoom step (+0.1, -0.1).
    virtual void zoomBy(float delta) = 0;
};

// The photo wall (PhotoWallWnd). Called from client receive threads as
// well as the UI thread: every method queues its window work itself.
class PhotoWall {
public:
    virtual ~PhotoWall() = default;
    virtual void setPhotos(const std::vector<std::u16string>& urls, int index) = 0;  // any thread
    virtual void show(bool show) = 0;                                               // any thread
    virtual bool isShown() const = 0;                                               // any thread
    virtual void turnPage(bool next) = 0;                                           // any thread
    virtual void zoomIn() = 0;                                                      // any thread
    virtual void zoomOut() = 0;                                                     // any thread
    // Any thread: a window message for the photo wall's own window (the
    // close key posts UM_QUIT, which hides it).
    virtual void post(int message, intptr_t wParam, intptr_t lParam) = 0;
};

// The black screen (BlackWnd).
class BlackScreen {
public:
    virtual ~BlackScreen() = default;
    virtual void showBlackScreen() = 0;
    virtual void hideBlackScreen() = 0;
};

// The camera window (CameraDlg).
class Camera {
public:
    virtual ~Camera() = default;
    // The next capture device; false when there is none.
    virtual bool nextCamera() = 0;
    // false: stops the capture (waits for its thread) and hides the window.
    virtual void showCamera(bool show) = 0;
};

}  // namespace components
