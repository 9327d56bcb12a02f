/*
 * Lets the user pick a rectangle on a frozen picture of the screen and saves that part. A press
 * records the selection and what was hit, moves derive the new selection from that record, and a
 * double click inside it saves and accepts the dialog. Painting follows the tracker's current
 * rectangle, so the handlers that change it call update. Esc rejects, while a failed save leaves
 * the window open.
 */
#include "whiteboard/capture/capture_wnd.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/capture/capture_file.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

CaptureWnd::CaptureWnd(QImage frozen, QPoint screenOrigin, std::filesystem::path saveTo)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint), frozen_(std::move(frozen)), saveTo_(std::move(saveTo))
{
    setObjectName("CaptureWnd");
    // Qt then clears nothing before a paint, so paintEvent has to cover the whole window itself;
    // the frozen picture does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setGeometry(QRect(screenOrigin, frozen_.size()));
    const int w = frozen_.width(), h = frozen_.height();
    // The middle half of the picture in each direction: 1920 x 1080 starts with a 960 x 540
    // selection at (480, 270).
    tracker_.setRect(QRectF(w / 4, h / 4, w / 2, h / 2));
}

int CaptureWnd::run()
{
    if (frozen_.isNull())
        return Rejected;
    show();
    raise();
    activateWindow();
    return exec();
}

void CaptureWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, frozen_);
    QPainterPath veil;
    veil.addRect(rect());
    if (tracker_.hasSelection()) {
        QPainterPath selection;
        selection.addRect(tracker_.rect());
        // With the selection cut out of the half-transparent black, that part of the picture keeps
        // its full brightness.
        veil = veil.subtracted(selection);
    }
    painter.fillPath(veil, QColor::fromRgba(0x80000000u));
    tracker_.draw(painter);
}

void CaptureWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QDialog::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    pressPoint_ = e->position();
    selectionAtPress_ = tracker_.rect();
    hitAtPress_ = tracker_.hitTest(pressPoint_);
    dragging_ = true;
    update();
}

void CaptureWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_) {
        followCursor(tracker_.hitTest(e->position()));
        return;
    }
    // Computed from the state at the press rather than from the previous move, so rounding cannot
    // build up over a long drag.
    tracker_.setRect(dragSelection(hitAtPress_, selectionAtPress_, pressPoint_, e->position(), QSizeF(size())));
    update();
}

void CaptureWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QDialog::mouseReleaseEvent(e);
    dragging_ = false;
    update();
}

// Qt sends an ordinary press and release before this event, so a drag has already begun and ended.
// Not calling the base class matters, as its default would treat the double click as another
// press.
void CaptureWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    switch (tracker_.hitTest(e->position())) {
    case MyTracker::INSIDE:
        saveSelection();
        break;
    case MyTracker::NONE:
        tracker_.setRect(QRectF(rect()));
        // The pointer now lies inside the selection without having moved, so no move event would
        // update its shape.
        followCursor(MyTracker::INSIDE);
        update();
        break;
    default:  // a handle
        break;
    }
}

void CaptureWnd::saveSelection()
{
    // The casts drop fractions: x = 10.7 and width = 99.9 crop from column 10 over 99 columns.
    const QRect crop(int(tracker_.x), int(tracker_.y), int(tracker_.width), int(tracker_.height));
    if (saveCapturePicture(frozen_.copy(crop), saveTo_)) {
        accept();
        return;
    }
    // The user may try again, or leave with Esc.
    dragging_ = false;
    QMessageBox box(QMessageBox::NoIcon, QString(),
                    QString::fromStdWString(translateText(L"保存文件失败", "CaptureWnd")), QMessageBox::Ok, this);
    box.exec();
}

// Hit codes are laid out like a numeric keypad: 1 and 9 are opposite corners on the rising
// diagonal, 3 and 7 on the falling one, so each pair shares a shape.
void CaptureWnd::followCursor(int hit)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (hit) {
    case 1: case 9: shape = Qt::SizeBDiagCursor; break;
    case 2: case 8: shape = Qt::SizeVerCursor; break;
    case 3: case 7: shape = Qt::SizeFDiagCursor; break;
    case 4: case 6: shape = Qt::SizeHorCursor; break;
    case 5: shape = Qt::SizeAllCursor; break;
    default: break;
    }
    if (cursor().shape() != shape)
        setCursor(shape);
}

void CaptureWnd::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        reject();
        break;
    // Enter is swallowed here, since QDialog would otherwise use it to press a default button.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        break;
    default:
        QDialog::keyPressEvent(e);
        return;
    }
    e->accept();
}
