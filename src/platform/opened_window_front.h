#pragma once
// The windows that the desktop's openers show come over this program's
// windows that are kept above the others (the full-screen board): a new
// managed window of another program that appears within kOpenedWindowWaitMs
// of an opener's start, while a kept-above window of ours is mapped, is put
// into the window manager's above layer and made the active window (the
// EWMH requests a pager sends, which window managers obey). Once no
// kept-above window of ours is mapped any more, the windows lifted so go
// back to the normal layer. Without a window manager nothing needs doing: a
// newly mapped window is on top of the stack.
//
// Threads: expectOpenedWindow from any thread (it is the desktop opener's
// start hook, platform/desktop_opener.h); one watcher thread with its own
// connection to the X display (DISPLAY), started at the first call, lives
// as long as the process and sleeps on the connection between changes of
// the window manager's client list.
constexpr int kOpenedWindowWaitMs = 30000;

// Notes that an opener is about to start: windows that appear from now on,
// for kOpenedWindowWaitMs, are taken as the opened file's. The first call
// waits (at most 2 s) until the watcher has read the windows there are.
void expectOpenedWindow();
