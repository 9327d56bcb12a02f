#pragma once
// The bytes that every connection together may hold in frames still
// arriving, in total and per peer address. A connection takes a frame's
// size before reading its body and gives it back once the frame was handled;
// one whose frame does not fit waits, and its socket is not read meanwhile,
// so TCP holds the sender back. Nobody is closed for sending a large frame.
//
// Waiting frames are served in arrival order, except that one held back
// only by its own address's share does not hold up the others. A frame
// larger than a limit is let through when nothing is held against that
// limit, so every frame gets through in the end.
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

    // Waits until `bytes` fit for `address` (network order), then holds
    // them. False, holding nothing, once `cancel` is raised (see wakeAll).
    // `waited`, when not null, is set when the call had to wait.
    bool take(uint32_t address, size_t bytes, const std::atomic<bool>& cancel, bool* waited = nullptr);
    // Gives back what take() held.
    void giveBack(uint32_t address, size_t bytes);
    // Wakes every waiter to look at its cancel flag.
    void wakeAll();

    size_t heldBytes() const;
    size_t waiting() const;  // calls of take() waiting now

private:
    struct Waiter {
        uint32_t address;
        size_t bytes;
    };
    bool addressFits(const Waiter& w) const;
    bool fits(const Waiter& w) const;
    // Under lock_: `w` may go now (see the order rule above).
    bool mayGo(std::list<Waiter>::iterator w) const;

    const size_t total_;
    const size_t perAddress_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    size_t held_ = 0;                   // lock_
    std::map<uint32_t, size_t> byAddress_;  // lock_; addresses holding bytes
    std::list<Waiter> waiters_;         // lock_; in arrival order
};
