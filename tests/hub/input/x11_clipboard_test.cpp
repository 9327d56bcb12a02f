// MsgInputText on the test X server: the text ends up on the X clipboard,
// exactly, served by our UI thread, and Ctrl+V follows.
#include "hub/input/input_messages.h"
#include "recording_context.h"
#include "hub/input/ui_clipboard.h"

#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <sstream>
#include <thread>
// Xlib last: its macros (None, Bool) clash with the headers above.
#include "x_test_window.h"

namespace {

// Sends clipboard text through the real UI-thread setter instead of the log, so no "clipboard"
// line appears and clipboardWorks has no effect. The setter is only referenced and must outlive
// the context.
class ClipboardContext : public RecordingContext {
public:
    explicit ClipboardContext(UiClipboard& clipboard) : clipboard_(clipboard) {}
    bool setClipboardText(const std::string& utf8) override { return clipboard_.setText(utf8); }

private:
    UiClipboard& clipboard_;
};

// Asks the CLIPBOARD owner for UTF-8 text while the UI thread keeps serving.
std::optional<std::string> readXClipboard(Display* display, Window window)
{
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom property = XInternAtom(display, "QV_TEST_PASTE", False);
    // Only asks: the owner later writes the text into the property on our window and reports it
    // with SelectionNotify.
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    XEvent e;
    // The owner is this process's own Qt application, on this same thread. qWaitFor runs its
    // events between looks; a blocking X wait would keep the owner from ever answering.
    if (!QTest::qWaitFor([&] { return XCheckTypedWindowEvent(display, window, SelectionNotify, &e); }, 3000))
        return std::nullopt;
    // None here means that the owner could not deliver the text as UTF8_STRING.
    if (e.xselection.property == None)
        return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 4 MiB are read; True deletes the property once it
    // has been read to its end.
    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

}  // namespace

TEST(X11Clipboard, InputTextLeavesExactlyTheTextThenSendsCtrlV)
{
    if (!useTestDisplay())
        GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
    // Must come before the QGuiApplication, which picks its platform plugin when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "x11_clipboard_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QObject uiObject;
    UiClipboard clipboard(&uiObject);
    XTestWindow window(100, 120, 400, 300);
    ASSERT_TRUE(window.display());
    auto injector = createX11InputInjector();
    ClipboardContext context(clipboard);
    context.realInjector = injector.get();

    const std::string text = "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80 ok";  // 你好，世界 😀 ok
    Json::Value message(Json::objectValue);
    message["text"] = text;
    std::atomic<bool> done {false};
    std::optional<FieldError> error;
    std::thread receiver([&] {  // as a client's receive thread
        error = handleMsgInputText(message, context);
        done = true;
    });
    // Setting the text needs the UI thread, which is this one. Joining at once would leave the
    // receiver waiting for events that nobody serves.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    receiver.join();
    EXPECT_FALSE(error);

    // An empty optional never equals a string, so a failed read fails here too.
    EXPECT_EQ(readXClipboard(window.display(), window.window()), text);
    EXPECT_EQ(window.events(4), (std::vector<std::string> {"key+ Control_L", "key+ v", "key- v", "key- Control_L"}));
}
