#pragma once
// The bytes that every connection together may hold in frame storage beyond
// its standing part, in total and per peer address. A connection takes room
// before its buffer grows, in steps that follow the bytes that arrived, and
// gives it back when the storage shrinks; one whose growth does not fit
// waits, and its socket is not read meanwhile, so TCP holds the sender back.
// Nobody is closed for sending a large frame.
//
// Waiting growths are served in arrival order, except that one held back
// only by its own address's share does not hold up the others. When every
// byte held against a limit is held by connections that wait themselves
// (none of them can finish its frame and give back), the waiter that holds
// the most goes past the limit: it is the nearest to done, and gives its
// room back once done. So every frame gets through in the end, and a limit
// is passed by at most one frame's growth at a time.
//
// Any thread; the receive threads take and give back, MessageServer wakes
// waiters that are to end.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

class FrameBudget {
public:
    FrameBudget(size_t totalBytes, size_t perAddressBytes) : total_(totalBytes), perAddress_(perAddressBytes) {}

    // Waits until `bytes` more fit for `address` (network order), then holds
    // them. `heldBytes` is what the caller holds already (see the rule
    // above). False, holding nothing more, once `cancel` is raised (see
    // wakeAll). `waited`, when not null, is set when the call had to wait.
    bool take(uint32_t address, size_t bytes, size_t heldBytes, const std::atomic<bool>& cancel,
              bool* waited = nullptr);
    // Gives back bytes that take() held.
    void giveBack(uint32_t address, size_t bytes);
    // Wakes every waiter to look at its cancel flag.
    void wakeAll();

    size_t heldBytes() const;
    size_t waiting() const;  // calls of take() waiting now

private:
    struct Waiter {
        uint32_t address;
        size_t bytes;
        size_t held;  // what it holds already
    };
    struct Holding {
        size_t held = 0;     // bytes held from the address
        size_t waiting = 0;  // of them, held by waiters
        int waiters = 0;     // calls of take() waiting for the address
    };
    bool addressFits(const Waiter& w) const;
    bool totalFits(const Waiter& w) const;
    // Under lock_: `w` holds the most among the waiters of its address
    // (`sameAddress`) or among all; the first of equals.
    bool largestWaiter(std::list<Waiter>::const_iterator w, bool sameAddress) const;
    bool mayGoOverAddress(std::list<Waiter>::const_iterator w) const;
    bool mayGoOverTotal(std::list<Waiter>::const_iterator w) const;
    // Under lock_: `w` may go now (see the order rule above).
    bool mayGo(std::list<Waiter>::const_iterator w) const;

    const size_t total_;
    const size_t perAddress_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    size_t held_ = 0;                         // lock_
    size_t waitingHeld_ = 0;                  // lock_; of held_, held by waiters
    std::map<uint32_t, Holding> byAddress_;   // lock_; addresses holding bytes or waiting
    std::list<Waiter> waiters_;               // lock_; in arrival order
};
