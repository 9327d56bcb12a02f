#include "platform/system_cursor.h"

#include "platform/linux/cursor_file.h"
#include "platform/logger.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// The names under which toolkits ask the theme for the ordinary arrow.
constexpr const char* kArrowNames[] = {"left_ptr", "default", "arrow", "top_left_arrow"};

std::mutex& cursorMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection to the server named by DISPLAY, or null. A busy server refuses
// a connection now and then, so a few attempts are made.
DisplayPtr openDisplay()
{
    DisplayPtr display;
    for (int attempt = 0; attempt < 3 && !display; ++attempt) {
        if (attempt)
            poll(nullptr, 0, 20);
        display.reset(XOpenDisplay(nullptr));
    }
    return display;
}

// The connection the cursors are made on, opened at first use and kept for
// the life of the process (the process's end closes it). It must outlive its
// cursors: while the client that made the shown cursor is gone, the server
// refuses every client's XFixesGetCursorImage (screen recorders, our capture),
// though it still draws the cursor. Null while no server with XFIXES 2 (cursor
// names) is reached; a later call tries again. Call under cursorMutex().
Display* cursorDisplay()
{
    static Display* kept = nullptr;
    if (kept)
        return kept;
    DisplayPtr display = openDisplay();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (display && XFixesQueryExtension(display.get(), &eventBase, &errorBase) &&
        XFixesQueryVersion(display.get(), &major, &minor) && major >= 2)
        kept = display.release();
    return kept;
}

// The kept connection read the theme and size when it was opened; a fresh
// connection reads what holds now (environment, then the X resources).
void useCurrentTheme(Display* display)
{
    DisplayPtr now = openDisplay();
    if (!now)
        return;
    XcursorSetTheme(display, XcursorGetTheme(now.get()));
    XcursorSetDefaultSize(display, XcursorGetDefaultSize(now.get()));
}

struct ImagesDeleter {
    void operator()(XcursorImages* images) const { XcursorImagesDestroy(images); }
};
using ImagesPtr = std::unique_ptr<XcursorImages, ImagesDeleter>;

// Xcursor wants premultiplied ARGB and step durations in milliseconds. A step
// of 0 jiffies is shown for one jiffy, so that the server never spins on it.
ImagesPtr toXcursorImages(const CursorFile& cursor)
{
    ImagesPtr images(XcursorImagesCreate(int(cursor.steps.size())));
    if (!images)
        return nullptr;
    const bool animated = cursor.steps.size() > 1;
    for (const CursorStep& step : cursor.steps) {
        const CursorFrame& frame = cursor.frames[step.frame];
        XcursorImage* image = XcursorImageCreate(frame.width, frame.height);
        if (!image)
            return nullptr;
        images->images[images->nimage++] = image;
        image->xhot = XcursorDim(frame.hotspotX);
        image->yhot = XcursorDim(frame.hotspotY);
        image->delay = animated ? std::max<uint32_t>(step.jiffies, 1) * 1000 / 60 : 0;
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            uint32_t p = frame.pixels[i], a = p >> 24;
            auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
            image->pixels[i] = a << 24 | scale(p >> 16 & 0xFF) << 16 | scale(p >> 8 & 0xFF) << 8 | scale(p & 0xFF);
        }
    }
    return images;
}

// Points every cursor named `name` at `cursor`, which takes the name too, so
// that a later change by the same name finds it again.
void changeByName(Display* display, Cursor cursor, const char* name)
{
    XFixesSetCursorName(display, cursor, name);
    XFixesChangeCursorByName(display, cursor, name);
}

Cursor themeArrow(Display* display, const char* name)
{
    Cursor cursor = XcursorLibraryLoadCursor(display, name);
    if (!cursor)
        cursor = XcursorLibraryLoadCursor(display, "left_ptr");
    if (!cursor)
        cursor = XCreateFontCursor(display, XC_left_ptr);
    return cursor;
}

// The two calls below run under cursorMutex().
bool applyLocked(const std::string& cursorFile)
{
    Display* display = cursorDisplay();
    if (!display)
        return false;
    std::string why;
    std::optional<CursorFile> cursor = loadCursorFile(cursorFile, cursor_limits::kPreferredSide, &why);
    if (!cursor) {
        logout("cursor file %s not loaded: %s", cursorFile.c_str(), why.c_str());
        return false;
    }
    ImagesPtr images = toXcursorImages(*cursor);
    if (!images)
        return false;
    // One cursor a name: a cursor carries one name, and each replaced arrow
    // must keep its own for the restore.
    Cursor made[std::size(kArrowNames)] = {};
    for (size_t i = 0; i < std::size(kArrowNames); ++i) {
        made[i] = XcursorImagesLoadCursor(display, images.get());
        if (!made[i]) {
            for (size_t j = 0; j < i; ++j)
                XFreeCursor(display, made[j]);
            return false;
        }
    }
    for (size_t i = 0; i < std::size(kArrowNames); ++i) {
        changeByName(display, made[i], kArrowNames[i]);
        XFreeCursor(display, made[i]);  // the changed cursors keep it alive
    }
    XSync(display, False);
    return true;
}

void restoreLocked()
{
    Display* display = cursorDisplay();
    if (!display)
        return;
    useCurrentTheme(display);
    for (const char* name : kArrowNames) {
        Cursor cursor = themeArrow(display, name);
        if (!cursor)
            continue;
        changeByName(display, cursor, name);
        XFreeCursor(display, cursor);
    }
    XSync(display, False);
}

}  // namespace

// Errors are results: callers include the message server's threads.
bool applySystemArrowCursor(const std::string& cursorFile)
{
    try {
        std::lock_guard lock(cursorMutex());
        return applyLocked(cursorFile);
    } catch (const std::exception& e) {
        logout("cursor not changed: %s", e.what());
        return false;
    }
}

void restoreSystemCursors()
{
    try {
        std::lock_guard lock(cursorMutex());
        restoreLocked();
    } catch (const std::exception& e) {
        logout("cursors not restored: %s", e.what());
    }
}
