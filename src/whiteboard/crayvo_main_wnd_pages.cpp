// The board window's pages and pictures: adding, switching, deleting and
// clearing pages, inserting picture files. UI thread.
//
// Every step reads the canvas's current page anew instead of keeping it
// across a call that could run a nested event loop (dialogs, wait windows):
// a posted clear or delete delivered inside such a loop may have destroyed
// the page meanwhile.
#include "whiteboard/crayvo_main_wnd.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/image_item.h"
#include "whiteboard/panes/pane_page.h"
#include "whiteboard/panes/pane_toolbar.h"
#include "whiteboard/picture_file.h"
#include "platform/window_message.h"

#include <QCryptographicHash>

#include <algorithm>

int CrayvoMainWnd::currentPageIndex() const
{
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].get() == canvas_->page())
            return int(i);
    return -1;
}

void CrayvoMainWnd::refreshToolbar() { toolbar_->updateStates(); }

void CrayvoMainWnd::fillPageStrip() { pageStrip_->fill(pages_, canvas_->page()); }

void CrayvoMainWnd::pagesChanged(bool stripStale)
{
    if (stripStale)
        pageStrip_->forgetPages();
    refreshToolbar();
}

void CrayvoMainWnd::addPage(const QImage* picture, bool onlyWhenCurrentNotEmpty)
{
    const GraphicsPage* current = canvas_->page();
    if (!picture && (!onlyWhenCurrentNotEmpty || !current || !current->items().empty())) {
        const int index = currentPageIndex();
        const auto at = pages_.begin() + (index < 0 ? std::ptrdiff_t(pages_.size()) : index + 1);
        GraphicsPage* page = pages_.insert(at, makePage())->get();
        canvas_->setPage(page, false);
    }
    pagesChanged(!picture && canvas_->page() != current);
    canvas_->resetViewport();
    // A picture that cannot be saved or loaded leaves the page as it was.
    if (picture && canvas_->page())
        canvas_->setBackgroundImage(*picture);
    canvas_->refresh();
}

void CrayvoMainWnd::nextPage()
{
    const int index = currentPageIndex();
    if (index >= 0 && index + 1 < int(pages_.size()))
        canvas_->setPage(pages_[size_t(index + 1)].get(), true);
    pagesChanged(false);
}

void CrayvoMainWnd::previousPage()
{
    const int index = currentPageIndex();
    if (index > 0)
        canvas_->setPage(pages_[size_t(index - 1)].get(), true);
    pagesChanged(false);
}

void CrayvoMainWnd::selectPage(int index)
{
    if (index < 0 || index >= int(pages_.size()))
        return;
    canvas_->setPage(pages_[size_t(index)].get(), true);
    pagesChanged(false);
}

void CrayvoMainWnd::deletePage(int index)
{
    if (index < 0 || index >= int(pages_.size()) || pages_.size() < 2)
        return;
    const bool wasCurrent = pages_[size_t(index)].get() == canvas_->page();
    std::unique_ptr<GraphicsPage> removed = std::move(pages_[size_t(index)]);
    pages_.erase(pages_.begin() + index);
    if (wasCurrent)
        canvas_->setPage(pages_[size_t(std::min(index, int(pages_.size()) - 1))].get(), true);
    canvas_->forgetPage(removed.get());
    pagesChanged(false);
}

void CrayvoMainWnd::clearAll()
{
    // The new page is current before the old ones go, so the canvas never
    // points to a destroyed page.
    auto fresh = makePage();
    canvas_->setPage(fresh.get(), false);
    while (!pages_.empty()) {
        canvas_->forgetPage(pages_.back().get());
        pages_.pop_back();
    }
    pages_.push_back(std::move(fresh));
    pagesChanged(true);
    canvas_->update();
    showBoard(true, false);
}

void CrayvoMainWnd::insertImage(const std::filesystem::path& path)
{
    if (!canvas_->page())
        return;
    // One read serves the duplicate check and the decode. A file that cannot
    // be read has no hash and no picture: nothing is inserted.
    QByteArray bytes;
    if (readPictureFile(path, bytes) != PictureReadResult::Read)
        return;
    const std::string md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
    for (ImageItem* existing : canvas_->page()->collectImages()) {
        if (existing->md5() == md5) {
            existing->setSelected(true);
            canvas_->refresh();
            refreshToolbar();
            return;
        }
    }
    auto picture = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), canvas_->page());
    const QString suffix = QString::fromStdString(path.extension().string()).mid(1);
    if (!picture->loadBytes(bytes, suffix, md5, path.c_str()))
        return;
    bytes.clear();
    GraphicsPage* page = canvas_->page();
    ImageItem* added = picture.get();
    if (state_.animateNextInsert.load() != 0) {
        page->clearAll();
        const FlyIn flyIn = page->flyInImage(std::move(picture), canvas_->viewport());
        canvas_->setTool(TOOL_SELECT, false);
        added->setSelected(true);
        state_.animateNextInsert = 0;
        canvas_->animateRect(flyIn.id, flyIn.from, flyIn.to);
    } else {
        page->layoutImages(std::move(picture), canvas_->viewport());
        canvas_->setTool(TOOL_SELECT, false);
        added->setSelected(true);
    }
    canvas_->refresh();
    refreshToolbar();
}

void CrayvoMainWnd::insertImageFile(const std::filesystem::path& path)
{
    GraphicsPage* page = canvas_->page();
    if (!page)
        return;
    auto picture = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), page);
    if (!picture->load(path))
        return;
    picture->setSelected(true);
    canvas_->fitToBoard(*picture);
    page->addItem(std::move(picture));
    postWindowMessage(this, UM_REFRESH_TOOLBAR);
    if (canvas_->tool() != TOOL_SELECT)
        canvas_->setTool(TOOL_SELECT, false);
    canvas_->refresh();
    refreshToolbar();
}
