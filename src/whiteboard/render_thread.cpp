#include "whiteboard/render_thread.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

void renderOnPoolThread(const std::function<void()>& work)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread())) {
        work();
        return;
    }
    // A reserved thread starts at once, however busy the pool is.
    QSemaphore done;
    pool->reserveThread();
    pool->startOnReservedThread([&work, &done] {
        work();
        done.release();
    });
    done.acquire();
}
