#pragma once
// Growable byte buffer that owns its storage. Network code shares one buffer
// between several send queues through std::shared_ptr, so it is not copyable.
// No lock of its own: each owner guards it.
#include <cstdint>

class MyBuffer {
public:
    MyBuffer() = default;
    // Allocates `capacity` bytes (none when 0); length 0. `data` is ignored:
    // every caller passes null.
    MyBuffer(unsigned capacity, const void* data);
    // Copies `n` bytes from `source`; capacity = length = n.
    MyBuffer(const void* source, int n);
    ~MyBuffer();
    MyBuffer(const MyBuffer&) = delete;
    MyBuffer& operator=(const MyBuffer&) = delete;

    // Returns storage of at least `n` bytes. When it has to grow, the old
    // content is lost while the length keeps its old value: the caller writes
    // the new content and sets the length itself.
    void* getBuffer(int n);
    char* getBuffer() { return data_; }

    // Replaces the content with `n` bytes from `source`.
    void* fillBuffer(const void* source, int n);
    // Appends `n` bytes; grows to exactly the needed size.
    void* appendBuffer(const void* source, int n);
    void resetBuffer() { length_ = 0; }
    // Drops the first `n` bytes (all of them when n >= length; none when n <= 0).
    void eraseData(int n);
    // Moves the first `n` bytes (at most length) into `destination`; returns
    // how many were taken. A count <= 0 takes nothing.
    int takeData(void* destination, int n);

    int getLen() const { return length_; }
    int getCapacity() const { return capacity_; }
    // For owners that wrote into getBuffer() themselves; clamped to the capacity.
    void setLen(int n);

private:
    void reallocate(int n, bool keepContent);

    int32_t capacity_ = 0;
    int32_t length_ = 0;
    char* data_ = nullptr;
};
