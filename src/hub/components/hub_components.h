#pragma once
// Every window and service that the main dialog, the dispatcher and the
// server events drive, behind their interfaces. The application owns one
// set and hands it over by reference; each member is a null component until
// the real one is installed (start-up replaces members before the server
// starts, tests install recording fakes). Members are never null.
#include "hub/components/classroom_windows.h"
#include "hub/components/media_player.h"
#include "hub/components/profile.h"
#include "hub/components/room_windows.h"
#include "hub/components/services.h"
#include "hub/components/tool_windows.h"

#include <memory>

struct HubComponents {
    HubComponents();  // every member a null component
    ~HubComponents();
    HubComponents(const HubComponents&) = delete;
    HubComponents& operator=(const HubComponents&) = delete;

    std::unique_ptr<components::MediaPlayer> mediaPlayer;
    std::unique_ptr<components::BrushOverlay> brush;
    std::unique_ptr<components::Spotlight> spotlight;
    std::unique_ptr<components::Magnifier> magnifier;
    std::unique_ptr<components::PhotoWall> photoWall;
    std::unique_ptr<components::BlackScreen> blackScreen;
    std::unique_ptr<components::Camera> camera;
    std::unique_ptr<components::StartWindow> startWindow;
    std::unique_ptr<components::SettingsDialog> settings;
    std::unique_ptr<components::PptController> ppt;
    std::unique_ptr<components::ScreenEncodeService> screenEncoder;
    std::unique_ptr<components::Recorder> recorder;
    std::unique_ptr<components::RecordingControl> recordingControl;
    std::unique_ptr<components::Profile> profile;
    std::unique_ptr<components::ScreenshotService> screenshots;
    std::unique_ptr<components::ClientAudioPlayer> clientAudio;
    std::unique_ptr<components::LiveService> liveService;
    std::unique_ptr<components::AirPlayReceiver> airPlay;
    std::unique_ptr<components::CompanionServers> companions;
    std::unique_ptr<components::HostedNetwork> hostedNetwork;
    std::unique_ptr<components::ClassroomWindows> classroom;
};
