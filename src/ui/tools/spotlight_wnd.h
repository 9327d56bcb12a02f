#pragma once
// The spotlight: the screen darkened except one hole (circle, square or
// horizontal band) that a client's pointer, its zoom keys and the local
// mouse move and resize, optionally showing the desktop twice as large
// inside the hole. Shape, radius and magnify survive a hide.
//
// Translucent (the live desktop shows through the hole) when a compositing
// manager runs; otherwise an opaque window over the snapshot taken at the
// show: darkened outside the hole, as it is inside.
//
// UI thread only: other threads reach it through UM_SPOT_COMMAND. Created
// hidden; owned by the application's components.
#include "hub/components/tool_windows.h"
#include "ui/tools/tool_links.h"
#include "ui/tools/tool_mode_flags.h"
#include "ui/tools/tool_window.h"

#include <QImage>
#include <QPainterPath>
#include <QTimer>

class SpotlightWnd : public LayeredToolWindow, public components::Spotlight {
public:
    enum Shape { circle = 0, square = 1, band = 2 };
    static constexpr int kInitialRadius = 240;
    static constexpr int kRadiusStep = 20;
    static constexpr int kMinRadius = 100;
    static constexpr int kRaiseTimerMs = 2500;  // timer 100
    static constexpr int kOutlineWidth = 16;
    static constexpr QRgb kOpaqueBlack = 0xFF000000;
    static constexpr QRgb kDark = 0xFA000000;
    static constexpr QRgb kVeil = 0x14FFFFFF;
    static constexpr QRgb kOutline = 0xFFFFFF00;

    explicit SpotlightWnd(ToolWindowLinks links);

    // components::Spotlight
    void show(bool show) override;
    bool isShown() const override { return flags_.spotlightShown.get(); }
    void toggleMagnify() override;
    void nextShape() override;
    void resize(bool larger) override;
    void moveBy(int16_t dx, int16_t dy) override;
    void moveTo(int x, int y) override;

    // State, for tests.
    Shape shape() const { return shape_; }
    int radius() const { return radius_; }
    bool magnify() const { return magnify_; }
    QPoint centre() const { return centre_; }
    LayerMode layerMode() const { return mode_; }
    const QImage& layer() const { return layer_; }
    const QImage& snapshot() const { return snapshot_; }
    // The hole as drawn: the centre clamped into the screen by the radius.
    QPainterPath holePath() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void render();
    void drawMagnified(QPainter& painter, const QPainterPath& hole) const;
    QPoint drawingCentre() const;
    void sendState(int state);

    Broadcaster& broadcaster_;
    ToolModeFlags& flags_;
    ToolScreen screen_;

    Shape shape_ = circle;
    int radius_ = kInitialRadius;
    QImage layer_;
    QImage snapshot_;
    bool dragging_ = false;
    QPoint pressPoint_;
    QPoint centre_;
    bool magnify_ = false;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    int64_t moveCounter_ = 0;
    QRect monitor_;
    LayerMode mode_ = LayerMode::translucent;
    QTimer raiseTimer_;  // 100
};
