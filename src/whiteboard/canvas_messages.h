#pragma once
// Window messages of the canvas view (see platform/window_message.h for how
// they travel). What it posts to the board window (UM_REFRESH_TOOLBAR,
// UM_TOOL_CHANGED) and UM_DELETE_ITEM are in board_messages.h.
#include "whiteboard/board_messages.h"

// To the view itself, one per fly-in frame: wParam is the picture's item id,
// the payload the RectF (page coordinates) to fit it into.
constexpr int UM_ANIMATION_STEP = 1234;
