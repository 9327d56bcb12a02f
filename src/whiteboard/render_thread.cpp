#include "whiteboard/render_thread.h"

#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared by the caller and the pool's task; the task's copy of the pointer
// keeps it alive until the task is done with it.
struct Handoff {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;  // under mutex
};

}  // namespace

void drawOnPoolThread(const std::function<void()>& work)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread())) {
        work();
        return;
    }
    auto handoff = std::make_shared<Handoff>();
    std::unique_lock<std::mutex> lock(handoff->mutex);
    // A reserved thread starts at once, however busy the pool is. The task
    // takes the mutex, which the caller gives up only inside wait(): all
    // the caller wrote is then visible to it.
    pool->reserveThread();
    pool->startOnReservedThread([handoff, &work] {
        std::lock_guard<std::mutex> taskLock(handoff->mutex);
        work();
        handoff->done = true;
        handoff->doneChanged.notify_one();
    });
    handoff->doneChanged.wait(lock, [&handoff] { return handoff->done; });
}
