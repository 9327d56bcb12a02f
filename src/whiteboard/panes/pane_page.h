#pragma once
// The page strip: a column of page thumbnails at the board's right edge with
// the page numbers, a mark on the current page, a delete button beside each
// thumbnail and a scroll bar when they do not fit. A click on a thumbnail
// (or the up and down keys) switches the board to that page, the delete
// button deletes it: the strip posts UM_PAGE_SELECT to the board (its parent)
// with wParam the index, lParam 0 (switch) or 1 (delete) and the page's id
// as payload (uint64_t); the board acts only when the page at that index
// still has that id.
//
// The entries are built by fill, each time the strip opens, and change only
// by the strip's own selections and deletions. A page list changed by other
// means makes the board call forgetPages, which drops them.
//
// Thumbnails are made only for entries in view, each once per fill: the
// page rendered at board size through its stored viewport, reduced to
// 228 x 128. UI thread only; a child of the board, destroyed with it.
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/page_strip_geometry.h"
#include "whiteboard/panes/pane_wnd.h"

#include <memory>
#include <vector>

class GraphicsPage;

// One page of the strip; owned by the strip.
struct PageThumb {
    GraphicsPage* page = nullptr;  // not owned; valid while the entry exists
    uint64_t pageId = 0;
    QImage thumbnail;  // 228 x 128, null until first in view
    bool selected = false;
    FakeButton deleteButton;  // 32 x 32, picture 24 x 24, owner the strip
};

class PanePage : public PaneWnd {
public:
    using Pages = std::vector<std::unique_ptr<GraphicsPage>>;

    // `deleteIcon` is the delete buttons' 24 x 24 picture (copied).
    PanePage(QWidget* board, const QImage& deleteIcon);
    ~PanePage() override;

    // Rebuilds the entries from `pages` (which must outlive them or be
    // followed by another fill or forgetPages), marking `current`; makes the
    // thumbnails in view. The scroll position stays.
    void fill(const Pages& pages, const GraphicsPage* current);
    // Hides the strip and drops every entry, for a page list changed by
    // other means than the strip.
    void forgetPages();

    const std::vector<std::unique_ptr<PageThumb>>& entries() const { return entries_; }
    float scroll() const { return scroll_; }
    PageStripGeometry stripGeometry() const;
    // Thumbnails made since the strip was created.
    int thumbnailsMade() const { return thumbnailsMade_; }

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMouseMove(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void layout();
    void renderVisibleThumbnails();
    void refreshView();
    void selectOnly(int index);
    int firstSelected() const;
    void moveSelection(int index);
    void deleteEntry(uint64_t buttonId);
    void postSelect(int index, bool remove, uint64_t pageId);
    void paintEntry(QPainter& painter, const PageStripGeometry& g, int index);
    void paintScrollBar(QPainter& painter, const PageStripGeometry& g);

    QImage deleteIcon_;
    std::vector<std::unique_ptr<PageThumb>> entries_;
    int scrollBarWidth_ = 34;
    int gap_ = 8;
    float scroll_ = 0;
    bool buttonDown_ = false;
    bool draggingThumb_ = false;
    int pressX_ = 0, pressY_ = 0;
    int thumbYAtPress_ = 0;
    int thumbnailsMade_ = 0;
};
