#pragma once
// The modal wait window in front of the board while a converter or a long
// export runs: its text with a row of dots that grows every 500 ms (1, 2, 3,
// then none again). Only its worker ends it, by posting UM_CLOSE to the
// window object; Esc, Enter and a close request are ignored.
//
// UI thread. The window exists before run() starts its modal loop, so a
// UM_CLOSE that a failing worker posts at once waits in the queue and is not
// lost; one that arrives before run() makes run() return at once.
#include <QDialog>

class QLabel;
class QTimer;

class WaitWnd : public QDialog {
public:
    static constexpr int kResultClosed = 100;
    static constexpr int kDotTimerMs = 500;

    // `text` is shown from the start (no other text first).
    WaitWnd(const QString& text, QWidget* parent);

    // Runs the modal loop until UM_CLOSE; returns kResultClosed.
    int run();
    // What the text line shows now.
    QString shownText() const;

    void reject() override {}

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void tick();

    QString text_;
    int dots_ = 0;
    bool closeReceived_ = false;
    QLabel* label_;   // child, owned through Qt's parent
    QTimer* timer_;   // child, owned through Qt's parent
};
