/*
 * Undo and redo only move an index over the stored snapshots; `push` is where history is cut and
 * storage is shared or copied. It drops the snapshots after the index, then either extends the
 * current buffer or starts a new one. Every read copies the first `length` items, so a buffer may
 * grow without changing older snapshots.
 */
#include "whiteboard/item_history.h"

#include <algorithm>
#include <unordered_set>

ItemHistory::ItemHistory() { reset(); }

void ItemHistory::reset()
{
    // Leaves one entry, so `snapshots_.back()` in `push` has something to return.
    snapshots_.assign(1, Snapshot{std::make_shared<ItemList>(), 0});
    index_ = 0;
}

bool ItemHistory::startsWith(const Snapshot& s, const ItemList& items) const
{
    // The size test comes first, since `std::equal` would otherwise read past the end of a shorter
    // `items`.
    return items.size() >= s.length && std::equal(s.buffer->begin(), s.buffer->begin() + ptrdiff_t(s.length), items.begin());
}

// The longest prefix of `buffer` that a snapshot still uses.
size_t ItemHistory::longestUse(const std::shared_ptr<ItemList>& buffer) const
{
    size_t longest = 0;
    for (const Snapshot& s : snapshots_)
        if (s.buffer == buffer)
            longest = std::max(longest, s.length);
    return longest;
}

void ItemHistory::push(const ItemList& items, bool extendsCurrent)
{
    snapshots_.resize(size_t(index_) + 1);
    const Snapshot& current = snapshots_.back();
    Snapshot next;
    if (extendsCurrent || startsWith(current, items)) {
        // The new list extends the current snapshot: share its buffer when
        // the part beyond it is free or already holds the same items.
        ItemList& buffer = *current.buffer;
        // Runs after the redo snapshots are gone, so their items no longer count as used.
        const size_t used = buffer.size() > current.length ? longestUse(current.buffer) : current.length;
        const size_t common = std::min(buffer.size(), items.size());
        size_t same = current.length;
        while (same < common && buffer[same] == items[same])
            ++same;
        // With buffer [a, b, c], current length 2 and items [a, b, d], `same` and `used` are both
        // 2: c is cut and d appended.
        if (same == items.size() || used <= same) {
            if (buffer.size() > same && used <= same)
                buffer.resize(same);
            if (buffer.size() < items.size())
                buffer.insert(buffer.end(), items.begin() + ptrdiff_t(buffer.size()), items.end());
            next = Snapshot{current.buffer, items.size()};
        }
    }
    if (!next.buffer)
        next = Snapshot{std::make_shared<ItemList>(items), items.size()};
    snapshots_.push_back(std::move(next));
    index_ = int(snapshots_.size()) - 1;
}

ItemHistory::ItemList ItemHistory::snapshot(int i) const
{
    const Snapshot& s = snapshots_[size_t(i)];
    return ItemList(s.buffer->begin(), s.buffer->begin() + ptrdiff_t(s.length));
}

ItemHistory::ItemList ItemHistory::moveTo(int i)
{
    // Later snapshots stay reachable until the next `push`.
    index_ = i;
    return snapshot(i);
}

size_t ItemHistory::memoryBytes() const
{
    size_t bytes = snapshots_.capacity() * sizeof(Snapshot);
    std::unordered_set<const ItemList*> seen;
    for (const Snapshot& s : snapshots_)
        if (seen.insert(s.buffer.get()).second)
            bytes += sizeof(ItemList) + s.buffer->capacity() * sizeof(GraphicsItem*) + 2 * sizeof(void*);
    return bytes;
}
