#pragma once
// Top-level windows of given processes on the X display, found by the
// client pid that the X-Resource extension reports (windows of LibreOffice's
// slide show carry no _NET_WM_PID). Each call opens its own display
// connection (DISPLAY) and closes it again; any thread. No window manager is
// needed: without one, activation sets the input focus directly.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct X11WindowInfo {
    unsigned long id = 0;  // 0: none
    std::string title;     // _NET_WM_NAME (UTF-8), else WM_NAME
};

// Viewable windows whose title contains one of `titleParts` (all when the
// list is empty) and whose client is one of `pids`, from the top of the
// stacking order downwards. Empty when the display cannot be opened.
std::vector<X11WindowInfo> findClientWindows(const std::vector<pid_t>& pids, const std::vector<std::string>& titleParts);

// Raises the window's top-level ancestor, waits `settleMs`, then makes it
// the active window (_NET_ACTIVE_WINDOW from a pager, or XSetInputFocus
// when no window manager runs). False when the display cannot be opened.
bool raiseAndActivate(unsigned long window, int settleMs);

// Presses and releases each key (X keysym names such as "F5", "3",
// "Return") through XTest, to whichever window has the focus: each held
// 30 ms, 30 ms apart.
bool sendKeys(const std::vector<std::string>& keysymNames);

// A digest of what the window shows now (its pixels as the server holds
// them), for telling whether a program is still drawing into it; 0 when
// the window or the display is gone.
uint64_t windowPictureDigest(unsigned long window);

// The RGB colour of one root-window pixel (0xRRGGBB), -1 on failure. For
// checks of what the screen shows.
long rootPixel(int x, int y);
