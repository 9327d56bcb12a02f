#pragma once
// The desktop's arrow pointer. On X11 every window whose cursor is one of the
// named arrow cursors ("left_ptr", "default", "arrow", "top_left_arrow" of the
// cursor theme) follows these calls; windows with other cursors, and
// Wayland-native programs, do not. A replaced arrow stays replaced after the
// program ends until something restores it.
// Any thread may call these; a lock serialises them. They work on a connection
// of their own to the X server named by DISPLAY, opened at the first call that
// reaches a server and kept for the life of the process (the cursors made on
// it stay fully usable only while it lives). Without an X server (or without
// its XFIXES extension) they change nothing.
#include <string>

// Makes the pointer in `cursorFile` (a .cur or .ani file, decided by its
// content) the arrow cursor. False, with nothing changed, when the file does
// not load or no X server is reached.
bool applySystemArrowCursor(const std::string& cursorFile);

// Gives the arrow names back their cursors from the current cursor theme, or
// the core cursor font's arrow where the theme has none.
void restoreSystemCursors();
