#include "whiteboard/library/insert_waiter.h"

InsertWaiter::InsertWaiter(std::function<bool()> ready, std::function<void(const std::wstring&)> insert)
    : ready_(std::move(ready)), insert_(std::move(insert))
{
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void InsertWaiter::add(std::wstring path)
{
    paths_.push_back(std::move(path));
    if (!timer_.isActive()) {
        readySeen_ = false;
        timer_.start();
    }
}

void InsertWaiter::tick()
{
    if (!ready_()) {
        readySeen_ = false;
        return;
    }
    // One more tick after the board first looks ready: the canvas's first
    // frame settles before the pictures go in.
    if (!readySeen_) {
        readySeen_ = true;
        return;
    }
    timer_.stop();
    std::deque<std::wstring> paths;
    paths.swap(paths_);
    for (const std::wstring& path : paths)
        insert_(path);
}
