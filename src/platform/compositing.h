#pragma once
// Whether a compositing manager runs on the X server named by DISPLAY: the
// owner of the selection _NET_WM_CM_S<default screen>. Without one, X shows
// the raw pixels of a window with an alpha channel, so translucency cannot
// be had. Opens its own connection per call; any thread. False without X.
bool compositingManagerRunning();
