/*
 * Hands pictures from the rendering thread to one writer thread through a short queue guarded by a
 * mutex. A single condition variable serves both directions, so every change to the queue or the
 * flags notifies all waiters. Pictures are numbered in the order they were added, and the first
 * failed write ends the writer thread and makes later calls return false.
 */
#include "whiteboard/converters/page_picture_writer.h"

#include "whiteboard/converters/converter_contract.h"

#include <QFile>
#include <QImageWriter>

#include <cstdio>
#include <system_error>

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared.
PagePictureWriter::PagePictureWriter(std::filesystem::path folder)
    : folder_(std::move(folder)), thread_([this] { run(); }) {}

PagePictureWriter::~PagePictureWriter() { finish(); }

bool PagePictureWriter::add(QImage picture)
{
    std::unique_lock lock(mutex_);
    // A failure must also end this wait, because a writer thread that has stopped never makes room
    // in the queue.
    changed_.wait(lock, [this] { return queue_.size() < 2 || failed_; });
    if (failed_ || closing_)
        return false;
    queue_.push_back(std::move(picture));
    changed_.notify_all();
    return true;
}

bool PagePictureWriter::finish()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    // After the first join the thread is no longer joinable, so the destructor can call finish()
    // again after an explicit call.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return !failed_;
}

void PagePictureWriter::run()
{
    for (;;) {
        QImage picture;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            // Closing alone does not end the loop: pictures still queued are written first.
            if (queue_.empty())
                return;
            picture = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        // Encoding runs without the lock, so add() can queue the next picture meanwhile.
        const bool ok = write(picture, nextNumber_++);
        if (!ok) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            queue_.clear();
            changed_.notify_all();
            return;
        }
    }
}

bool PagePictureWriter::write(const QImage& picture, int number) const
{
    char name[32];
    std::snprintf(name, sizeof name, kPagePictureFormat, number);
    const std::filesystem::path final = folder_ / name;
    std::filesystem::path partial = final;
    partial += kPartialSuffix;
    // The file is closed (its buffer flushed) before the rename.
    QFile file(QString::fromStdString(partial.string()));
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QString why = file.errorString();
    if (written) {
        QImageWriter writer(&file, "png");
        written = writer.write(picture);
        why = writer.errorString();
        file.close();
        // Closing flushes buffered data, so a full disk may only show up here, after the PNG
        // writer has reported success.
        written = written && file.error() == QFileDevice::NoError;
    }
    if (!written) {
        std::fprintf(stderr, "Pagrelt: cannot write %s: %s\n", partial.c_str(), why.toLocal8Bit().constData());
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, final, error);
    if (error) {
        std::fprintf(stderr, "Pagrelt: cannot rename %s: %s\n", partial.c_str(), error.message().c_str());
        return false;
    }
    return true;
}
