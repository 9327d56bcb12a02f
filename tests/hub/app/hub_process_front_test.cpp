// Windows the people in the room must act on come over the full-screen ones:
// the running program under a real window manager (openbox, on a private X
// server), read through the manager's own stacking list: the settings
// dialog over the second start window, and a file that a phone sends, in
// the desktop's viewer, over the board.
#include "hub_process_fixture.h"
#include "x_window_probe.h"
// After the Qt headers: Xlib defines names that they use.
#include "../../private_x_server.h"
#include "x_screen_probe.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The managed windows from the bottom of the stack to its top, as the
// window manager keeps them (_NET_CLIENT_LIST_STACKING).
std::vector<Window> stackingOrder(Display* x)
{
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST_STACKING", False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        out.assign(ids, ids + items);
    }
    if (data)
        XFree(data);
    return out;
}

// The topmost mapped managed window, 0 when none.
Window topmostMapped(Display* x, XWindowAttributes& found)
{
    const std::vector<Window> order = stackingOrder(x);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (XGetWindowAttributes(x, *it, &found) && found.map_state == IsViewable)
            return *it;
    return 0;
}

class FrontUnderWindowManager : public HubProcessTest {
protected:
    void SetUp() override
    {
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string why;
        if (!server_.start(false, why) || !server_.startWindowManager(why))
            GTEST_SKIP() << why;
        x_ = server_.display();
        XSetErrorHandler(ignoreXErrors);
        screenW_ = DisplayWidth(x_, DefaultScreen(x_));
        screenH_ = DisplayHeight(x_, DefaultScreen(x_));
    }

    // The program's topmost window is not the full-screen one and is the
    // topmost mapped window of all.
    bool programDialogOnTop(XWindowAttributes& top)
    {
        const Window window = topmostMapped(x_, top);
        return window && windowPid(x_, window) == hub_.process()->pid() &&
               !(top.width == screenW_ && top.height == screenH_);
    }

    bool programDialogMapped()
    {
        for (Window w : stackingOrder(x_)) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable && a.width != screenW_ &&
                windowPid(x_, w) == hub_.process()->pid())
                return true;
        }
        return false;
    }

    // The window's title (WM_NAME), empty when it has none.
    std::string title(Window w)
    {
        char* name = nullptr;
        std::string out;
        if (XFetchName(x_, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    }

    bool hasState(Window w, const char* state)
    {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        bool found = false;
        const Atom wanted = XInternAtom(x_, state, False);
        if (XGetWindowProperty(x_, w, XInternAtom(x_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                               &items, &after, &data) == Success && data && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            found = std::find(atoms, atoms + items, wanted) != atoms + items;
        }
        if (data)
            XFree(data);
        return found;
    }

    // A desktop whose handler for PDF files is the stand-in viewer.
    void installViewer()
    {
        const fs::path data = hub_.root() / "data";
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications" / "qv-test-viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" VIEWER_STANDIN " %f\n";
        std::ofstream(data / "applications" / "mimeapps.list")
            << "[Default Applications]\napplication/pdf=qv-test-viewer.desktop\n";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", data.c_str(), 1);
    }

    PrivateXServer server_;
    Display* x_ = nullptr;
    int screenW_ = 0;
    int screenH_ = 0;
};

TEST_F(FrontUnderWindowManager, SettingsOpenOverTheSecondStartWindow)
{
    HubOptions options;
    options.display = server_.name();
    options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";
    startHub(options);
    ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"copydata", "203", "1"}), 0);
    XWindowAttributes top {};
    ASSERT_TRUE(waitUntil([&] {
        const Window w = topmostMapped(x_, top);
        return w && windowPid(x_, w) == hub_.process()->pid() && top.width == screenW_ && top.height == screenH_;
    }, std::chrono::seconds(30))) << "the second start window is not up";

    // Its settings button: 120 x 40, 10 pixels from the right edge, its top
    // 100 pixels above the middle. Pressed until the dialog is up (the
    // window may take a moment to take the pointer).
    EXPECT_TRUE(waitUntil([&] {
        xtestDrag(x_, {{screenW_ - 10 - 60, screenH_ / 2 - 100 + 20}});  // a click
        return waitUntil([&] { return programDialogOnTop(top); }, std::chrono::seconds(2));
    }, std::chrono::seconds(30))) << "the settings dialog is not the topmost window (the program's dialog is "
        << (programDialogMapped() ? "mapped below)" : "not mapped)");
    hub_.kill();
}

