#pragma once
// The start window and the settings dialog.
#include <cstdint>

namespace components {

// The start window (WelcomeWnd): how to connect. UI thread.
class StartWindow {
public:
    virtual ~StartWindow() = default;
    // true: show, focus and bring to the front; false: hide when visible.
    virtual void showWelcome(bool show) = 0;
    // The connected client's IPv4 address (network order), 0 for none.
    virtual void setClientAddress(uint32_t address) = 0;
    // The message server started, stopped or took another address: the
    // window shows the connect code of the address it is bound to now, or
    // the no-network view.
    virtual void serverStateChanged() = 0;
};

// The settings dialog (SetWnd), run modally from the main dialog.
class SettingsDialog {
public:
    virtual ~SettingsDialog() = default;
    // UI thread. Runs the dialog, or brings the open one forward.
    virtual void open() = 0;
    // Any thread: asks an open dialog to close (it closes on the UI thread);
    // nothing when none is open.
    virtual void closeIfOpen() = 0;
    // UI thread. The message server started, stopped or took another
    // address: an open dialog's pages show what it is now.
    virtual void serverStateChanged() = 0;
};

}  // namespace components
