// The board's font, menu and background panes, its share window and the
// current page saved as a picture. UI thread.
#include "whiteboard/crayvo_main_wnd.h"

#include "whiteboard/graphics_view.h"
#include "whiteboard/panes/document_actions.h"
#include "whiteboard/panes/file_chooser.h"
#include "whiteboard/panes/pane_change_bk.h"
#include "whiteboard/panes/pane_font.h"
#include "whiteboard/panes/pane_menu.h"
#include "whiteboard/share/share_wnd.h"
#include "platform/logger.h"
#include "platform/quendra.h"

#include <QSaveFile>

void CrayvoMainWnd::attachMenuPanes()
{
    attachPane(PANE_FONT, new PaneFont(this, state_.panePictures, [this](const TextStyle& s) { setTextStyle(s); }));
    attachPane(PANE_MENU, new PaneMenu(*this, state_, state_.panePictures, std::make_unique<BoardDocumentActions>(*this),
                                       std::make_unique<QtFileChooser>()));
    attachPane(PANE_CHANGE_BK,
               new PaneChangeBK(this, *canvas_, state_.panePictures, state_.context.backgroundPictures));
}

void CrayvoMainWnd::createShareWindow()
{
    shareWnd_ = std::make_unique<ShareWnd>(state_.sharePort, state_.context.deleteIcon);
}

bool CrayvoMainWnd::saveCurrentPagePicture(const std::filesystem::path& path)
{
    GraphicsPage* page = canvas_->page();
    if (!page || path.filename().empty())
        return false;
    if (path.has_parent_path() && !quendra::mkdir(path.parent_path().string())) {
        logout("board: folder of %s cannot be made", path.c_str());
        return false;
    }
    const QImage picture = GraphicsView::renderPageBitmap(*page, canvas_->viewport());
    // Written aside and renamed: the folder may be served while it is written.
    QSaveFile file(QString::fromStdString(path.string()));
    if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
        logout("board: page picture %s not written", path.c_str());
        return false;
    }
    return true;
}
