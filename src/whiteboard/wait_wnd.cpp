/*
 * Keeps a modal dialog open until UM_CLOSE arrives, while a timer animates the dots behind its
 * text. event() records the message in closeReceived_ and ends the dialog; run(), tick() and
 * closeEvent() read that flag, so a close that comes before or around the start of the loop still
 * takes effect.
 */
#include "whiteboard/wait_wnd.h"

#include "whiteboard/board_messages.h"
#include "platform/window_message.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

WaitWnd::WaitWnd(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), text_(text)
{
    setObjectName("WaitWnd");
    setModal(true);
    setStyleSheet("QDialog { background: #2b2f33; border: 1px solid #55595d; } QLabel { color: white; }");
    label_ = new QLabel(text_, this);
    label_->setObjectName("2001");
    label_->setMinimumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->addWidget(label_);
    timer_ = new QTimer(this);
    timer_->setInterval(kDotTimerMs);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
}

int WaitWnd::run()
{
    if (closeReceived_)
        return kResultClosed;
    return exec();
}

QString WaitWnd::shownText() const { return label_->text(); }

void WaitWnd::tick()
{
    if (++dots_ > 3)
        dots_ = 0;
    // text_ itself stays without dots, so the label is rebuilt from it and dots never pile up.
    label_->setText(text_ + QString(dots_, QLatin1Char('.')));
    // A close delivered while the loop was not yet running is taken here.
    if (closeReceived_ && isVisible())
        done(kResultClosed);
}

bool WaitWnd::event(QEvent* e)
{
    if (WindowMessage::isWindowMessage(e) && static_cast<WindowMessage*>(e)->message() == UM_CLOSE) {
        // Set before done(), because closeEvent() turns requests away while the flag is false.
        closeReceived_ = true;
        done(kResultClosed);
        return true;
    }
    return QDialog::event(e);
}

void WaitWnd::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepted here so that QDialog's own Esc and Enter handling does not see them.
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void WaitWnd::closeEvent(QCloseEvent* e)
{
    if (closeReceived_)
        QDialog::closeEvent(e);
    else
        e->ignore();
}