// The board is up (full screen, kept above the other windows) when a phone
// sends a PDF: the viewer that the desktop opens it in comes over the board.
TEST_F(FrontUnderWindowManager, AFileFromAPhoneOpensOverTheBoard)
{
    HubOptions options;
    options.display = server_.name();
    options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";
    options.whiteboardLibrary = CRAYVO_LIBRARY;
    std::string why;
    ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
    installViewer();
    ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    ASSERT_TRUE(hub_.waitForLog("whiteboard bound", 0)) << hub_.log();

    auto phone = registered(true, "C");
    Json::Value open(Json::objectValue);
    open["action"] = 1;
    ASSERT_TRUE(phone->send(fullName("MsgDrawingBoard"), open));
    XWindowAttributes top {};
    ASSERT_TRUE(waitUntil([&] {
        const Window w = topmostMapped(x_, top);
        return w && windowPid(x_, w) == hub_.process()->pid() && top.width == screenW_ && top.height == screenH_;
    }, std::chrono::seconds(30))) << "the board is not up";

    const std::string content = "%PDF-1.4\n";
    Json::Value file(Json::objectValue);
    file["fileId"] = 1;
    file["action"] = 1;
    file["fileName"] = "agenda.pdf";
    file["fileSize"] = static_cast<Json::Int64>(content.size());
    ASSERT_TRUE(phone->send(fullName("MsgFile"), file));
    file["action"] = 2;
    ASSERT_TRUE(phone->send(fullName("MsgFile"), file, content.data(), static_cast<int>(content.size())));
    file["action"] = 0;
    ASSERT_TRUE(phone->send(fullName("MsgFile"), file));

    const std::string viewer = "Stand-in viewer: agenda.pdf";
    Window viewerWindow = 0;
    const bool onTop = waitUntil([&] {
        const Window w = topmostMapped(x_, top);
        viewerWindow = w && title(w) == viewer ? w : 0;
        return viewerWindow != 0;
    }, std::chrono::seconds(30));
    const QImage screen = grabRootImage(x_);
    screen.save(QStringLiteral(QV_BINARY_DIR "/tests/file_over_board.png"));
    bool mapped = false;
    for (Window w : stackingOrder(x_)) {
        XWindowAttributes a;
        mapped = mapped || (title(w) == viewer && XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable);
    }
    ASSERT_TRUE(onTop) << "the viewer is " << (mapped ? "mapped below the topmost window" : "not mapped") << "\n"
                       << hub_.log();
    // What the screen shows in the middle of the viewer is its orange, not the board.
    int cx = 0, cy = 0;
    Window child;
    XTranslateCoordinates(x_, viewerWindow, DefaultRootWindow(x_), top.width / 2, top.height / 2, &cx, &cy, &child);
    EXPECT_EQ(screen.pixel(cx, cy) & 0xFFFFFFu, 0xFF8C1Au) << "at " << cx << ", " << cy;

    // Once the board is closed the viewer is an ordinary window again, no
    // longer kept above the others.
    open["action"] = 0;
    ASSERT_TRUE(phone->send(fullName("MsgDrawingBoard"), open));
    EXPECT_TRUE(waitUntil([&] { return !hasState(viewerWindow, "_NET_WM_STATE_ABOVE"); }, std::chrono::seconds(30)))
        << hub_.log();
    hub_.kill();
}

}  // namespace
