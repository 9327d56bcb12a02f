#pragma once
// The insert waiter: picture paths that wait for the board to be visible
// with a painted canvas. A 10 ms timer on the UI thread asks `ready`; once
// it held on one tick, the next tick hands every waiting path, in order, to
// `insert`. There is no time limit: a board hidden again keeps the paths
// for its next show. UI thread only; destroying the waiter drops the paths.
#include <QTimer>

#include <deque>
#include <functional>
#include <string>

class InsertWaiter {
public:
    static constexpr int kTickMs = 10;

    InsertWaiter(std::function<bool()> ready, std::function<void(const std::wstring&)> insert);

    void add(std::wstring path);
    bool pending() const { return !paths_.empty(); }

private:
    void tick();

    std::function<bool()> ready_;
    std::function<void(const std::wstring&)> insert_;
    std::deque<std::wstring> paths_;
    QTimer timer_;
    bool readySeen_ = false;
};
