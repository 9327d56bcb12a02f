#pragma once
// Process-wide SDL set-up, called by the UI thread once at start-up and once
// at shutdown. Video is initialised here; audio is opened by each sound
// output itself.

// SDL_Init with the video subsystem and the render scale quality "1"
// (linear). False when SDL cannot start its video subsystem (the reason is
// logged); the video surfaces then fall back to software drawing.
bool initSdl();
// SDL_Quit; after every SDL window, renderer and sound output is gone.
void quitSdl();
