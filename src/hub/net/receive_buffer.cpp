#include "hub/net/receive_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t roundToPages(size_t bytes)
{
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

ReceiveBuffer::~ReceiveBuffer() { release(); }

void ReceiveBuffer::release()
{
    if (data_ && mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

size_t ReceiveBuffer::storageFor(size_t bytes)
{
    return bytes <= kHeapBlockBytes ? kHeapBlockBytes : roundToPages(bytes);
}

bool ReceiveBuffer::reserve(size_t bytes)
{
    if (bytes <= capacity_)
        return true;
    // A buffer is empty or at least a heap block large (see shrink).
    if (bytes <= kHeapBlockBytes && !data_) {
        void* block = std::malloc(kHeapBlockBytes);
        if (!block)
            return false;
        data_ = static_cast<char*>(block);
        capacity_ = kHeapBlockBytes;
        mapped_ = false;
        return true;
    }
    // A new mapping and a copy rather than mremap: the owner's growth
    // doubles, so the copies add up to less than the frame, and thread
    // checkers see the storage change hands.
    const size_t size = roundToPages(bytes);
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    if (data_)
        std::memcpy(block, data_, capacity_);
    release();
    data_ = static_cast<char*>(block);
    capacity_ = size;
    mapped_ = true;
    return true;
}

void ReceiveBuffer::shrink(size_t keepBytes)
{
    if (!data_ || keepBytes >= capacity_)
        return;
    if (keepBytes == 0 || !mapped_) {
        if (keepBytes == 0)
            release();
        return;  // an allocator block is kept whole
    }
    const size_t keep = roundToPages(std::max(keepBytes, kHeapBlockBytes));
    if (keep >= capacity_)
        return;
    ::munmap(data_ + keep, capacity_ - keep);
    capacity_ = keep;
}
