#pragma once
// Window-manager hints that Qt's window flags do not carry. UI thread.
class QWidget;

// Asks the window manager to keep the top-level `window` out of the task bar
// and the pager (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER on X11). Call it
// before the window is first shown. Nothing happens off X11 (for instance
// on the offscreen platform of the tests).
void setSkipTaskbar(QWidget* window);
