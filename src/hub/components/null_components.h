#pragma once
// Null components: what runs where a window or service is not part of the
// build. Each logs "<name>: not part of this build" on its first use only,
// reports "not shown" and failure, and does nothing else. Any thread.
#include "hub/components/hub_components.h"

#include <memory>

namespace components {

std::unique_ptr<MediaPlayer> makeNullMediaPlayer();
std::unique_ptr<BrushOverlay> makeNullBrushOverlay();
std::unique_ptr<Spotlight> makeNullSpotlight();
std::unique_ptr<Magnifier> makeNullMagnifier();
std::unique_ptr<PhotoWall> makeNullPhotoWall();
std::unique_ptr<BlackScreen> makeNullBlackScreen();
std::unique_ptr<Camera> makeNullCamera();
std::unique_ptr<StartWindow> makeNullStartWindow();
std::unique_ptr<SettingsDialog> makeNullSettingsDialog();
std::unique_ptr<PptController> makeNullPptController();
std::unique_ptr<ScreenEncodeService> makeNullScreenEncodeService();
std::unique_ptr<Recorder> makeNullRecorder();
std::unique_ptr<RecordingControl> makeNullRecordingControl();
std::unique_ptr<Profile> makeNullProfile();
std::unique_ptr<ScreenshotService> makeNullScreenshotService();
std::unique_ptr<ClientAudioPlayer> makeNullClientAudioPlayer();
std::unique_ptr<LiveService> makeNullLiveService();
std::unique_ptr<AirPlayReceiver> makeNullAirPlayReceiver();
std::unique_ptr<CompanionServers> makeNullCompanionServers();
std::unique_ptr<HostedNetwork> makeNullHostedNetwork();
std::unique_ptr<ClassroomWindows> makeNullClassroomWindows();

}  // namespace components
