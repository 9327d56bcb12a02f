#pragma once
// The black screen: a topmost black window over the primary monitor that
// hides the display while a client asks for it. At most one window exists:
// made on a show, gone on a hide. UI thread only; the dispatcher reaches it
// through the main window's run-on-UI message.
#include "hub/components/tool_windows.h"
#include "ui/tools/tool_links.h"

#include <QPointer>
#include <QWidget>

class BlackWnd : public QWidget {
public:
    BlackWnd();

protected:
    void paintEvent(QPaintEvent* e) override;
};

class BlackScreenControl final : public components::BlackScreen {
public:
    // `broadcaster` outlives the control.
    BlackScreenControl(Broadcaster& broadcaster, ToolScreen screen);
    ~BlackScreenControl() override;

    // Makes the window when there is none, places it over the monitor on top
    // and sends "MsgScreenState" {"state": 1}, also when it was up already.
    void showBlackScreen() override;
    // Removes the window and sends {"state": 0}; nothing when there is none.
    void hideBlackScreen() override;

    BlackWnd* window() const { return window_; }

private:
    void sendState(int state);

    Broadcaster& broadcaster_;
    ToolScreen screen_;
    QPointer<BlackWnd> window_;
};
