/*
 * Ties the size of one receive buffer to its charge in the shared budget: admit() charges before
 * bytes are written, shrinkTo() frees memory first and then returns the difference.
 */
#include "hub/net/frame_storage.h"

#include "capture/common/clock.h"

#include <algorithm>

FrameStorage::Grow FrameStorage::reserve(size_t bytes)
{
    return buffer_.reserve(bytes) ? Grow::ok : Grow::noMemory;
}

FrameStorage::Grow FrameStorage::admit(size_t end, int64_t* waitedMs)
{
    if (waitedMs)
        *waitedMs = 0;
    // With 128 KiB of capacity, an `end` of 200 KiB charges 64 KiB.
    const size_t charge = chargeFor(std::min(end, buffer_.capacity()));
    if (charge <= charged_)
        return Grow::ok;
    if (budget_) {
        const int64_t begin = gettime();
        bool waited = false;
        const FrameBudget::Took took = budget_->take(address_, charge - charged_, charged_, *cancel_, &waited);
        // At least 1, so a wait shorter than the clock's step still counts.
        if (waited && waitedMs)
            *waitedMs = std::max<int64_t>(1, gettime() - begin);
        if (took == FrameBudget::Took::cancelled)
            return Grow::cancelled;
        if (took == FrameBudget::Took::timedOut)
            return Grow::timedOut;
    }
    charged_ = charge;
    return Grow::ok;
}

void FrameStorage::shrinkTo(size_t bytes)
{
    if (buffer_.capacity() <= bytes)
        return;
    buffer_.shrink(bytes);
    // Capacity may exceed what was admitted; min() keeps shrinking from raising the charge.
    const size_t charge = std::min(charged_, chargeFor(buffer_.capacity()));
    if (budget_ && charge < charged_)
        budget_->giveBack(address_, charged_ - charge);
    charged_ = charge;
}
