#pragma once
// Windows and services that the main dialog drives but that are not part of
// this build yet. Each is one named call that logs that it was skipped and
// reports "not shown" / failure where it has a result, so the messages that
// drive them are handled up to the call.
#include <cstdint>
#include <string>

namespace pending {

// Media player.
void mediaPlayerClose();
bool mediaPlayerOpenPath(const std::string& pathOrUrl);
bool mediaPlayerIsOpen();
void mediaPlayerSeek(int64_t positionUs);
void mediaPlayerSetPaused(bool paused);
bool mediaPlayerOpenLive(bool bgra, int width, int height, int codecIndex);
// Tool windows.
void brushHide();
void brushShow();
bool brushShown();
void brushCommand(int command, intptr_t argument);
void spotlightHide();
void spotlightShow();
bool spotlightShown();
void spotlightCommand(int command, intptr_t argument);
void welcomeShow(bool show);
void welcomeSetClientAddress(uint32_t address);
void cameraNext();
void cameraStopAndHide();
bool magnifierShown();
void magnifierShow(bool show);
void photoWallHide();
bool photoWallShown();
void blackScreenHide();
void settingsOpen();
void settingsCloseIfOpen();
// Services.
void pptCloseFile();
void pptOpenFile(const std::string& path);
void screenEncodersCloseAll();
void screenEncodeStop();
void screenEncodeRequestKeyFrame();
void stopRecording();

}  // namespace pending
