#include "hub/net/receive_buffer.h"

#include <algorithm>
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

ReceiveBuffer::~ReceiveBuffer() { shrink(0); }

bool ReceiveBuffer::reserve(size_t bytes)
{
    if (bytes <= capacity_)
        return true;
    // A new mapping and a copy rather than mremap: growth doubles, so the
    // copies add up to less than the frame, and thread checkers see the
    // storage change hands.
    const size_t size = roundToPages(std::max(bytes, 2 * capacity_));
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    if (data_) {
        std::memcpy(block, data_, capacity_);
        ::munmap(data_, capacity_);
    }
    data_ = static_cast<char*>(block);
    capacity_ = size;
    return true;
}

void ReceiveBuffer::shrink(size_t keepBytes)
{
    const size_t keep = roundToPages(keepBytes);
    if (!data_ || keep >= capacity_)
        return;
    if (keep == 0) {
        ::munmap(data_, capacity_);
        data_ = nullptr;
    } else {
        ::munmap(data_ + keep, capacity_ - keep);
    }
    capacity_ = keep;
}
