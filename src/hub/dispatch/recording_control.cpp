/*
 * Starts and stops the screen recording and tells the clients of each change of state.
 * startRecording reserves a new file in the "Record" folder, reads rate and quality from the
 * profile and only then starts the recorder. Both ways of stopping also notify the classroom
 * server if the profile names one. The file helpers never overwrite: a taken name gets a number.
 */
#include "hub/dispatch/recording_control.h"

#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/net/message_server.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "platform/screen_capture.h"
#include "platform/window_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

// A screen wider than 2048 gets 5 whatever the setting; otherwise the setting is held to 5..30, so
// 0 gives 5 and 60 gives 30.
int recordingFrameRate(int setting, int screenWidth)
{
    if (screenWidth > 2048)
        return 5;
    return std::clamp(setting, 5, 30);
}

int recordingBitRate(int quality, int width, int height)
{
    static const double factors[] = {0.25, 0.5, 1.0, 2.0};
    // Quality is held to 0..3 so that it stays a valid index. Quality 2 at 1920 x 1080 gives
    // 2073600, quality 0 a quarter of it, 518400. The product is computed in double from the left,
    // so width * height is never an int product.
    return static_cast<int>(factors[std::clamp(quality, 0, 3)] * width * height);
}

std::string recordingFileName(const std::tm& t)
{
    char name[64];
    std::snprintf(name, sizeof name, "%d%02d%02d-%02d.%02d.%02d.MP4", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

namespace {

// The first of `folder`/`name`, "<stem>-1<extension>", "-2"... (up to 999)
// that `make` creates; `make` fails with errno EEXIST for a taken name.
std::string firstFreeName(const std::string& folder, const std::string& name,
                          const std::function<bool(const std::string&)>& make)
{
    const std::filesystem::path base(name);
    const std::string stem = base.stem().string(), extension = base.extension().string();
    for (int n = 0; n < 1000; ++n) {
        // The number goes before the extension: "clip.MP4", then "clip-1.MP4", "clip-2.MP4".
        const std::string candidate = n == 0 ? name : stem + "-" + std::to_string(n) + extension;
        const std::string path = (std::filesystem::path(folder) / candidate).string();
        if (make(path))
            return path;
        // Another error, such as a missing folder, would hit the other names as well, so the
        // search ends with "". errno must still be that of the failed call: `make` may do nothing
        // after it that changes errno.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

}  // namespace

std::string createExclusiveFile(const std::string& folder, const std::string& name)
{
    return firstFreeName(folder, name, [](const std::string& path) {
        // O_EXCL makes the test and the creation one step, so two starts in the same second cannot
        // get the same file. The empty file stays behind and holds the name after the close.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    });
}

std::string linkUnderFreeName(const std::string& file, const std::string& folder, const std::string& name)
{
    // A hard link copies nothing and fails with EEXIST instead of replacing a file. It cannot
    // cross file systems; then the result is "".
    return firstFreeName(folder, name, [&file](const std::string& path) { return ::link(file.c_str(), path.c_str()) == 0; });
}

void broadcastRecordState(const DispatchTargets& targets, int state)
{
    if (!targets.server)
        return;
    Json::Value message(Json::objectValue);
    message["dataLength"] = 0;
    message["state"] = state;
    targets.server->broadcastMessage(std::string(kMessageClassPrefix) + "MsgMediaRecordState", message, nullptr, 0,
                                     kAllClients);
}

bool startRecording(ActionHandler& handler, const DispatchTargets& targets, bool enableClientVoice)
{
    bool started = false;
    components::Profile* profile = targets.components ? targets.components->profile.get() : nullptr;
    const std::string docDir = profile ? profile->docDir() : std::string();
    std::error_code error;
    const std::string folder = docDir.empty() ? std::string() : docDir + "/Record";
    // A failure here is not looked at: createExclusiveFile then fails in the missing folder and
    // the start is reported as failed.
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string path = folder.empty() ? std::string() : createExclusiveFile(folder, recordingFileName(local));
    if (path.empty()) {
        logout("startRecording: no file in the recording folder \"%s\"", folder.c_str());
    } else {
        // A non-empty path implies a documents folder and so a profile, which is why it is used
        // without a null check from here on.
        profile->setString("SET", "lastfile", path);
        const ScreenRect screen = queryPrimaryMonitor();
        const int fps = recordingFrameRate(profile->getInt("SET", "RECORD_FRAME_RATE"), screen.width);
        const int bitRate = recordingBitRate(profile->getInt("SET", "RECORD_QUALITY"), screen.width, screen.height);
        started = handler.recorder().start(path, enableClientVoice, fps, bitRate);
        // The watermark is set between start and run, and neither call is made on a recorder that
        // did not start.
        if (started) {
            handler.recorder().setWatermark(profile->getString("SET", "WATERMARK"));
            handler.recorder().run();
        } else {
            std::filesystem::remove(path, error);  // nothing was recorded into it
        }
    }
    // Sent on every outcome, so clients that wait for the start also hear of a failure.
    broadcastRecordState(targets, started ? kRecordStarted : kRecordStartFailed);
    return started;
}

namespace {

void tellClassroomServer(const DispatchTargets& targets, bool stopped)
{
    components::Profile* profile = targets.components ? targets.components->profile.get() : nullptr;
    const int classroomServer = profile ? profile->getInt("Interop", "TRKHWND") : 0;
    // 0, also used when there is no profile, means nobody to notify. A failed send is only logged
    // and does not hold up the stop.
    if (classroomServer != 0) {
        LocalMessage notice;
        notice.message = UM_RECORDING_STATE;
        notice.wParam = stopped ? 1 : 0;
        if (!sendLocalMessage(static_cast<uint32_t>(classroomServer), notice))
            logout("stopRecording: the classroom server %d does not listen", classroomServer);
    }
}

}  // namespace

// The clients hear kRecordStopped whatever the recorder's stop returned; only the classroom server
// is told the result, as wParam 1 or 0.
void stopRecording(ActionHandler& handler, const DispatchTargets& targets)
{
    const bool stopped = handler.recorder().stop();
    tellClassroomServer(targets, stopped);
    broadcastRecordState(targets, kRecordStopped);
}

void stopFailedRecording(ActionHandler& handler, const DispatchTargets& targets)
{
    // Nothing is sent unless this call ended a recording because of a write error, so calling it
    // during a healthy recording has no effect here. After such an end the clients get
    // kRecordStartFailed instead of kRecordStopped, which tells it apart from a normal stop.
    if (!handler.recorder().stopIfWriteFailed())
        return;
    tellClassroomServer(targets, true);
    broadcastRecordState(targets, kRecordStartFailed);
}
