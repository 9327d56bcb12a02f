#pragma once
// The hidden main window: the target of the user messages by which worker
// threads, the server and other programs ask for work on the UI thread. It
// publishes its id in SET "MAINWND" once initialised and clears it when
// destroyed; other programs of the same user reach it through the local
// message channel that the id names. UI thread only.
#include <QWidget>

#include <memory>

class LocalMessageServer;

class CQuorvane3Dlg : public QWidget {
public:
    CQuorvane3Dlg();
    ~CQuorvane3Dlg() override;

    // Opens the local message channel and publishes MAINWND. False when the
    // channel could not be opened.
    bool initDialog();
    // Clears MAINWND and closes the channel.
    void destroyWindow();
    uint32_t windowId() const { return windowId_; }

protected:
    bool event(QEvent* e) override;

private:
    void onQuit();
    void onShowWelcome();

    std::unique_ptr<LocalMessageServer> channel_;
    uint32_t windowId_ = 0;
};
