#pragma once
// The lesson recorder and what the recording, screenshot and companion
// requests reach: the profile, screenshots, and stopping a recording as the
// clients hear of it. Application thread, at start-up.
#include <string>

class ActionHandler;
class MessageServer;
class ScreenPictureSource;
struct DispatchTargets;
struct HubComponents;

// The recorder over `capture` (which outlives it), the profile with the
// product's `edition`, and the screenshot service.
void installRecordingComponents(HubComponents& components, ScreenPictureSource& capture, const std::string& edition);
// After the action handler exists: the main dialog's stop, the server's UDP
// commands "start-record" and "stop-record", and the stop of a recording
// whose file cannot be written. The arguments outlive the server.
void installRecordingControl(HubComponents& components, ActionHandler& handler, const DispatchTargets& targets,
                             MessageServer& server);
