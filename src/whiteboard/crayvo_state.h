#pragma once
// The whiteboard library's state: one per process in the library, one per
// test in the tests. The board window reads it and publishes itself in
// context.boardWindow.
//
// Threads: `context` and `saveFolder` belong to the UI thread. The exports
// that client-receive threads call store owner, animateNextInsert and topMost
// and read boardVisible, so those are atomics; the board reads them on the UI
// thread when it uses them.
#include "whiteboard/board_context.h"

#include <atomic>
#include <string>

class QObject;

struct CrayvoState {
    BoardContext context;
    // Receives UM_DRAWING_BOARD and UM_BOARD_FOCUS; null drops them.
    std::atomic<QObject*> owner{nullptr};
    // The folder the save dialog opens in.
    std::wstring saveFolder;
    int sharePort = 0;
    // Non-zero: the next UM_INSERT_IMAGE replaces the current page's content
    // and flies in; the board clears it then.
    std::atomic<int> animateNextInsert{0};
    // Non-zero: the board is shown above all non-topmost windows; read at
    // each show.
    std::atomic<int> topMost{1};
    // The board window is shown; written by the board's show routine only.
    std::atomic<bool> boardVisible{false};
};
