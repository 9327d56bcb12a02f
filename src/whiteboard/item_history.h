#pragma once
// The undo history of one page: a list of snapshots of its item list, each
// holding item pointers only (the page's id map owns the items). Snapshots
// share storage: a snapshot is a prefix of a shared append-only buffer, so a
// page that grows one item at a time keeps one buffer for all its snapshots
// instead of a full copy per snapshot. UI thread only.
#include <cstddef>
#include <memory>
#include <vector>

class GraphicsItem;

class ItemHistory {
public:
    using ItemList = std::vector<GraphicsItem*>;

    // One snapshot of the empty list, index 0.
    ItemHistory();

    // Drops every snapshot after the current one and appends a snapshot of
    // `items` as the new current one. `extendsCurrent`: the caller knows that
    // `items` begins with the current snapshot (saves a comparison).
    void push(const ItemList& items, bool extendsCurrent = false);
    // Back to one empty snapshot, index 0.
    void reset();

    int index() const { return index_; }
    int count() const { return int(snapshots_.size()); }
    // Makes snapshot `i` current and returns a copy of it. `i` must be valid.
    ItemList moveTo(int i);
    ItemList snapshot(int i) const;
    // Bytes held by the snapshots and their buffers (for measurements).
    size_t memoryBytes() const;

private:
    struct Snapshot {
        std::shared_ptr<ItemList> buffer;
        size_t length = 0;
    };

    bool startsWith(const Snapshot& s, const ItemList& items) const;
    size_t longestUse(const std::shared_ptr<ItemList>& buffer) const;

    std::vector<Snapshot> snapshots_;
    int index_ = 0;
};
