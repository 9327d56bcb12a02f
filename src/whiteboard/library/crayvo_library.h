#pragma once
// The whiteboard library's one process-wide object behind the C exports: the
// library state, the board window and the insert waiter. Created on the
// first export call and never destroyed (the library is never unloaded).
//
// Threads: the "any thread" methods read atomics and post; everything else
// runs on the host's UI thread (the thread of the QApplication), where
// runOnUiThread queues work from other threads. Requests for the board are
// posted to the library's port object, which lives until the process ends
// and hands them to the board while it exists: a late call never reaches a
// destroyed window.
//
// End: when the owner is destroyed or the application is about to quit, the
// board, its timers and the waiter are destroyed on the UI thread; from then
// on the exports do nothing and return 0.
#include "whiteboard/board_pictures.h"
#include "whiteboard/crayvo_state.h"

#include <QImage>

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class CrayvoMainWnd;
class CrayvoPort;
class InsertWaiter;
class QEvent;
class QObject;

class CrayvoLibrary {
public:
    // Longest picture path insertImage takes, in characters; a longer path
    // is refused (a cut path could name another file).
    static constexpr size_t kMaxInsertPathLength = 511;

    static CrayvoLibrary& instance();

    CrayvoState& state() { return state_; }

    // Any thread.
    bool ended() const { return ended_.load(); }
    bool boardExists() const { return !ended_.load() && state_.boardExists.load(); }
    bool boardOpened() const { return boardExists() && state_.boardVisible.load(); }
    // Posts a board message to the port; dropped unless the board exists.
    bool postToBoard(int message, intptr_t wParam, std::any payload = {});
    // Runs `work` on the UI thread: now when called there, else queued. Dropped
    // (false) without a Qt application.
    bool runOnUiThread(std::function<void()> work);
    // Stores the owner values; the UI thread takes over the annotation flag
    // and starts watching the owner's end.
    void setOwner(QObject* owner, bool annotation, std::wstring saveFolder, int sharePort);

    // UI thread.
    void open();
    void insertImage(std::wstring path);
    void newPage(const QImage* picture);
    // The port's entry for a posted board message.
    void deliver(QEvent* message);
    // Destroys the waiter and the board; the library stays ended.
    void end();

    CrayvoMainWnd* board() const { return board_.get(); }
    const BoardPictures& pictures() const { return pictures_; }

private:
    CrayvoLibrary();
    bool onUiThread() const;
    void ensurePort();
    void createBoard();
    void loadLanguageOnce();
    void applyOwner();

    CrayvoState state_;
    std::atomic<bool> ended_{false};
    std::atomic<CrayvoPort*> port_{nullptr};

    // UI thread only.
    std::unique_ptr<CrayvoMainWnd> board_;
    std::unique_ptr<InsertWaiter> waiter_;
    BoardPictures pictures_;
    bool resourcesLoaded_ = false;
    QObject* watchedOwner_ = nullptr;
};

// The folder holding the library file: the program folder, where language/
// and images/ lie beside it.
std::filesystem::path crayvoLibraryFolder();
