#pragma once
// The base of the board's panes and of its toolbar: an opaque child widget of
// the board, raised over the canvas, that paints its whole picture itself
// into a kept off-screen image (filled black, then paintPane) and shows it.
//
// Visibility rule: a show within 500 ms of the last hide is ignored, so the
// click on the button that opened a pane (which takes the focus from the
// pane and so hides it) does not open it again at once. A pane hides when it
// loses the focus unless it says otherwise (the toolbar).
//
// Fake controls report by posted WindowMessages to their pane (never by a
// direct call: the second-click rule relies on the order), with a control id
// that is never reused; a message for a gone control is dropped. Controls'
// timers run on the pane (startControlTimer).
//
// UI thread only. Points given to popupCentered / popupAt are screen points,
// mapped through the board.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class PaneWnd : public QWidget {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kReshowDelayMs = 500;

    explicit PaneWnd(QWidget* board);
    ~PaneWnd() override;

    // When `show`: left = x - width / 2, bottom = y; then setVisible(show).
    virtual void popupCentered(bool show, int x, int y);
    // When `show`: left = x, bottom = y; then setVisible(show).
    virtual void popupAt(bool show, int x, int y);
    // The visibility rule above; a show focuses and redraws the pane.
    void setVisible(bool show) override;
    // Repaints the whole pane: black, then paintPane.
    void redraw();
    // The pane's last picture (for probes).
    const QImage& picture() const { return picture_; }

    void setClock(Clock clock) { clock_ = std::move(clock); }
    int64_t now() const { return clock_(); }

    // A control's timer on this pane; starting it again replaces it.
    void startControlTimer(uint64_t controlId, int periodMs);
    void killControlTimer(uint64_t controlId);
    bool controlTimerActive(uint64_t controlId) const { return timers_.count(controlId) != 0; }

    // A fresh id for a fake control; ids are never reused in the process.
    static uint64_t newControlId();

protected:
    // Draws the pane's content over the black fill; `area` is the pane's
    // rectangle (only its size is meant).
    virtual void paintPane(QPainter& painter, const QRect& area) = 0;
    // The pane's fake controls: mouse input in pane pixels, posted control
    // messages, control timers (true when a control claimed the timer: the
    // pane redraws then), and a release that the pane does not take.
    virtual void paneMouseDown(int x, int y) { (void)x, (void)y; }
    virtual void paneMouseUp(int x, int y) { (void)x, (void)y; }
    virtual void paneMouseMove(int x, int y) { (void)x, (void)y; }
    virtual void paneMessage(int message, intptr_t wParam, intptr_t lParam) { (void)message, (void)wParam, (void)lParam; }
    virtual bool controlTimer(uint64_t controlId) { (void)controlId; return false; }
    virtual void cancelPresses() {}
    // A pane that captures the mouse takes every release as its own; one
    // that does not cancels its presses on a release outside it.
    void setCapturesMouse(bool on) { capturesMouse_ = on; }
    void setHidesOnFocusLoss(bool on) { hidesOnFocusLoss_ = on; }

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QPoint boardPoint(int x, int y) const;

    QImage picture_;
    Clock clock_;
    // None until the first hide: the first show is never dropped.
    std::optional<int64_t> lastHideTime_;
    bool capturesMouse_ = false;
    bool hidesOnFocusLoss_ = true;
    std::map<uint64_t, int> timers_;  // control id -> Qt timer id
};
