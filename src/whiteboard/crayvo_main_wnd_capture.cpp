// The board window's desktop capture: the board hides, the capture toolbar
// runs modally, and a captured picture lands on the current page. UI thread.
#include "whiteboard/crayvo_main_wnd.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/capture/capture_file.h"
#include "whiteboard/capture/capture_toolbar_wnd.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/image_item.h"
#include "platform/window_message.h"

#include <QDialog>
#include <QPointer>

void CrayvoMainWnd::startCapture()
{
    if (capturing_)
        return;
    capturing_ = true;
    hidePanes();
    showBoard(false, false);
    // The toolbar's loop runs every posted event: the board may be deleted
    // meanwhile, and its pages changed.
    const QPointer<CrayvoMainWnd> alive(this);
    int result = QDialog::Rejected;
    {
        CaptureToolbarWnd toolbar(state_.panePictures, captureServices_);
        result = toolbar.exec();
    }
    if (!alive)
        return;
    capturing_ = false;
    // No item is made without a page to own it.
    if (result == QDialog::Accepted && canvas_->page()) {
        auto picture = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), canvas_->page());
        if (!picture->load(captureFilePath())) {
            showBoard(true, true);
            return;
        }
        picture->setSelected(true);
        canvas_->fitToBoard(*picture);
        canvas_->page()->addItem(std::move(picture));
        postWindowMessage(this, UM_REFRESH_TOOLBAR);
        // A change of tool deselects the picture and renders; the same tool
        // changes nothing, so the page is rendered here.
        if (canvas_->tool() != TOOL_SELECT)
            canvas_->setTool(TOOL_SELECT, true);
        else
            canvas_->refresh();
    }
    showBoard(false, true);
}
