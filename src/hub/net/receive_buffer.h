#pragma once
// The storage of one connection's receive buffer. Up to kHeapBlockBytes it
// is one block of the allocator, which hands the same block to the next
// connection without a system call (mapping and unmapping pages costs every
// core a TLB flush, per handshake). Larger, it is storage mapped from the
// system in whole pages, given back to the system as soon as it shrinks (not
// kept in the allocator's free lists). Not copyable; one owner, no lock of
// its own. The growth policy is the owner's (FrameStorage).
#include <cstddef>

class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ~ReceiveBuffer();
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    // Makes room for at least `bytes`, keeping the content; the capacity is
    // then storageFor(bytes) when it grew. False when the system has no
    // memory for it (the buffer is unchanged then).
    bool reserve(size_t bytes);
    // Gives back everything above `keepBytes` (rounded up to a page); an
    // allocator block is kept whole unless `keepBytes` is 0.
    void shrink(size_t keepBytes);

    char* data() { return data_; }
    size_t capacity() const { return capacity_; }

    // The capacity that reserve(bytes) makes when it has to grow.
    static size_t storageFor(size_t bytes);

    static constexpr size_t kHeapBlockBytes = 16 * 1024;

private:
    void release();

    char* data_ = nullptr;
    size_t capacity_ = 0;
    bool mapped_ = false;  // data_ is a mapping, not an allocator block
};
