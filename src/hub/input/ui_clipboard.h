#pragma once
// Sets the clipboard from any thread: the text is handed to the UI thread,
// which puts it on QClipboard (UTF-8 in, Unicode on the clipboard), and the
// calling thread waits until that is done. The wait is bounded and close()
// ends it at once, so a receive thread never holds up shutdown.
//
// Ownership: the main dialog creates it with itself as `uiObject` and
// destroys it after close() and after every thread that calls setText has
// ended. Work already queued when `uiObject` is destroyed is dropped and its
// caller gets false.
#include <QObject>

#include <chrono>
#include <memory>
#include <string>

class UiClipboard {
public:
    explicit UiClipboard(QObject* uiObject, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~UiClipboard();
    UiClipboard(const UiClipboard&) = delete;
    UiClipboard& operator=(const UiClipboard&) = delete;

    // True once the clipboard holds `utf8`. Any thread; on the UI thread it
    // sets the clipboard directly. False after close(), on time-out, or
    // without a GUI application.
    bool setText(const std::string& utf8);
    // Any thread: waiting and later calls return false.
    void close();

    struct Shared;  // the state that queued work shares with waiting callers

private:
    QObject* uiObject_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<Shared> shared_;
};
