/*
 * Stands in for windows and services with free functions that keep no state. Calls that would have
 * shown or done something log that they were skipped, and those with a result return false, so
 * callers take their failure or not-shown path. Hiding, closing or stopping something that never
 * appeared mostly needs no work and passes in silence.
 */
#include "hub/app/pending_windows.h"

#include "platform/logger.h"

namespace pending {

namespace {
void skipped(const char* call) { logout("%s: not part of this build", call); }
}  // namespace

void mediaPlayerClose() { skipped("MediaPlayer::close"); }
bool mediaPlayerOpenPath(const std::string&) { skipped("MediaPlayer::openPath"); return false; }
// Constant and unlogged, like the other state questions below: asking is harmless and may happen
// often.
bool mediaPlayerIsOpen() { return false; }
void mediaPlayerSeek(int64_t) { skipped("MediaPlayer::seek"); }
void mediaPlayerSetPaused(bool) { skipped("MediaPlayer::setPaused"); }
bool mediaPlayerOpenLive(bool, int, int, int) { skipped("MediaPlayer::openLive"); return false; }
// Nothing can be shown, so the state after hiding is already reached and there is nothing to log.
void brushHide() {}
void brushShow() { skipped("BrushWnd show"); }
bool brushShown() { return false; }
// The command number goes to the log; the argument is dropped.
void brushCommand(int command, intptr_t) { logout("BrushWnd command %d: not part of this build", command); }
void spotlightHide() {}
void spotlightShow() { skipped("SpotlightWnd show"); }
bool spotlightShown() { return false; }
void spotlightCommand(int command, intptr_t) { logout("SpotlightWnd command %d: not part of this build", command); }
void welcomeShow(bool show) { logout("WelcomeWnd::showWelcome %d: not part of this build", show ? 1 : 0); }
void welcomeSetClientAddress(uint32_t) {}
void cameraNext() { skipped("CameraDlg::nextCamera"); }
void cameraStopAndHide() {}
bool magnifierShown() { return false; }
void magnifierShow(bool) { skipped("MagniferWnd::show"); }
void photoWallHide() {}
bool photoWallShown() { return false; }
void blackScreenHide() {}
void settingsOpen() { skipped("SetWnd"); }
void settingsCloseIfOpen() {}
void pptCloseFile() {}
void pptOpenFile(const std::string& path) { logout("PptController::openFile %s: not part of this build", path.c_str()); }
void screenEncodersCloseAll() { skipped("ScreenEncodeService::closeAll"); }
void screenEncodeStop() {}
void screenEncodeRequestKeyFrame() { skipped("ScreenEncodeService key frame"); }
void stopRecording() { skipped("stopRecording"); }

}  // namespace pending
