#pragma once
// Where the page strip puts its thumbnails, delete buttons and scroll thumb,
// from its client size, the entry count and the scroll position. Pure value
// type, any thread; all lengths in pane pixels.
#include <QRect>

struct PageStripGeometry {
    static constexpr int kThumbWidth = 228;
    static constexpr int kThumbHeight = 128;
    static constexpr int kScrollThumbHeight = 100;
    static constexpr int kDeleteButtonSide = 32;

    int width = 0;   // client size
    int height = 0;
    int count = 0;   // entries
    float scroll = 0;  // 0 .. 1
    int scrollBarWidth = 34;
    int gap = 8;     // between thumbnails, and the top and bottom margins

    int x0() const { return (width - kThumbWidth) / 2; }
    int contentHeight() const { return count < 1 ? 0 : (count - 1) * gap + count * kThumbHeight; }
    int visibleHeight() const { return height - 2 * gap; }
    bool scrolls() const { return contentHeight() > visibleHeight(); }
    int y0() const
    {
        if (!scrolls())
            return gap;
        return int(float(gap) - scroll * float(contentHeight() - visibleHeight()));
    }
    int entryTop(int index) const { return y0() + index * (gap + kThumbHeight); }
    QRect thumbnailRect(int index) const { return {x0(), entryTop(index), kThumbWidth, kThumbHeight}; }
    bool inView(int index) const
    {
        const int top = entryTop(index);
        return top + kThumbHeight >= gap && top <= height - gap;
    }
    // The rows a press selects an entry in: the thumbnail's height, from the
    // thumbnail's left edge to the scroll bar.
    bool inEntryRow(int index, int x, int y) const
    {
        const int top = entryTop(index);
        return x >= x0() && x < width - scrollBarWidth && y >= top && y < top + kThumbHeight;
    }
    QPoint deleteButtonPosition(int index) const
    {
        return {x0() + kThumbWidth, entryTop(index) + (kThumbHeight - kDeleteButtonSide) / 2};
    }
    // The scroll thumb's travel; 0 or less on strips too low to drag in.
    int thumbTravel() const { return visibleHeight() - kScrollThumbHeight; }
    QRect scrollThumb() const
    {
        return {width - scrollBarWidth, int(float(thumbTravel()) * scroll + float(gap)), scrollBarWidth,
                kScrollThumbHeight};
    }
    QRect scrollTrack() const { return {width - scrollBarWidth, gap, scrollBarWidth, visibleHeight()}; }

    // The page numbers' pixel size for `entries` entries.
    static int numberPixelSize(int entries) { return entries < 10 ? 18 : entries < 100 ? 14 : 12; }
};
