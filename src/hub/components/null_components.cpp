/*
 * Supplies do-nothing implementations of the component interfaces and fills a new HubComponents
 * with them, so callers can use any member without testing for a missing one. The constructor
 * calls one maker per member; the makers hand the file-local classes out as interface pointers.
 * Requests are answered with failure values (false, 0, an empty string), while hides, stops and
 * streamed data are mostly swallowed in silence. The only state is the logged flag in each
 * OnceNotice, an atomic, so the calls need no particular order or thread.
 */
#include "hub/components/null_components.h"

#include "platform/logger.h"

#include <atomic>

namespace components {

namespace {

// Logs the component's absence the first time it is used.
class OnceNotice {
public:
    // Keeps the pointer and does not copy the text, so the name must outlive the notice; the
    // string literals used below do.
    explicit OnceNotice(const char* name) : name_(name) {}
    void used() const
    {
        // exchange returns the previous value, so when two threads make the first call together
        // exactly one sees false and logs. A separate load and store could let both through.
        if (!logged_.exchange(true))
            logout("%s: not part of this build", name_);
    }

private:
    const char* name_;
    // Mutable so that used() can be const and work through the const references NullHostedNetwork
    // passes. The flag belongs to the object, not the class: a second null component of the same
    // kind logs once more.
    mutable std::atomic<bool> logged_{false};
};

// Opening, seeking and pausing share one notice, so whichever comes first is the one logged. The
// packet and remote-data calls stay silent. expectLiveOpen is not overridden because the
// interface's default already ignores it.
class NullMediaPlayer final : public MediaPlayer {
public:
    bool openLive(bool, int, int, int) override { return fail(); }
    void pushLivePacket(const void*, int) override {}
    bool openPath(const MediaOpenRequest&) override { return fail(); }
    bool openRemote(const std::u16string&, int64_t, int64_t, int64_t) override { return fail(); }
    void onRemoteData(const void*, int, int64_t, int64_t) override {}
    void onRemoteSeekResult(int64_t, int64_t, int64_t) override {}
    void clientRemoved(int64_t) override {}
    // False is the interface's answer for a player that was already closed, which matches
    // isOpen().
    bool close() override { return false; }
    bool isOpen() const override { return false; }
    void seek(int64_t) override { notice_.used(); }
    void setPaused(bool) override { notice_.used(); }
    int64_t getPosition() const override { return 0; }
    // With a duration of 0 no target satisfies 0 <= target < duration, so a caller that checks the
    // range first finds nothing to seek to.
    int64_t getDuration() const override { return 0; }
    void setRotation(int) override {}

private:
    bool fail()
    {
        notice_.used();
        return false;
    }
    OnceNotice notice_{"MediaPlayer"};
};

class NullBrushOverlay final : public BrushOverlay {
public:
    void show(bool show) override
    {
        // Only a request to show counts as use. Callers may hide the overlay unconditionally, for
        // example when resetting the tools, without causing a log line.
        if (show)
            notice_.used();
    }
    bool isShown() const override { return false; }
    void setColor(int) override {}
    void setPenSize(int) override {}
    void clear() override {}
    void erasePath(const std::vector<int32_t>&, int) override {}
    void present() override {}
    void addPointerPoint(int, int, bool, bool) override {}

private:
    OnceNotice notice_{"BrushWnd"};
};

class NullSpotlight final : public Spotlight {
public:
    void show(bool show) override
    {
        if (show)
            notice_.used();
    }
    // Constant, since show(true) opens nothing; code that tests the flag after showing sees the
    // tool as still off.
    bool isShown() const override { return false; }
    void toggleMagnify() override {}
    void nextShape() override {}
    void resize(bool) override {}
    void moveBy(int16_t, int16_t) override {}
    void moveTo(int, int) override {}

private:
    OnceNotice notice_{"SpotlightWnd"};
};

// zoomBy is meant to be called only while the magnifier is shown, and isShown() is false here, so
// it needs no notice.
class NullMagnifier final : public Magnifier {
public:
    void show(bool show) override
    {
        if (show)
            notice_.used();
    }
    bool isShown() const override { return false; }
    void zoomBy(float) override {}

private:
    OnceNotice notice_{"MagniferWnd"};
};

class NullPhotoWall final : public PhotoWall {
public:
    // The notice sits on setPhotos rather than show, unlike the other tool windows: show(true)
    // with no photos set before it leaves no trace in the log.
    void setPhotos(const std::vector<std::u16string>&, int) override { notice_.used(); }
    void show(bool) override {}
    bool isShown() const override { return false; }
    void turnPage(bool) override {}
    void zoomIn() override {}
    void zoomOut() override {}
    void post(int, intptr_t, intptr_t) override {}

private:
    OnceNotice notice_{"PhotoWallWnd"};
};

class NullBlackScreen final : public BlackScreen {
public:
    void showBlackScreen() override { notice_.used(); }
    void hideBlackScreen() override {}

private:
    OnceNotice notice_{"BlackWnd"};
};

class NullCamera final : public Camera {
public:
    // False reads as "no capture device". This is the call that logs; showCamera is silent for
    // both values.
    bool nextCamera() override
    {
        notice_.used();
        return false;
    }
    void showCamera(bool) override {}

private:
    OnceNotice notice_{"CameraDlg"};
};

class NullClassroomWindows final : public ClassroomWindows {
public:
    void showTimer(int, int, bool) override { notice_.used(); }
    void closeTimer() override {}
    void showName(const std::string&) override { notice_.used(); }
    void closeName() override {}
    bool showPicture(const std::string& path) override
    {
        // An empty path is a request to close the viewer, so it is not logged. For example, ""
        // returns false silently, while "a.jpg" logs on first use and also returns false; the
        // result alone does not tell the two apart.
        if (!path.empty())
            notice_.used();
        return false;
    }
    void showSecondStartWindow(bool show) override
    {
        if (show)
            notice_.used();
    }

private:
    OnceNotice notice_{"classroom windows"};
};

class NullStartWindow final : public StartWindow {
public:
    void showWelcome(bool show) override
    {
        if (show)
            notice_.used();
    }
    void setClientAddress(uint32_t) override {}
    void serverStateChanged() override {}

private:
    OnceNotice notice_{"WelcomeWnd"};
};

class NullSettingsDialog final : public SettingsDialog {
public:
    // Returns at once instead of running a modal loop, so the caller carries on as if the dialog
    // had been closed.
    void open() override { notice_.used(); }
    void closeIfOpen() override {}
    void serverStateChanged() override {}

private:
    OnceNotice notice_{"SetWnd"};
};

// The four requests share one notice, so a session that opens a file, starts the show and jumps to
// slides gives one log line. closeFile and stop have nothing to end.
class NullPptController final : public PptController {
public:
    void openFile(const std::string&) override { notice_.used(); }
    void closeFile() override {}
    void startShow() override { notice_.used(); }
    void gotoSlide(int) override { notice_.used(); }
    void requestImages(const std::string&, const std::string&) override { notice_.used(); }
    void stop() override {}

private:
    OnceNotice notice_{"PptController"};
};

class NullScreenEncodeService final : public ScreenEncodeService {
public:
    int64_t addConsumer(ScreenEncodeCallback) override
    {
        notice_.used();
        // 0 is the interface's "cannot start" value and never a real handle. The callback is
        // destroyed on return without being called, so a consumer gets no packets and no kind 3
        // stop either; it must act on the 0.
        return 0;
    }
    void removeConsumer(int64_t) override {}
    void closeAll() override { notice_.used(); }
    // Leaves the output value untouched, so callers must check the result before reading it.
    bool getHeader(Json::Value&) override { return false; }
    void requestKeyFrame() override {}
    void raiseStop() override {}
    void shutdown() override {}

private:
    OnceNotice notice_{"ScreenEncodeService"};
};

// setWriteFailureHandler and stopIfWriteFailed keep the interface's defaults: the handler is
// dropped and no failed recording is ever reported.
class NullRecorder final : public Recorder {
public:
    bool start(const std::string&, bool, int, int) override
    {
        notice_.used();
        return false;
    }
    void setWatermark(const std::string&) override {}
    void run() override {}
    void setPaused(bool) override {}
    void pushClientVoice(const void*, int) override {}
    // False means no file was being written, which holds because start never succeeds.
    bool stop() override { return false; }
    void shutdown() override {}

private:
    OnceNotice notice_{"ScreenRecorder"};
};

class NullRecordingControl final : public RecordingControl {
public:
    void stopRecording() override { notice_.used(); }

private:
    OnceNotice notice_{"stopRecording"};
};

class NullScreenshotService final : public ScreenshotService {
public:
    bool saveScreenshot(const std::string&) override
    {
        notice_.used();
        return false;
    }

private:
    OnceNotice notice_{"captureDesktopBitmap"};
};

// The one null component without a notice: reads and writes leave no log line. A getInt result of
// 0 cannot be told from a stored 0, and an empty docDir means there is no documents folder.
class NullProfile final : public Profile {
public:
    int getInt(const std::string&, const std::string&) override { return 0; }
    std::string getString(const std::string&, const std::string&) override { return {}; }
    bool setString(const std::string&, const std::string&, const std::string&) override { return false; }
    std::string docDir() override { return {}; }
    std::string editionId() override { return {}; }
};

// start carries the notice, so a client that goes on sending audio after the refusal does not
// reach the log through queuePacket.
class NullClientAudioPlayer final : public ClientAudioPlayer {
public:
    bool start(int, int, const void*, int, int64_t) override
    {
        notice_.used();
        return false;
    }
    void queuePacket(const void*, int, int64_t) override {}
    void stopFrom(int64_t) override {}
    void stop() override {}

private:
    OnceNotice notice_{"ClientAudioPlayer"};
};

class NullLiveService final : public LiveService {
public:
    bool start() override
    {
        notice_.used();
        return false;
    }
    void stop() override {}

private:
    OnceNotice notice_{"LiveService"};
};

class NullAirPlayReceiver final : public AirPlayReceiver {
public:
    bool start() override
    {
        notice_.used();
        return false;
    }
    void stop() override {}

private:
    OnceNotice notice_{"AirPlay receiver"};
};

class NullCompanionServers final : public CompanionServers {
public:
    void configureAndStart(const std::string&) override { notice_.used(); }
    void stop() override {}
    void endCompanionPrograms() override {}
    void launchClassroomServer(const std::vector<std::string>&, int) override { notice_.used(); }
    // Every name reads as not running, in keeping with launchClassroomServer, which starts
    // nothing.
    bool isProcessRunning(const std::string&) override { return false; }

private:
    OnceNotice notice_{"companion programs"};
};

// Uses a notice per operation instead of one for the component, so the log can hold up to five
// lines, each naming the call that was tried. hostedNetworkKey, the waits and stopWaits are
// silent.
class NullHostedNetwork final : public HostedNetwork {
public:
    // The ssid and key arguments are left as the caller passed them; they mean something only on
    // success.
    bool openHostedNetwork(std::string&, std::string&) override { return fail(openNotice_); }
    std::string hostedNetworkAddress() override { return empty(addressNotice_); }
    std::string hostedNetworkSsid() override { return empty(ssidNotice_); }
    std::string hostedNetworkKey() override { return std::string(); }
    bool isHostedNetworkAddress(uint32_t) override { return fail(addressTestNotice_); }
    void closeHostedNetwork() override { closeNotice_.used(); }
    // Returns false without sleeping, the same answer as during shutdown, so a job polling for the
    // hosted address gives up at once. Returning true here without sleeping would make such a loop
    // spin.
    bool waitUnlessStopping(int) override { return false; }
    void stopWaits() override {}

private:
    // Takes the notice as a parameter because this class has several; the member function of the
    // same name in NullMediaPlayer has just one to use.
    static bool fail(const OnceNotice& notice)
    {
        notice.used();
        return false;
    }
    static std::string empty(const OnceNotice& notice)
    {
        notice.used();
        return std::string();
    }
    OnceNotice openNotice_{"hostedNetworkOpen"};
    OnceNotice addressNotice_{"hostedNetworkAddress"};
    OnceNotice ssidNotice_{"hostedNetworkSsid"};
    OnceNotice addressTestNotice_{"isHostedNetworkAddress"};
    OnceNotice closeNotice_{"closeHostedNetwork"};
};

}  // namespace

// The makers are the only way to reach these classes from other sources, as the classes have
// internal linkage. Deleting through the returned interface pointer works because each interface
// has a virtual destructor.
std::unique_ptr<MediaPlayer> makeNullMediaPlayer() { return std::make_unique<NullMediaPlayer>(); }
std::unique_ptr<BrushOverlay> makeNullBrushOverlay() { return std::make_unique<NullBrushOverlay>(); }
std::unique_ptr<Spotlight> makeNullSpotlight() { return std::make_unique<NullSpotlight>(); }
std::unique_ptr<Magnifier> makeNullMagnifier() { return std::make_unique<NullMagnifier>(); }
std::unique_ptr<PhotoWall> makeNullPhotoWall() { return std::make_unique<NullPhotoWall>(); }
std::unique_ptr<BlackScreen> makeNullBlackScreen() { return std::make_unique<NullBlackScreen>(); }
std::unique_ptr<Camera> makeNullCamera() { return std::make_unique<NullCamera>(); }
std::unique_ptr<StartWindow> makeNullStartWindow() { return std::make_unique<NullStartWindow>(); }
std::unique_ptr<SettingsDialog> makeNullSettingsDialog() { return std::make_unique<NullSettingsDialog>(); }
std::unique_ptr<PptController> makeNullPptController() { return std::make_unique<NullPptController>(); }
std::unique_ptr<ScreenEncodeService> makeNullScreenEncodeService()
{
    return std::make_unique<NullScreenEncodeService>();
}
std::unique_ptr<Recorder> makeNullRecorder() { return std::make_unique<NullRecorder>(); }
std::unique_ptr<RecordingControl> makeNullRecordingControl() { return std::make_unique<NullRecordingControl>(); }
std::unique_ptr<Profile> makeNullProfile() { return std::make_unique<NullProfile>(); }
std::unique_ptr<ScreenshotService> makeNullScreenshotService() { return std::make_unique<NullScreenshotService>(); }
std::unique_ptr<ClientAudioPlayer> makeNullClientAudioPlayer() { return std::make_unique<NullClientAudioPlayer>(); }
std::unique_ptr<LiveService> makeNullLiveService() { return std::make_unique<NullLiveService>(); }
std::unique_ptr<AirPlayReceiver> makeNullAirPlayReceiver() { return std::make_unique<NullAirPlayReceiver>(); }
std::unique_ptr<CompanionServers> makeNullCompanionServers() { return std::make_unique<NullCompanionServers>(); }
std::unique_ptr<HostedNetwork> makeNullHostedNetwork() { return std::make_unique<NullHostedNetwork>(); }
std::unique_ptr<ClassroomWindows> makeNullClassroomWindows() { return std::make_unique<NullClassroomWindows>(); }

}  // namespace components

