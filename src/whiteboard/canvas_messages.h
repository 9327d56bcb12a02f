#pragma once
// Window messages of the canvas view (see platform/window_message.h for how
// they travel). UM_DELETE_ITEM (1232) is declared with the board context.

// To the board window after the page's items changed; wParam, lParam 0.
constexpr int UM_REFRESH_TOOLBAR = 1229;
// To the board window after the canvas's tool changed.
constexpr int UM_TOOL_CHANGED = 1230;
// To the view itself, one per fly-in frame: wParam is the picture's item id,
// the payload the RectF (page coordinates) to fit it into.
constexpr int UM_ANIMATION_STEP = 1234;
