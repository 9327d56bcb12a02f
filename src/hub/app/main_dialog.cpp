#include "main_dialog.h"

#include "local_message_channel.h"
#include "logger.h"
#include "profile.h"
#include "window_message.h"

#include <QApplication>

#include <unistd.h>

CQuorvane3Dlg::CQuorvane3Dlg()
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    resize(0, 0);
}

CQuorvane3Dlg::~CQuorvane3Dlg() { destroyWindow(); }

bool CQuorvane3Dlg::initDialog()
{
    // Messages that other programs may post; everything else is refused.
    channel_ = std::make_unique<LocalMessageServer>(
        std::set<int>{UM_QUIT, UM_SHOW_WELCOME},
        [this](const LocalMessage& m) {
            postWindowMessage(this, m.message, static_cast<intptr_t>(m.wParam), static_cast<intptr_t>(m.lParam),
                              m.data);
        });
    windowId_ = static_cast<uint32_t>(getpid());
    if (!channel_->start(windowId_)) {
        logout("main window: local message channel failed");
        windowId_ = 0;
        return false;
    }
    profile::setInt("SET", "MAINWND", static_cast<int>(windowId_));
    return true;
}

void CQuorvane3Dlg::destroyWindow()
{
    if (!channel_)
        return;
    profile::setInt("SET", "MAINWND", 0);
    channel_->stop();
    channel_.reset();
    windowId_ = 0;
}

bool CQuorvane3Dlg::event(QEvent* e)
{
    if (!WindowMessage::isWindowMessage(e))
        return QWidget::event(e);
    auto* m = static_cast<WindowMessage*>(e);
    switch (m->message()) {
    case UM_QUIT:
        onQuit();
        return true;
    case UM_SHOW_WELCOME:
        onShowWelcome();
        return true;
    default:
        logout("main window: message %d not handled", m->message());
        return true;
    }
}

void CQuorvane3Dlg::onQuit() { QApplication::exit(0); }

void CQuorvane3Dlg::onShowWelcome() { logout("show welcome: the start window is not part of this build"); }
