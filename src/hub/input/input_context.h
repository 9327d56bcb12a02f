#pragma once
// What the input routines reach outside their module. The main dialog
// implements it; tests use a recording fake.
//
// Threads: every call comes from a client's receive thread, several threads
// at once. Calls that touch windows must queue their work to the UI thread
// and return without waiting for it -- except setClipboardText, which
// returns only once the UI thread has set the clipboard (or it failed).
#include "platform/input_injector.h"
#include "platform/master_volume.h"

#include <any>
#include <cstdint>
#include <string>

class InputContext {
public:
    virtual ~InputContext() = default;

    virtual InputInjector& injector() = 0;
    virtual MasterVolume& masterVolume() = 0;

    // The tool-mode flags: what each tool window was last told.
    virtual bool spotlightShown() = 0;
    virtual bool brushShown() = 0;
    virtual bool magnifierShown() = 0;
    virtual bool photoWallShown() = 0;
    virtual void setRemotePenDown(bool down) = 0;

    // The whiteboard through the main dialog's table; isCrayvoOpened is
    // false and the others do nothing while the library is not loaded.
    virtual bool isCrayvoOpened() = 0;
    virtual void setRotateAngle(float degrees) = 0;
    virtual void setInputText(const std::string& utf8) = 0;
    virtual void nextPage(int forward) = 0;   // 0 previous, 1 next
    virtual void imageZoom(int zoomIn) = 0;   // 1 in, 0 out
    // The next picture inserted flies in (on != 0).
    virtual void setAnime(int on) = 0;

    // The main dialog's photo wall and magnifier.
    virtual void photoWallTurnPage(bool forward) = 0;
    virtual void photoWallZoomIn() = 0;
    virtual void photoWallZoomOut() = 0;
    virtual void postToPhotoWall(int message, intptr_t wParam, intptr_t lParam) = 0;
    // A zoom step (+0.1, -0.1), applied only while the magnifier is visible.
    virtual void magnifierZoomBy(double step) = 0;

    // Posts a window message to the main dialog; `payload` travels with it.
    virtual void postToMainDialog(int message, intptr_t wParam, intptr_t lParam, std::any payload) = 0;

    // Puts UTF-8 text on the clipboard. True once the UI thread has set it.
    virtual bool setClipboardText(const std::string& utf8) = 0;
};
