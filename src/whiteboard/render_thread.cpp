#include "whiteboard/render_thread.h"

#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace {

// The entry of every hand-off: the caller holds it while Qt copies the
// task into its queue and gives it up only in its wait, and the task takes
// it before it reads anything of its own closure. So the closure, and all
// the caller wrote before, are ordered before the task for ThreadSanitizer,
// which cannot see Qt's queue. Held only for those two short steps.
std::mutex& entryMutex()
{
    static std::mutex m;
    return m;
}

// One hand-off, on the caller's stack: it returns only after the task has
// set `done` and let go of the mutex, the task's last use of it.
struct Handoff {
    const std::function<void()>* work = nullptr;
    std::condition_variable doneChanged;
    bool done = false;  // under entryMutex()
};

}  // namespace

void drawOnPoolThread(const std::function<void()>& work)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread())) {
        work();
        return;
    }
    Handoff handoff;
    handoff.work = &work;
    std::unique_lock<std::mutex> lock(entryMutex());
    // A reserved thread starts at once, however busy the pool is.
    pool->reserveThread();
    pool->startOnReservedThread([h = &handoff] {
        std::unique_lock<std::mutex> taskLock(entryMutex());
        Handoff& handoff = *h;
        taskLock.unlock();
        (*handoff.work)();
        taskLock.lock();
        handoff.done = true;
        handoff.doneChanged.notify_one();
    });
    handoff.doneChanged.wait(lock, [&handoff] { return handoff.done; });
}
