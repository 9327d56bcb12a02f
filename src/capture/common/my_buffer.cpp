/*
 * Keeps one block of bytes with a length and a capacity, where the bytes from 0 up to the length
 * are the content. Writers enlarge the block through reallocate; taking or erasing bytes at the
 * front shifts the rest down, so the content starts at offset 0 again. Removal lowers only the
 * length, and the block stays for reuse.
 */
#include "capture/common/my_buffer.h"

#include <cstring>

MyBuffer::MyBuffer(unsigned capacity, const void* /*data*/)
{
    if (capacity != 0) {
        data_ = new char[capacity];
        capacity_ = static_cast<int32_t>(capacity);
    }
}

MyBuffer::MyBuffer(const void* source, int n)
{
    if (n > 0) {
        data_ = new char[n];
        std::memcpy(data_, source, static_cast<size_t>(n));
        capacity_ = length_ = n;
    }
}

MyBuffer::~MyBuffer() { delete[] data_; }

void MyBuffer::reallocate(int n, bool keepContent)
{
    // The new block is obtained before the old one is freed, so a throwing new leaves the buffer
    // as it was.
    char* block = new char[n];
    if (keepContent && length_ > 0)
        std::memcpy(block, data_, static_cast<size_t>(length_));
    delete[] data_;
    data_ = block;
    capacity_ = n;
}

void* MyBuffer::getBuffer(int n)
{
    if (n > capacity_)
        reallocate(n, false);  // length deliberately left stale
    return data_;
}

void* MyBuffer::fillBuffer(const void* source, int n)
{
    if (n < 0)
        return data_;
    if (n > capacity_)
        reallocate(n, false);
    if (n > 0)
        std::memmove(data_, source, static_cast<size_t>(n));
    length_ = n;
    return data_;
}

void* MyBuffer::appendBuffer(const void* source, int n)
{
    if (n <= 0 || source == nullptr)
        return data_;
    // Growth leaves no spare room: length 6, capacity 8 and n 5 give a block of exactly 11 bytes.
    if (capacity_ < length_ + n)
        reallocate(length_ + n, true);
    std::memcpy(data_ + length_, source, static_cast<size_t>(n));
    length_ += n;
    return data_;
}

void MyBuffer::eraseData(int n)
{
    if (n <= 0)
        return;
    if (n < length_) {
        // The ranges may overlap, hence memmove: erasing 3 of 10 bytes moves 7 bytes down by 3.
        std::memmove(data_, data_ + n, static_cast<size_t>(length_ - n));
        length_ -= n;
    } else {
        length_ = 0;
    }
}

int MyBuffer::takeData(void* destination, int n)
{
    if (n <= 0 || length_ <= 0)
        return 0;
    if (n < length_) {
        std::memcpy(destination, data_, static_cast<size_t>(n));
        std::memmove(data_, data_ + n, static_cast<size_t>(length_ - n));
        length_ -= n;
        return n;
    }
    int taken = length_;
    std::memcpy(destination, data_, static_cast<size_t>(taken));
    length_ = 0;
    return taken;
}

void MyBuffer::setLen(int n)
{
    length_ = n < 0 ? 0 : (n > capacity_ ? capacity_ : n);
}
