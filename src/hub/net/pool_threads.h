#pragma once
// The threads of a pool whose idle threads may exit on their own (the
// message server's ThreadReserve and ReceivePool): an exiting thread joins
// the ones that exited before it and lists itself, and a later exit or
// joinExited() joins it. A thread that returned keeps its stack mapped (8
// MiB of address space, its top pages resident) until it is joined, so at
// most one returned thread of a pool is left unjoined, however many exited
// since its last task, even when no task comes again.
//
// Threads: not locked itself; every call under the owning pool's lock.
#include <thread>
#include <utility>
#include <vector>

class PoolThreads {
public:
    template <typename Body>
    void start(Body body)
    {
        threads_.emplace_back(std::move(body));
    }
    // Called by a pool thread about to return.
    void exiting()
    {
        joinExited();
        exited_.push_back(std::this_thread::get_id());
    }
    // Joins the threads that listed themselves: they only have to return,
    // so the join is short.
    void joinExited();
    // Every thread, for the owner to join outside its lock (stop).
    std::vector<std::thread> takeAll()
    {
        exited_.clear();
        return std::exchange(threads_, {});
    }

private:
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> exited_;  // returned or returning, to be joined
};
