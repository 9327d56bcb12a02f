#pragma once
// A connection's receive storage and what it holds of the FrameBudget.
// The first kStandingFrameBytes are every connection's own and charged to
// nobody (every frame up to that size is read into them). Beyond them the
// reader writes only what admit() took from the budget, which it asks for in
// steps of kChargeStepBytes as bytes arrive, so a frame's charge is never
// more than its bytes that arrived, whatever its total word announced. The
// capacity grows ahead of the bytes (reserve()); its pages that no byte was
// written to cost no memory.
//
// Between frames nothing stays charged: keepAfterFrame() gives back every
// byte beyond the standing part, so a connection that only sends keep-alive
// words after a large frame holds none of the budget; giveBackIdle() (the
// connection is quiet) and the destructor give the rest back.
//
// One owner (a connection's receive thread); no lock of its own.
#include "hub/net/frame_budget.h"
#include "hub/net/receive_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Storage that every connection may hold uncharged.
constexpr size_t kStandingFrameBytes = 64 * 1024;
// The charge grows by at most this much at a time.
constexpr size_t kChargeStepBytes = kStandingFrameBytes;

class FrameStorage {
public:
    // Charges nothing (a reader of the server's frames, tests).
    FrameStorage() = default;
    // Charges `budget` for `address` (network order); a wait for room ends
    // when `cancel` is raised. Both outlive the storage.
    FrameStorage(FrameBudget& budget, uint32_t address, const std::atomic<bool>& cancel)
        : budget_(&budget), address_(address), cancel_(&cancel)
    {
    }
    ~FrameStorage() { release(); }
    FrameStorage(const FrameStorage&) = delete;
    FrameStorage& operator=(const FrameStorage&) = delete;

    enum class Grow { ok, cancelled, timedOut, noMemory };
    // Makes room for at least `bytes`, keeping the content; charges nothing.
    // ok or noMemory.
    Grow reserve(size_t bytes);
    // Lets the reader write up to `end` bytes (at most the capacity): what
    // goes beyond kStandingFrameBytes and admitted() is taken from the
    // budget first. This may wait, and `waitedMs` (when not null) gets how
    // long it did. ok, cancelled, or timedOut (the budget's wait deadline
    // passed; nothing more is charged).
    Grow admit(size_t end, int64_t* waitedMs = nullptr);
    // How far the reader may write now.
    size_t admitted() const { return kStandingFrameBytes + charged_; }
    // After a frame: what is charged goes back.
    void keepAfterFrame() { shrinkTo(kStandingFrameBytes); }
    // True when the storage holds more than an idle connection keeps.
    bool holdsMoreThanIdle() const { return buffer_.capacity() > ReceiveBuffer::kHeapBlockBytes; }
    // The connection is quiet: everything beyond one heap block goes back.
    void giveBackIdle() { shrinkTo(ReceiveBuffer::kHeapBlockBytes); }
    // Everything goes back.
    void release() { shrinkTo(0); }

    char* data() { return buffer_.data(); }
    size_t capacity() const { return buffer_.capacity(); }
    size_t chargedBytes() const { return charged_; }

private:
    static size_t chargeFor(size_t capacity)
    {
        return capacity > kStandingFrameBytes ? capacity - kStandingFrameBytes : 0;
    }
    void shrinkTo(size_t bytes);

    ReceiveBuffer buffer_;
    FrameBudget* budget_ = nullptr;
    uint32_t address_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    size_t charged_ = 0;  // held of budget_; at most chargeFor(capacity)
};
