#pragma once
// Bytes per second over the last seconds: progress as a rate, never "a byte
// arrived". Counts in whole-second buckets of a caller's millisecond clock;
// the window's figure takes the current, partial second in. One writer
// (add); readers on any thread see a figure at most a few bytes
// old (relaxed atomics).
#include <atomic>
#include <cstddef>
#include <cstdint>

class RateWindow {
public:
    static constexpr int64_t kBucketMs = 1000;

    RateWindow() = default;
    RateWindow(const RateWindow& o) { *this = o; }
    RateWindow& operator=(const RateWindow& o)
    {
        for (int64_t i = 0; i < kSlots; ++i) {
            slots_[i].bucket.store(o.slots_[i].bucket.load(std::memory_order_relaxed), std::memory_order_relaxed);
            slots_[i].bytes.store(o.slots_[i].bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        return *this;
    }

    void add(uint64_t bytes, int64_t nowMs)
    {
        const int64_t bucket = nowMs / kBucketMs;
        Slot& s = slots_[size_t(bucket % kSlots)];
        if (s.bucket.load(std::memory_order_relaxed) != bucket) {
            s.bytes.store(0, std::memory_order_relaxed);
            s.bucket.store(bucket, std::memory_order_relaxed);
        }
        s.bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    // Bytes counted within the buckets that `spanMs` before `nowMs` reaches,
    // its first bucket whole (at most kSlots - 1 buckets).
    uint64_t bytesOver(int64_t nowMs, int64_t spanMs) const
    {
        const int64_t last = nowMs / kBucketMs;
        int64_t first = (nowMs - spanMs) / kBucketMs;
        if (first < last - (kSlots - 2))
            first = last - (kSlots - 2);
        uint64_t sum = 0;
        for (int64_t b = first; b <= last; ++b) {
            const Slot& s = slots_[size_t(((b % kSlots) + kSlots) % kSlots)];
            if (s.bucket.load(std::memory_order_relaxed) == b)
                sum += s.bytes.load(std::memory_order_relaxed);
        }
        return sum;
    }
    uint64_t bytesPerSecond(int64_t nowMs, int64_t spanMs) const
    {
        return spanMs > 0 ? bytesOver(nowMs, spanMs) * 1000 / uint64_t(spanMs) : 0;
    }
    // Whether fewer than `floorBytesPerSecond` came over `spanMs`.
    bool below(uint64_t floorBytesPerSecond, int64_t nowMs, int64_t spanMs) const
    {
        return bytesOver(nowMs, spanMs) * 1000 < floorBytesPerSecond * uint64_t(spanMs);
    }

private:
    static constexpr int64_t kSlots = 8;
    struct Slot {
        std::atomic<int64_t> bucket{-1};
        std::atomic<uint64_t> bytes{0};
    };
    Slot slots_[kSlots];
};
