// The recording requests of the clients: "MsgMediaRecord" and "MsgVoiceData".
#include "hub/dispatch/dispatch_family.h"

#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/recording_control.h"
#include "platform/window_message.h"

#include <filesystem>
#include <fstream>

namespace {

// Replay: the last recording, when it names a readable file, goes to the
// player as a file of our own.
void replayLastRecording(const Dispatch& d)
{
    if (!d.targets.components)
        return;
    const std::string path = d.targets.components->profile->getString("SET", "lastfile");
    // An ifstream can open a directory on Linux, so this shows only that the path can be read; the
    // regular-file test below turns directories away.
    if (path.empty() || !std::ifstream(path, std::ios::binary).is_open())
        return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    d.post(UM_OPEN_MEDIA, 0, 0, components::MediaOpenRequest{path, true});
}

DispatchResult msgMediaRecord(const Dispatch& d)
{
    FieldReader r(d.message);
    const int32_t action = r.readInt("action");
    const bool enableClientVoice = r.readBool("enableClientVoice");
    // Both fields are read whatever the action, so one that the reader rejects ends even a stop
    // request before anything is done.
    if (!r.ok())
        return fieldErrorOf(r);
    switch (action) {
    case 0:
        stopRecording(d.handler, d.targets);
        break;
    case 1:
        // The result can be dropped because startRecording itself tells every client 1 or -1;
        // cases 2 and 3 send their state from here instead.
        startRecording(d.handler, d.targets, enableClientVoice);
        break;
    case 2:
        d.handler.recorder().setPaused(true);
        broadcastRecordState(d.targets, kRecordPaused);
        break;
    case 3:
        d.handler.recorder().setPaused(false);
        broadcastRecordState(d.targets, kRecordResumed);
        break;
    case 4:
        replayLastRecording(d);
        break;
    default:
        break;
    }
    return std::nullopt;
}

DispatchResult msgVoiceData(const Dispatch& d)
{
    // The bytes come from the payload and not from message fields, so there is no field error to
    // return.
    d.handler.recorder().pushClientVoice(d.payload, d.payloadLength);
    return std::nullopt;
}

}  // namespace

void addRecordingMessages(DispatchTable& table)
{
    table["MsgMediaRecord"] = msgMediaRecord;
    table["MsgVoiceData"] = msgVoiceData;
}
