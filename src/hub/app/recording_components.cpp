/*
 * Fills the component set in two stages. The first creates the recorder, the profile and the
 * screenshot service; the second needs an action handler and adds the recording control, then
 * gives the handler's recorder and the message server their callbacks. The local classes are thin
 * adapters from component interfaces to free functions. Stops asked for through the control or by
 * server command both end in the same stopRecording call on the same handler and targets.
 */
#include "hub/app/recording_components.h"

#include "hub/app/config_helpers.h"
#include "hub/app/doc_dir.h"
#include "hub/app/profile.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/recording_control.h"
#include "hub/net/message_server.h"
#include "media/screen_recorder_component.h"
#include "platform/quendra_ui.h"

#include <memory>

namespace {

class HubProfile final : public components::Profile {
public:
    explicit HubProfile(std::string edition) : edition_(std::move(edition)) {}
    int getInt(const std::string& section, const std::string& key) override { return profile::getInt(section, key); }
    std::string getString(const std::string& section, const std::string& key) override
    {
        return profile::getString(section, key);
    }
    bool setString(const std::string& section, const std::string& key, const std::string& value) override
    {
        return profile::setString(section, key, value);
    }
    std::string docDir() override { return getDocDir(); }
    std::string editionId() override { return edition_; }

private:
    const std::string edition_;
};

class DesktopScreenshots final : public components::ScreenshotService {
public:
    bool saveScreenshot(const std::string& path) override
    {
        // A null image means that nothing was captured and counts as a failure, as does a failed
        // write. The format is named explicitly, so the file is JPEG whatever extension the path
        // has.
        const QImage screen = captureDesktopBitmap();
        return !screen.isNull() && screen.save(QString::fromStdString(path), "JPEG");
    }
};

class HubRecordingControl final : public components::RecordingControl {
public:
    HubRecordingControl(ActionHandler& handler, const DispatchTargets& targets) : handler_(handler), targets_(targets) {}
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    void stopRecording() override { ::stopRecording(handler_, targets_); }

private:
    ActionHandler& handler_;
    const DispatchTargets& targets_;
};

}  // namespace

void installRecordingComponents(HubComponents& components, ScreenPictureSource& capture, const std::string& edition)
{
    components.recorder = std::make_unique<ScreenRecorderComponent>(capture);
    components.profile = std::make_unique<HubProfile>(edition);
    components.screenshots = std::make_unique<DesktopScreenshots>();
}

void installRecordingControl(HubComponents& components, ActionHandler& handler, const DispatchTargets& targets,
                             MessageServer& server)
{
    components.recordingControl = std::make_unique<HubRecordingControl>(handler, targets);
    // A file that cannot be written ends its recording on a worker thread
    // (the recorder's own threads cannot stop it).
    handler.recorder().setWriteFailureHandler([&handler, &targets] {
        // Tested when the failure happens, not at installation: targets is captured by reference,
        // so a postJob assigned later is still used. With none set, nothing is queued.
        if (targets.postJob)
            targets.postJob([&handler, &targets] { stopFailedRecording(handler, targets); });
    });
    server.setRecorderCommand([&handler, &targets](bool start) {
        if (start)
            startRecording(handler, targets, false);
        else
            stopRecording(handler, targets);
    });
}
