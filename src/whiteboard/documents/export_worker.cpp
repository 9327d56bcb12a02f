/*
 * Hands page pictures from one thread to a worker through a queue; one mutex guards both the queue
 * and the end flag. The worker empties the queue before it heeds the flag, then finishes the
 * writer and reports the result.
 */
#include "whiteboard/documents/export_worker.h"

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared.
ExportWorker::ExportWorker(PageExportWriter& writer, std::function<void()> pageTaken, std::function<void(bool)> done)
    : writer_(writer), pageTaken_(std::move(pageTaken)), done_(std::move(done)), thread_([this] { run(); }) {}

ExportWorker::~ExportWorker()
{
    endPages();
    join();
}

void ExportWorker::addPage(QImage picture, int index)
{
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(picture), index);
    changed_.notify_all();
}

void ExportWorker::endPages()
{
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void ExportWorker::join()
{
    if (thread_.joinable())
        thread_.join();
}

void ExportWorker::run()
{
    for (;;) {
        std::pair<QImage, int> page;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
            if (queue_.empty())
                break;
            page = std::move(queue_.front());
            queue_.pop_front();
        }
        // The lock is released by now, so addPage() need not wait while a picture is written.
        pageTaken_();
        writer_.addPage(page.first, page.second);
    }
    done_(writer_.finish());
}
