#pragma once
// The board window's own window messages (see platform/window_message.h for
// how they travel: a WindowMessage posted to the board, owning its payload).
// The canvas view's private messages are in canvas_messages.h; the owner
// messages UM_DRAWING_BOARD and UM_BOARD_FOCUS in platform/window_message.h.

// wParam the page index; lParam 0 switches to the page, non-zero deletes it.
constexpr int UM_PAGE_SELECT = 1228;
// The toolbar takes the enabled state of previous / next page, undo and redo
// from the current page. wParam, lParam 0.
constexpr int UM_REFRESH_TOOLBAR = 1229;
// The canvas's tool changed; the toolbar highlights it. wParam, lParam 0.
constexpr int UM_TOOL_CHANGED = 1230;
// The toolbar's capture button: desktop capture into the board.
constexpr int UM_START_CAPTURE = 1231;
// An item frame's delete button was released; wParam is the item's id. The
// board passes it on to the canvas.
constexpr int UM_DELETE_ITEM = 1232;
// Payload std::wstring, a text for the board; nothing is drawn from it.
constexpr int UM_INPUT_TEXT = 1358;
// Hide the board, with notification of the owner.
constexpr int UM_CLOSE = 1424;
// Payload std::wstring, the path of a picture file to insert.
constexpr int UM_INSERT_IMAGE = 1425;
// Every page deleted, one empty page started, the board hidden (notified).
constexpr int UM_CLEAR_ALL = 1426;
// wParam non-zero enlarges, 0 shrinks the selected picture.
constexpr int UM_IMAGE_ZOOM = 1427;
// wParam non-zero next page, 0 previous page.
constexpr int UM_NEXT_PAGE = 1428;
// wParam whole degrees (signed) added to the selected item's angle.
constexpr int UM_ROTATE = 1429;

// wParam of UM_DRAWING_BOARD to the owner: 4, or 3 in annotation mode.
constexpr int kDrawingBoardCode = 4;
constexpr int kDrawingBoardAnnotationCode = 3;
