#pragma once
// Pagrelt's output: page pictures written as PNG files "page-0001.png" on
// into one folder, each under "<name>.part" first and renamed when complete,
// so that a reader never sees half a picture under a page's name.
//
// Threads: add() and finish() on the rendering thread; one writer thread of
// its own encodes and writes, so that the next page renders meanwhile. At
// most two pictures wait for it.
#include <QImage>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

class PagePictureWriter {
public:
    explicit PagePictureWriter(std::filesystem::path folder);
    ~PagePictureWriter();
    PagePictureWriter(const PagePictureWriter&) = delete;
    PagePictureWriter& operator=(const PagePictureWriter&) = delete;

    // Queues the next page's picture; blocks while two wait. False once a
    // write has failed (the picture is dropped).
    bool add(QImage picture);
    // Waits until every queued picture is written or has failed; then the
    // writer thread ends. False when any write failed.
    bool finish();

private:
    void run();
    bool write(const QImage& picture, int number) const;

    const std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QImage> queue_;   // under mutex_
    bool closing_ = false;       // under mutex_
    bool failed_ = false;        // under mutex_
    int nextNumber_ = 1;         // writer thread only
    std::thread thread_;
};