// Upholds the rule that members are never null: a member added to the struct needs a maker here
// too, or it starts as an empty pointer that callers dereference. Initialisation follows the
// declaration order in the struct, not this list, which is harmless as no maker depends on another
// member.
HubComponents::HubComponents()
    : mediaPlayer(components::makeNullMediaPlayer()), brush(components::makeNullBrushOverlay()),
      spotlight(components::makeNullSpotlight()), magnifier(components::makeNullMagnifier()),
      photoWall(components::makeNullPhotoWall()), blackScreen(components::makeNullBlackScreen()),
      camera(components::makeNullCamera()), startWindow(components::makeNullStartWindow()),
      settings(components::makeNullSettingsDialog()), ppt(components::makeNullPptController()),
      screenEncoder(components::makeNullScreenEncodeService()), recorder(components::makeNullRecorder()),
      recordingControl(components::makeNullRecordingControl()), profile(components::makeNullProfile()),
      screenshots(components::makeNullScreenshotService()),
      clientAudio(components::makeNullClientAudioPlayer()), liveService(components::makeNullLiveService()),
      airPlay(components::makeNullAirPlayReceiver()), companions(components::makeNullCompanionServers()),
      hostedNetwork(components::makeNullHostedNetwork()),
      classroom(components::makeNullClassroomWindows())
{
}

// Members are destroyed in reverse declaration order, classroom first and mediaPlayer last,
// including real components installed later. Only destructors run here; stop() and shutdown() are
// not called, so an ordered shutdown has to happen before this.
HubComponents::~HubComponents() = default;
