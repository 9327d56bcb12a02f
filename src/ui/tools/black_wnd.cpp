/*
 * Covers the monitor with a black window on request and broadcasts each change as state 1 or 0.
 * The window is held through a QPointer, which turns null if it is destroyed elsewhere, so the
 * next show makes a new one.
 */
#include "ui/tools/black_wnd.h"

#include "ui/tools/tool_window.h"

#include <QPaintEvent>
#include <QPainter>

BlackWnd::BlackWnd()
{
    makeToolWindow(this);
    // Qt clears nothing beforehand, so paintEvent must fill the whole exposed area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void BlackWnd::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    painter.fillRect(e->rect(), Qt::black);
}

BlackScreenControl::BlackScreenControl(Broadcaster& broadcaster, ToolScreen screen)
    : broadcaster_(broadcaster), screen_(screen.withDefaults())
{
}

BlackScreenControl::~BlackScreenControl() { delete window_.data(); }

void BlackScreenControl::showBlackScreen()
{
    if (!window_)
        window_ = new BlackWnd;
    placeOnMonitor(window_, screen_.monitorRect());
    sendState(1);
}

void BlackScreenControl::hideBlackScreen()
{
    if (!window_)
        return;
    BlackWnd* gone = window_;
    window_ = nullptr;
    gone->hide();
    // Deletion waits for the event loop.
    gone->deleteLater();
    sendState(0);
}

void BlackScreenControl::sendState(int state)
{
    Json::Value message(Json::objectValue);
    message["state"] = state;
    broadcaster_.broadcast("com.vantrel.tq.msg.MsgScreenState", message);
}
