#pragma once
// The floating toolbar of a desktop capture: a top-level, frameless tool
// window that stays on top at the bottom middle of the primary screen, with
// three buttons (whole screen, region, cancel). It runs modally (exec) and
// ends with QDialog::Accepted once the capture file holds a new picture,
// else with QDialog::Rejected. Unlike the board's panes it keeps showing when
// it loses the focus; Enter, Esc and a window-manager close do nothing.
//
// Without a compositing manager the window is opaque: the rounded corners
// are cut off by a window mask (which also keeps them out of input).
//
// UI thread only; made for one capture and destroyed after it.
#include "whiteboard/capture/capture_services.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"

#include <array>

class QEventLoop;

class CaptureToolbarWnd : public PaneWnd {
public:
    static constexpr int kWidth = 136;
    static constexpr int kHeight = 48;
    static constexpr int kSeparatorX = 88;
    enum Button : int { WHOLE_SCREEN, REGION, CANCEL, BUTTON_COUNT };

    // `pictures` holds 2118, 2117 and 2116 (a missing one leaves its button
    // blank). Placed on the primary screen at once.
    CaptureToolbarWnd(const PanePictures& pictures, CaptureServices services);
    ~CaptureToolbarWnd() override;

    // Shows the toolbar and returns when a capture or the cancel button ended it.
    int exec();

    const FakeButton& button(Button b) const { return buttons_[size_t(b)]; }

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void captureWholeScreen();
    void captureRegion();
    // Hides the toolbar, lets the window system catch up and waits
    // services.settleMs with the event loop running.
    void hideAndSettle();
    void done(int result);

    CaptureServices services_;
    std::array<FakeButton, BUTTON_COUNT> buttons_;
    QEventLoop* loop_ = nullptr;  // the running exec's loop
    int result_ = 0;
};
