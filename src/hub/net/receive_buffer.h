#pragma once
// The receive buffer of one connection: grown as a frame's bytes arrive.
// Up to kHeapBlockBytes it is one block of the allocator, which hands the
// same block to the next connection without a system call (mapping and
// unmapping pages costs every core a TLB flush, per handshake). Larger, it is
// storage mapped from the system in whole pages, given back to the system as
// soon as it shrinks (not kept in the allocator's free lists). Not copyable;
// one owner, no lock of its own.
#include <cstddef>

class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ~ReceiveBuffer();
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    // Makes room for at least `bytes`, keeping the content; false when the
    // system has no memory for it (the buffer is unchanged then).
    bool reserve(size_t bytes);
    // Gives back everything above `keepBytes` (rounded up to a page).
    void shrink(size_t keepBytes);

    char* data() { return data_; }
    size_t capacity() const { return capacity_; }

    static constexpr size_t kHeapBlockBytes = 16 * 1024;

private:
    void release();

    char* data_ = nullptr;
    size_t capacity_ = 0;
    bool mapped_ = false;  // data_ is a mapping, not an allocator block
};
