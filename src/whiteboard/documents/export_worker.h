#pragma once
// The export worker of a large board: the UI thread renders the pages (the
// pages are its own) and hands each picture over; this worker thread saves
// it and writes it into the output through the writer, which it owns while
// it runs. After each picture it takes, it calls `pageTaken` (on the worker
// thread; the caller queues the next render to the UI thread from there),
// and when the pages have ended and the output is finished, `done` with the
// writer's result.
#include "whiteboard/documents/export_writers.h"

#include <QImage>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ExportWorker {
public:
    ExportWorker(PageExportWriter& writer, std::function<void()> pageTaken, std::function<void(bool)> done);
    // Joins; the worker finishes the output first if the pages were ended.
    ~ExportWorker();
    ExportWorker(const ExportWorker&) = delete;
    ExportWorker& operator=(const ExportWorker&) = delete;

    // UI thread.
    void addPage(QImage picture, int index);
    void endPages();
    // Waits for the worker's end (after endPages).
    void join();

private:
    void run();

    PageExportWriter& writer_;
    std::function<void()> pageTaken_;
    std::function<void(bool)> done_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<QImage, int>> queue_;  // under mutex_
    bool ended_ = false;                        // under mutex_
    std::thread thread_;
};
