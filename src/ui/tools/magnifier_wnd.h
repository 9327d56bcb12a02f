#pragma once
// The magnifier: an opaque full-screen window showing the desktop as it was
// at the show, enlarged 2.0 to 4.0 times about a centre that the local mouse
// drags (the picture follows the hand) and a client's zoom keys step.
//
// UI thread only, except zoomBy. Created hidden; owned by the application's
// components.
#include "hub/components/tool_windows.h"
#include "ui/tools/tool_links.h"
#include "ui/tools/tool_mode_flags.h"
#include "ui/tools/tool_window.h"

#include <QImage>

class MagniferWnd : public LayeredToolWindow, public components::Magnifier {
public:
    // The factor in tenths: 2.0 to 4.0 without rounding drift.
    static constexpr int kMinTenths = 20;
    static constexpr int kMaxTenths = 40;

    explicit MagniferWnd(ToolWindowLinks links);

    // components::Magnifier
    void show(bool show) override;
    bool isShown() const override { return flags_.magnifierShown.get(); }
    // Any thread: the step is queued to the UI thread, which alone touches
    // the factor and the centre.
    void zoomBy(float delta) override;

    // The step itself (UI thread): tenths += steps, clamped, centre clamped.
    void zoomTenths(int steps);

    // State, for tests.
    int factorTenths() const { return tenths_; }
    QPoint centre() const { return centre_; }
    // The snapshot's part that fills the window.
    QRect sourceRect() const;
    const QImage& snapshot() const { return snapshot_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void clampCentre();
    void sendState(int state);

    Broadcaster& broadcaster_;
    ToolModeFlags& flags_;
    ToolScreen screen_;

    QImage snapshot_;
    int tenths_ = kMinTenths;
    QPoint centre_;
    int64_t shownAtMs_ = 0;
    QPoint pressPoint_;
    QPoint centreAtPress_;
    bool dragging_ = false;
    QRect monitor_;
};
