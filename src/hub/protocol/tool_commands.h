#pragma once
// The command numbers that UM_BRUSH_COMMAND and UM_SPOT_COMMAND carry in
// their wParam, shared by the dispatcher, the input routines and the main
// dialog. Values not listed are ignored by the receiver.

enum BrushCommand : int {
    kBrushHide = 0,
    kBrushShow = 1,         // also hides the spotlight
    kBrushSetColor = 2,     // lParam: RGB
    kBrushClear = 3,
    kBrushPenPoint = 4,     // payload: a RemotePointer
    kBrushErasePath = 5,    // payload: an EraseRecord
    kBrushSetPenSize = 6,   // lParam: pixels
};

enum SpotCommand : int {
    kSpotHide = 0,
    kSpotShow = 1,          // also hides the overlay
    kSpotToggleMagnify = 2,
    kSpotNextShape = 3,
    kSpotResize = 4,        // lParam not 0: larger
    kSpotMoveBy = 5,        // lParam: packSpotMove
    kSpotMoveTo = 6,        // lParam: packSpotMove of the screen point (ours, internal)
};
