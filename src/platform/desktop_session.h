#pragma once
// Prepares the process for the desktop session before the UI toolkit
// starts: X11 calls from any thread (screen grabs open their own
// connections), physical pixels, and the X11 platform of Qt on a desktop or
// its offscreen platform without any display, and a session bus that no
// library autolaunches (session_bus.h). Under Wayland alone it says on
// standard error that input, capture and overlays need an X11 session.
// Main thread, once, before anything opens a display.
void prepareDesktopSession();
