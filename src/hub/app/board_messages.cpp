/*
 * Routes whiteboard window messages to the bound library table, which is fetched anew for each
 * message, and passes other drawing-board values on to clients as state reports.
 */
#include "hub/app/board_messages.h"

#include "hub/app/crayvo_binding.h"
#include "platform/quendra.h"

void BoardMessages::registerMessages(MessageRouter& router)
{
    // The handlers capture this, so this object must outlive the router's use of them.
    router.add(UM_DRAWING_BOARD, [this](const WindowMessage& m) { onDrawingBoard(m.wParam(), m.lParam()); });
    router.add(UM_BOARD_IMAGE, [this](const WindowMessage& m) { onBoardImage(m); });
    // The library reports each focus gain of its board; the program has no use for it.
    router.add(UM_BOARD_FOCUS, [](const WindowMessage&) {});
}

void BoardMessages::onBoardImage(const WindowMessage& m)
{
    CrayvoApi* table = dialog_.whiteboard();
    // The payload type selects the action: a string is a picture path, converted from UTF-8 to
    // wide text; a message without one closes the board.
    if (const std::string* path = payloadAs<std::string>(m)) {
        if (table) {
            std::wstring wide = quendra::str2wstr(*path, quendra::CP_UTF8);
            table->insertImage(wide.c_str());
        }
    } else {
        crayvoClose(table);
    }
}

void BoardMessages::onDrawingBoard(intptr_t wParam, intptr_t lParam)
{
    CrayvoApi* table = dialog_.whiteboard();
    if (wParam == kBoardOpenOrClose) {
        if (!table)
            return;
        if (lParam != 0)
            table->openCrayvo();
        else
            table->closeCrayvo();
    } else if (wParam == kBoardClear) {
        if (table)
            table->clearCrayvo();
    } else {
        // Reached for any wParam but 1 and 2; the report needs no table, so it goes out even when
        // none is bound.
        Json::Value state;
        state["state"] = static_cast<Json::Int64>(lParam);
        dialog_.broadcast("MsgDrawingBoardState", state);
    }
}
