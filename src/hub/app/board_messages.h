#pragma once
// The whiteboard's messages of the main dialog: open, close and clear
// through the library's table, pictures inserted, and the library's own
// state reports forwarded to the clients (its focus reports are dropped). Every call is skipped while the
// library is not bound. UI thread.
#include "hub/app/dialog_services.h"
#include "hub/app/message_router.h"

// wParam of UM_DRAWING_BOARD; any other value is a state report.
enum DrawingBoardRequest : int {
    kBoardOpenOrClose = 1,  // lParam not 0 opens
    kBoardClear = 2,
};

class BoardMessages {
public:
    explicit BoardMessages(DialogServices& dialog) : dialog_(dialog) {}
    void registerMessages(MessageRouter& router);

private:
    void onDrawingBoard(intptr_t wParam, intptr_t lParam);
    void onBoardImage(const WindowMessage& m);

    DialogServices& dialog_;
};
