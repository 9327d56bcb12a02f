#pragma once
// What a desktop capture takes from outside the board: the screen grab, the
// shutter sound and the time the screen gets to settle after our windows
// hide. The board holds one set and hands a copy to each capture; tests and
// benchmarks give their own. UI thread.
#include "platform/sound_clip.h"

#include <QImage>

#include <functional>
#include <memory>

struct CaptureServices {
    // The whole primary screen in physical pixels; a null image when there
    // is no screen to grab.
    std::function<QImage()> grabDesktop;
    // Plays the shutter after a whole-screen capture was saved; null: silent.
    std::shared_ptr<SoundClipPlayer> shutter;
    std::shared_ptr<const SoundClip> shutterClip;
    // Milliseconds between hiding the capture toolbar (after a sync with the
    // window system) and the grab: on X11 the grab shows every window, ours
    // included, so the server gets this long to repaint what they covered.
    int settleMs = 300;
};

// grabPrimaryMonitor, SDL2 sound and the generated shutter click, 300 ms.
CaptureServices defaultCaptureServices();

// A camera shutter's two clicks: 90 ms of decaying noise bursts, 44100 Hz.
std::shared_ptr<const SoundClip> makeShutterClick();
