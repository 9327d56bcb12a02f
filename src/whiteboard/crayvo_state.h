#pragma once
// The whiteboard library's state: one per process in the library, one per
// test in the tests. The board window reads it and publishes itself in
// context.boardWindow.
//
// Threads: `context` belongs to the UI thread. The exports that other
// threads call (client receive threads of the host) store and read the
// atomics below; `saveFolder` is read and written under its mutex. The
// board reads the atomics on the UI thread when it uses them.
#include "whiteboard/board_context.h"
#include "whiteboard/documents/document_settings.h"
#include "whiteboard/panes/pane_pictures.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class QObject;

struct CrayvoState {
    BoardContext context;
    // The panes' pictures by resource id (UI thread; loaded before the board).
    PanePictures panePictures;
    // The texture pen's six and the stamp pen's ten pictures (UI thread;
    // filled before the board and never changed after: the canvas's pen
    // points into them).
    std::vector<QImage> penTextures;
    std::vector<QImage> penStamps;
    // Receives UM_DRAWING_BOARD and UM_BOARD_FOCUS; null drops them.
    std::atomic<QObject*> owner{nullptr};
    // As setOwner last gave it; the UI thread copies it into
    // context.annotationMode, which the board and the pages read.
    std::atomic<bool> annotationMode{false};
    // Document import (UI thread).
    DocumentSettings documents;
    // The folder the save dialog opens in.
    std::wstring saveFolder;
    mutable std::mutex saveFolderMutex;
    // Used by the share window only.
    std::atomic<int> sharePort{0};
    // Non-zero: the next UM_INSERT_IMAGE replaces the current page's content
    // and flies in; the board clears it then.
    std::atomic<int> animateNextInsert{0};
    // Non-zero: the board is shown above all non-topmost windows; read at
    // each show.
    std::atomic<int> topMost{1};
    // The board window is shown; written by the board's show routine only.
    std::atomic<bool> boardVisible{false};
    // The board exists: set by the library once the board has published
    // itself, cleared before it is destroyed.
    std::atomic<bool> boardExists{false};

    void setSaveFolder(std::wstring folder)
    {
        std::lock_guard lock(saveFolderMutex);
        saveFolder = std::move(folder);
    }
    std::wstring getSaveFolder() const
    {
        std::lock_guard lock(saveFolderMutex);
        return saveFolder;
    }
};
