#pragma once
// The region window of a desktop capture: a modal window over the primary
// screen that shows a frozen picture of it under a half-black veil, except
// inside the selection (MyTracker), which the user drags and resizes. A
// double click inside the selection saves that part of the picture to the
// capture file and ends with Accepted; Esc or a close ends with Rejected.
//
// UI thread only; made for one capture and destroyed after it.
#include "whiteboard/capture/my_tracker.h"

#include <QDialog>
#include <QImage>

#include <filesystem>

class CaptureWnd : public QDialog {
public:
    // `frozen` is the picture of the primary screen, whose top-left lies at
    // `screenOrigin`; the window covers that screen (the picture's size) and
    // the selection starts at its middle quarter. `saveTo` is the capture
    // file.
    CaptureWnd(QImage frozen, QPoint screenOrigin, std::filesystem::path saveTo);

    // exec(), or Rejected at once when there is no frozen picture.
    int run();

    const MyTracker& tracker() const { return tracker_; }
    const QImage& frozen() const { return frozen_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void followCursor(int hit);
    void saveSelection();

    QImage frozen_;
    std::filesystem::path saveTo_;
    MyTracker tracker_;
    bool dragging_ = false;
    QPointF pressPoint_;
    QRectF selectionAtPress_;
    int hitAtPress_ = MyTracker::NONE;
};
