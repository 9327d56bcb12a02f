/*
 * Keeps a child widget's picture in an image and turns Qt's events into calls on virtual hooks.
 * After construction, shows and hides go through setVisible, which stamps the time of a hide so
 * that a later show can be weighed against it. A show, a claimed timer or a resize while visible
 * runs redraw, which paints the image; paintEvent then only copies it, so a Qt repaint does not
 * call paintPane. Mouse input, control timers and posted messages reach the derived pane through
 * its hooks.
 */
#include "whiteboard/panes/pane_wnd.h"

#include "platform/window_message.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <atomic>
#include <chrono>

PaneWnd::PaneWnd(QWidget* board) : QWidget(board)
{
    clock_ = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    // The base call skips the override's time stamp, so the first show is not held back. Hiding
    // explicitly also keeps Qt from showing the pane along with the board.
    QWidget::setVisible(false);
}

PaneWnd::~PaneWnd() = default;

uint64_t PaneWnd::newControlId()
{
    static std::atomic<uint64_t> next{1};
    return next++;
}

QPoint PaneWnd::boardPoint(int x, int y) const
{
    const QWidget* board = parentWidget();
    return board ? board->mapFromGlobal(QPoint(x, y)) : QPoint(x, y);
}

void PaneWnd::popupCentered(bool show, int x, int y)
{
    if (show) {
        const QPoint at = boardPoint(x, y);
        // With a 100 x 60 pane and a board point of (300, 400), the top left lands at (250, 340).
        // The move happens even if setVisible then drops the show.
        move(at.x() - width() / 2, at.y() - height());
    }
    setVisible(show);
}

void PaneWnd::popupAt(bool show, int x, int y)
{
    if (show) {
        const QPoint at = boardPoint(x, y);
        move(at.x(), at.y() - height());
    }
    setVisible(show);
}

void PaneWnd::setVisible(bool show)
{
    if (show) {
        if (isVisibleTo(parentWidget()))
            return;
        if (lastHideTime_) {
            const int64_t since = now() - *lastHideTime_;
            // After a hide at 1000, a show at 1500 is dropped and one at 1501 goes through. A
            // clock that reads earlier than the hide drops the show too.
            if (since < 0 || since <= kReshowDelayMs)
                return;
        }
        QWidget::setVisible(true);
        raise();
        setFocus(Qt::OtherFocusReason);
        redraw();
    } else {
        if (!isVisibleTo(parentWidget()))
            return;
        QWidget::setVisible(false);
        lastHideTime_ = now();
    }
}

void PaneWnd::redraw()
{
    if (picture_.size() != size())
        picture_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    // A pane with no area gives a null image, which a QPainter cannot paint on.
    if (picture_.isNull())
        return;
    picture_.fill(0xFF000000u);
    {
        QPainter painter(&picture_);
        paintPane(painter, rect());
    }
    update();
}

void PaneWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The sizes can differ after a resize without a redraw; black then covers the whole pane, as
    // WA_OpaquePaintEvent demands.
    if (picture_.size() == size())
        painter.drawImage(0, 0, picture_);
    else
        painter.fillRect(rect(), Qt::black);
}

void PaneWnd::resizeEvent(QResizeEvent*)
{
    if (isVisible())
        redraw();
}

void PaneWnd::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    // A menu or tooltip of our own taking the focus for a moment is not the
    // user leaving the pane.
    if (hidesOnFocusLoss_ && e->reason() != Qt::PopupFocusReason)
        setVisible(false);
}

// Enter and Esc end nothing: they never reach the board (which hides on Esc).
void PaneWnd::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        e->accept();
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void PaneWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const QPoint p = e->position().toPoint();
    paneMouseDown(p.x(), p.y());
}

void PaneWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(e);
    const QPoint p = e->position().toPoint();
    // Qt delivers the release to the pressed widget wherever it happens; a
    // pane that does not capture would not have seen it.
    if (!capturesMouse_ && !rect().contains(p))
        cancelPresses();
    else
        paneMouseUp(p.x(), p.y());
}

void PaneWnd::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    paneMouseMove(p.x(), p.y());
}

void PaneWnd::startControlTimer(uint64_t controlId, int periodMs)
{
    // Without this the old Qt timer would keep firing with no entry left to stop it by.
    killControlTimer(controlId);
    timers_[controlId] = startTimer(periodMs);
}

void PaneWnd::killControlTimer(uint64_t controlId)
{
    auto it = timers_.find(controlId);
    if (it == timers_.end())
        return;
    killTimer(it->second);
    timers_.erase(it);
}

void PaneWnd::timerEvent(QTimerEvent* e)
{
    for (const auto& [control, timer] : timers_) {
        if (timer == e->timerId()) {
            const uint64_t id = control;  // the handler may kill the timer
            if (controlTimer(id))
                redraw();
            // The handler may have erased the entry the loop stands on, so the iteration must not
            // go on.
            return;
        }
    }
    QWidget::timerEvent(e);
}

bool PaneWnd::event(QEvent* e)
{
    if (!WindowMessage::isWindowMessage(e))
        return QWidget::event(e);
    const auto* m = static_cast<const WindowMessage*>(e);
    paneMessage(m->message(), m->wParam(), m->lParam());
    return true;
}
