#pragma once
// The annotation overlay: a full-screen window on top of everything on which
// strokes are drawn with the local mouse, touch, a client's remote pen and
// the mouse over the media player. Clients switch it on and off and set its
// colour and pen width. While the controlling client is the Miracast
// companion ("win_mira") the overlay mirrors local points to the clients as
// "add-point", turns taps into "mouse-event" clicks, and lets its strokes
// fade instead of keeping them.
//
// Translucent (the desktop under a faint veil) when a compositing manager
// runs and the monitor is at most 2048 pixels wide; otherwise an opaque
// window over a snapshot taken at each show.
//
// UI thread only: other threads reach it through the main window's
// UM_BRUSH_COMMAND. Created hidden; owned by the application's components.
#include "hub/components/tool_windows.h"
#include "ui/tools/brush_canvas.h"
#include "ui/tools/tool_links.h"
#include "ui/tools/tool_mode_flags.h"
#include "ui/tools/tool_window.h"

#include <QPoint>
#include <QTimer>

#include <functional>

class QTouchEvent;

// The profile value SET "BRUSH_SIZE" (pixels, default 5).
struct PenSizeSetting {
    std::function<int()> read;
    std::function<void(int)> write;
};

struct BrushLinks {
    Broadcaster* broadcaster = nullptr;    // outlives the window
    ControllerView* controller = nullptr;  // outlives the window
    ToolModeFlags* flags = nullptr;        // outlives the window
    PenSizeSetting penSize;
    ToolScreen screen;
};

class BrushWnd : public LayeredToolWindow, public components::BrushOverlay {
public:
    static constexpr int kMaxTranslucentWidth = 2048;
    static constexpr int kRaiseTimerMs = 2500;       // timer 100
    static constexpr int kFadeTimerMs = 16;          // timer 102
    static constexpr int kTouchModeTimerMs = 200;    // timer 103
    static constexpr int kThrottleMs = 60;           // remote and player points
    static constexpr int kTapDistance = 8;           // pixels, Euclidean
    static constexpr int kTapMessageGapMs = 20;
    // Bounds of what a client's pen (and the player's mouse) fills. A stroke
    // holds at most kMaxStrokePoints points: the point that would pass it
    // keeps the stroke (drawn into the layer) and starts the next one from
    // the last point, so the line goes on unbroken. The kept strokes hold at
    // most kMaxKeptPoints (each stroke counts its points and one more): past
    // it the oldest are dropped from the list down to half of it. They stay
    // drawn on the layer; the list is drawn again only by a rebuild, which
    // comes with clear (and show), and that empties it anyway.
    static constexpr size_t kMaxStrokePoints = 4096;
    static constexpr size_t kMaxKeptPoints = 65536;

    explicit BrushWnd(BrushLinks links);
    ~BrushWnd() override;

    // components::BrushOverlay
    void show(bool show) override;
    bool isShown() const override { return flags_.brushShown.get(); }
    void setColor(int rgb) override;
    void setPenSize(int size) override;
    void clear() override;
    void erasePath(const std::vector<int32_t>& points, int diameter) override;
    void present() override;
    void addPointerPoint(int x, int y, bool released, bool pressed) override;

    // Strokes of the media player's mouse: started with addPointerPoint
    // (pressed), then points appended (the caller presents them at its own
    // pace), then committed. Ignored while hidden.
    bool strokeActive() const { return strokeActive_; }
    void appendPoint(int x, int y);
    void commitStroke(int x, int y);

    // Timer 102: one step of a fading stroke.
    void fadeTick();

    // State, for the host and tests.
    QRgb color() const { return current_.color; }
    int penSize() const { return current_.width; }
    LayerMode layerMode() const { return mode_; }
    const Stroke& currentStroke() const { return current_; }
    const std::vector<Stroke>& keptStrokes() const { return kept_; }
    int fadeAngle() const { return fadeAngle_; }
    bool touchMode() const { return touchMode_; }
    // The frame as the window shows it.
    QImage frame() const { return canvas_.frame(current_); }
    const BrushCanvas& canvas() const { return canvas_; }
    // How many presents ran, and the rectangle the last one repainted.
    int presentCount() const { return presentCount_; }
    QRect lastPresentRect() const { return lastPresentRect_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    // brush_wnd.cpp
    void renderStrokes(bool rebuild);
    void presentRect(const QRect& rect);
    void presentAll();
    void keepCurrentStroke();
    // Appends a client's or the player's point within kMaxStrokePoints.
    void appendBoundedPoint(const QPoint& p);
    void newStroke(const QPoint& p);
    bool miracast() const;
    void onRaiseTimer();
    void throttledPresent();

    // brush_wnd_input.cpp
    void localPress(const QPoint& p);
    void localMove(const QPoint& p);
    void localRelease(const QPoint& p);
    void touchDown(const QPoint& p);
    void touchMove(const QPoint& p);
    void touchUp(const QPoint& p);
    void handleTouch(QTouchEvent* e);
    void sendAddPoint(const QPoint& p, const char* flag);
    void sendTap(const QPoint& p);
    void sendMouseEvent(const QPointF& fraction, int eventNumber);
    QPointF fractionOf(const QPoint& p) const;

    Broadcaster& broadcaster_;
    ControllerView& controller_;
    ToolModeFlags& flags_;
    PenSizeSetting penSize_;
    ToolScreen screen_;

    bool strokeActive_ = false;
    Stroke current_;
    std::vector<Stroke> kept_;
    size_t keptPoints_ = 0;  // the points of kept_, each stroke one more
    int32_t strokeCounter_ = 1;
    BrushCanvas canvas_;
    QRect monitor_;
    QPoint lastPress_;
    int64_t lastPresentMs_ = 0;
    int fadeAngle_ = 0;
    bool touchMode_ = false;
    int touchPrimaryId_ = -1;
    LayerMode mode_ = LayerMode::translucent;
    QRect pendingDirty_;          // layer areas changed since the last present
    size_t presentedPoints_ = 0;  // points of the current stroke already on the screen
    int presentCount_ = 0;
    QRect lastPresentRect_;

    QTimer raiseTimer_;      // 100
    QTimer fadeTimer_;       // 102
    QTimer touchModeTimer_;  // 103
    // Shows a client's last held-back points once the 60 ms have passed,
    // so a pen that stops is not left unseen until its next point.
    QTimer trailingPresent_;
};
