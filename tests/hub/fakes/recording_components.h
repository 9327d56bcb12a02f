/*
 * Stands in for the hub's components without doing their work: a logged call becomes one line of
 * text in a CallLog, and callers that expect a result get a canned one. installAll puts one fake
 * per component into a HubComponents, and all of them hold a reference to the same log, which
 * therefore has to outlive them. Because the entries share one list behind one mutex, their order
 * holds across components and threads. The fakes keep state only where callers read it back:
 * shown_ in the window fakes and open_ in the media player. Tests read the log as copies, whole or
 * filtered by prefix.
 */
#pragma once
// Recording fakes of the hub's components: every call is appended to one
// shared log with its arguments and the calling thread, so tests see what
// the dialog, the dispatcher and the server events did, in which order and
// on which thread. Thread-safe.
#include "hub/components/hub_components.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Each public method takes the mutex, directly or through calls(), so a test may read while other
// threads still append. The mutex is not recursive: a method that uses calls(), as texts and
// matching do, must not hold the lock itself.
class CallLog {
public:
    struct Call {
        std::string text;  // "Component.method args"
        std::thread::id thread;
    };
    void add(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // add runs on the thread that made the call, so the id has to be taken here; taken in a
        // getter it would name the reading thread.
        calls_.push_back({std::move(text), std::this_thread::get_id()});
    }
    // Copies the list under the lock, so the caller can walk the result while add goes on. Entries
    // added later do not show up in it.
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls())
            out.push_back(c.text);
        return out;
    }
    // Calls whose text starts with `prefix`.
    std::vector<Call> matching(const std::string& prefix) const
    {
        std::vector<Call> out;
        // The test is purely textual: rfind from position 0 can match only at the start, so
        // "MediaPlayer.seek 1" also picks up "MediaPlayer.seek 10". An empty prefix matches every
        // entry.
        for (const Call& c : calls())
            if (c.text.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    // Lets a test look at one phase alone; copies handed out earlier keep their entries.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

namespace fakes {

// Flags appear in the log as 1 or 0, and expected texts in tests depend on that spelling.
inline std::string b(bool v) { return v ? "1" : "0"; }

// Position and duration are constants, so seek leaves an entry but changes nothing that a caller
// can read back.
class MediaPlayer : public components::MediaPlayer {
public:
    explicit MediaPlayer(CallLog& log) : log_(log) {}
    // Set it to false to make the open methods report failure; the attempt is logged either way.
    bool openResult = true;
    bool openLive(bool bgra, int w, int h, int codec) override
    {
        // openLive(true, 1280, 720, 2) is logged as "MediaPlayer.openLive 1 1280x720 2".
        log_.add("MediaPlayer.openLive " + b(bgra) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                 std::to_string(codec));
        // Overwrites the earlier state, so a failed open after a successful one leaves isOpen()
        // false.
        open_ = openResult;
        return openResult;
    }
    void pushLivePacket(const void*, int length) override { log_.add("MediaPlayer.pushLivePacket " + std::to_string(length)); }
    void expectLiveOpen(int codecIndex) override { log_.add("MediaPlayer.expectLiveOpen " + std::to_string(codecIndex)); }
    bool openPath(const components::MediaOpenRequest& r) override
    {
        // The " own" suffix appears only for ownFile, so an exact comparison tells both kinds of
        // request apart while a prefix search finds either.
        log_.add("MediaPlayer.openPath " + r.text + (r.ownFile ? " own" : ""));
        open_ = openResult;
        return openResult;
    }
    bool openRemote(const std::u16string&, int64_t size, int64_t, int64_t opener) override
    {
        log_.add("MediaPlayer.openRemote " + std::to_string(size) + " from " + std::to_string(opener));
        return openResult;
    }
    void onRemoteData(const void*, int length, int64_t, int64_t) override { log_.add("MediaPlayer.onRemoteData " + std::to_string(length)); }
    void onRemoteSeekResult(int64_t offset, int64_t, int64_t) override { log_.add("MediaPlayer.onRemoteSeekResult " + std::to_string(offset)); }
    // Leaves no entry, so the log cannot show whether this was called.
    void clientRemoved(int64_t) override {}
    // Logged even when nothing is open. The result is the state before the call: after a
    // successful openPath the first close returns true and a second one false.
    bool close() override
    {
        log_.add("MediaPlayer.close");
        const bool was = open_;
        open_ = false;
        return was;
    }
    bool isOpen() const override { return open_; }
    void seek(int64_t t) override { log_.add("MediaPlayer.seek " + std::to_string(t)); }
    void setPaused(bool p) override { log_.add("MediaPlayer.setPaused " + b(p)); }
    int64_t getPosition() const override { return 0; }
    int64_t getDuration() const override { return 5000000; }
    void setRotation(int) override {}

private:
    CallLog& log_;
    // Atomic so that isOpen() can be read on a thread other than the one that opens or closes.
    std::atomic<bool> open_{false};
};

// A window with show/isShown; the rest logs its name.
template <typename Base>
class Shown : public Base {
public:
    // The name, not the class, is the prefix of the entries: those of BrushOverlay start with
    // "BrushWnd.". Only the pointer is kept, so pass a string literal, as the derived classes do,
    // or text that outlives the fake.
    Shown(CallLog& log, const char* name) : log_(log), name_(name) {}
    void show(bool s) override
    {
        // The entry goes in before the flag changes, so a thread that sees the new isShown() value
        // finds the call already in the log.
        log_.add(std::string(name_) + ".show " + b(s));
        shown_ = s;
    }
    bool isShown() const override { return shown_; }

protected:
    void note(const std::string& what) { log_.add(std::string(name_) + "." + what); }
    CallLog& log_;
    const char* name_;
    std::atomic<bool> shown_{false};
};

class BrushOverlay : public Shown<components::BrushOverlay> {
public:
    explicit BrushOverlay(CallLog& log) : Shown(log, "BrushWnd") {}
    void setColor(int rgb) override { note("setColor " + std::to_string(rgb)); }
    void setPenSize(int s) override { note("setPenSize " + std::to_string(s)); }
    void clear() override { note("clear"); }
    void erasePath(const std::vector<int32_t>& p, int d) override
    {
        // Logs half the number of values, not the values: a vector of six gives 3, and an odd last
        // value is not counted.
        note("erasePath " + std::to_string(p.size() / 2) + " " + std::to_string(d));
    }
    void present() override { note("present"); }
    void addPointerPoint(int x, int y, bool r, bool p) override
    {
        // The two flags stand together without a space: point 5,6 with false and true ends in "5,6
        // 01".
        note("addPointerPoint " + std::to_string(x) + "," + std::to_string(y) + " " + b(r) + b(p));
    }
};

class Spotlight : public Shown<components::Spotlight> {
public:
    explicit Spotlight(CallLog& log) : Shown(log, "SpotlightWnd") {}
    void toggleMagnify() override { note("toggleMagnify"); }
    void nextShape() override { note("nextShape"); }
    void resize(bool l) override { note("resize " + b(l)); }
    void moveBy(int16_t dx, int16_t dy) override { note("moveBy " + std::to_string(dx) + "," + std::to_string(dy)); }
    void moveTo(int x, int y) override { note("moveTo " + std::to_string(x) + "," + std::to_string(y)); }
};

class Magnifier : public Shown<components::Magnifier> {
public:
    explicit Magnifier(CallLog& log) : Shown(log, "MagniferWnd") {}
    // The factor is left out of the entry, so a test can count zooms but not tell in from out.
    void zoomBy(float) override { note("zoomBy"); }
};

class PhotoWall : public Shown<components::PhotoWall> {
public:
    explicit PhotoWall(CallLog& log) : Shown(log, "PhotoWallWnd") {}
    void setPhotos(const std::vector<std::u16string>& urls, int index) override
    {
        note("setPhotos " + std::to_string(urls.size()) + " " + std::to_string(index));
    }
    void turnPage(bool n) override { note("turnPage " + b(n)); }
    void zoomIn() override { note("zoomIn"); }
    void zoomOut() override { note("zoomOut"); }
    // Only the message number is logged; both parameters are dropped.
    void post(int m, intptr_t, intptr_t) override { note("post " + std::to_string(m)); }
};

// Counterpart of Shown for components without a shown flag. The fakes inherit it privately next to
// their interface, so users of a fake see only the interface. As with Shown, the name pointer is
// stored without copying the text.
class Simple {
protected:
    Simple(CallLog& log, const char* name) : log_(log), name_(name) {}
    void note(const std::string& what) { log_.add(std::string(name_) + "." + what); }
    CallLog& log_;
    const char* name_;
};

class BlackScreen : public components::BlackScreen, Simple {
public:
    explicit BlackScreen(CallLog& log) : Simple(log, "BlackWnd") {}
    void showBlackScreen() override { note("showBlackScreen"); }
    void hideBlackScreen() override { note("hideBlackScreen"); }
};

class Camera : public components::Camera, Simple {
public:
    explicit Camera(CallLog& log) : Simple(log, "CameraDlg") {}
    bool nextCamera() override
    {
        note("nextCamera");
        return true;
    }
    void showCamera(bool s) override { note("showCamera " + b(s)); }
};

class StartWindow : public components::StartWindow, Simple {
public:
    explicit StartWindow(CallLog& log) : Simple(log, "WelcomeWnd") {}
    void showWelcome(bool s) override { note("showWelcome " + b(s)); }
    void setClientAddress(uint32_t a) override { note("setClientAddress " + std::to_string(a)); }
    void serverStateChanged() override { note("serverStateChanged"); }
};

class SettingsDialog : public components::SettingsDialog, Simple {
public:
    explicit SettingsDialog(CallLog& log) : Simple(log, "SetWnd") {}
    void open() override { note("open"); }
    void closeIfOpen() override { note("closeIfOpen"); }
    void serverStateChanged() override { note("serverStateChanged"); }
};

class PptController : public components::PptController, Simple {
public:
    explicit PptController(CallLog& log) : Simple(log, "PptController") {}
    void openFile(const std::string& p) override { note("openFile " + p); }
    void closeFile() override { note("closeFile"); }
    void startShow() override { note("startShow"); }
    void gotoSlide(int s) override { note("gotoSlide " + std::to_string(s)); }
    void requestImages(const std::string& f, const std::string& m) override { note("requestImages " + f + " " + m); }
    void stop() override { note("stop"); }
};

class ScreenEncodeService : public components::ScreenEncodeService, Simple {
public:
    explicit ScreenEncodeService(CallLog& log) : Simple(log, "ScreenEncodeService") {}
    // The callback is dropped, so no encoded data ever reaches a consumer. Each caller gets the
    // same handle 1, which means removeConsumer entries cannot tell two consumers apart.
    int64_t addConsumer(components::ScreenEncodeCallback) override
    {
        note("addConsumer");
        return 1;
    }
    void removeConsumer(int64_t h) override { note("removeConsumer " + std::to_string(h)); }
    void closeAll() override { note("closeAll"); }
    // Leaves the Json value untouched and logs nothing; callers take their path for a header that
    // is not available.
    bool getHeader(Json::Value&) override { return false; }
    void requestKeyFrame() override { note("requestKeyFrame"); }
    void raiseStop() override { note("raiseStop"); }
    void shutdown() override { note("shutdown"); }
};

class Recorder : public components::Recorder, Simple {
public:
    explicit Recorder(CallLog& log) : Simple(log, "ScreenRecorder") {}
    // The arguments are not logged, so tests can check that and when recording started, not with
    // which settings.
    bool start(const std::string&, bool, int, int) override
    {
        note("start");
        return true;
    }
    void setWatermark(const std::string& path) override { note("setWatermark " + path); }
    void run() override { note("run"); }
    void setPaused(bool p) override { note("setPaused " + b(p)); }
    void pushClientVoice(const void*, int length) override { note("pushClientVoice " + std::to_string(length)); }
    // Returns false even after a successful start; the fake does not track whether a recording
    // runs.
    bool stop() override
    {
        note("stop");
        return false;
    }
    void shutdown() override { note("shutdown"); }
};

class RecordingControl : public components::RecordingControl, Simple {
public:
    explicit RecordingControl(CallLog& log) : Simple(log, "RecordingControl") {}
    void stopRecording() override { note("stopRecording"); }
};

class ClientAudioPlayer : public components::ClientAudioPlayer, Simple {
public:
    explicit ClientAudioPlayer(CallLog& log) : Simple(log, "ClientAudioPlayer") {}
    bool start(int c, int r, const void*, int, int64_t) override
    {
        note("start " + std::to_string(c) + " " + std::to_string(r));
        return true;
    }
    void queuePacket(const void*, int length, int64_t) override { note("queuePacket " + std::to_string(length)); }
    // A search for the prefix "ClientAudioPlayer.stop" finds these entries as well as those of
    // stop(); compare the whole text to separate them.
    void stopFrom(int64_t sender) override { note("stopFrom " + std::to_string(sender)); }
    void stop() override { note("stop"); }
};

class LiveService : public components::LiveService, Simple {
public:
    explicit LiveService(CallLog& log) : Simple(log, "LiveService") {}
    bool start() override
    {
        note("start");
        return true;
    }
    void stop() override { note("stop"); }
};

class AirPlayReceiver : public components::AirPlayReceiver, Simple {
public:
    explicit AirPlayReceiver(CallLog& log) : Simple(log, "AirPlay") {}
    bool start() override
    {
        note("start");
        return true;
    }
    void stop() override { note("stop"); }
};

class CompanionServers : public components::CompanionServers, Simple {
public:
    explicit CompanionServers(CallLog& log) : Simple(log, "Companions") {}
    void configureAndStart(const std::string&) override { note("configureAndStart"); }
    void stop() override { note("stop"); }
    void endCompanionPrograms() override { note("endCompanionPrograms"); }
    void launchClassroomServer(const std::vector<std::string>&, int) override { note("launchClassroomServer"); }
    // Unlogged, and no process counts as running, so callers take the path for an absent process.
    bool isProcessRunning(const std::string&) override { return false; }
};

// Replaces every member of `parts` by a recording fake writing to `log`.
inline void installAll(HubComponents& parts, CallLog& log)
{
    // Each fake keeps a reference to the log, so the log must be destroyed after parts. Call this
    // before anything takes pointers to the components, because each assignment drops what the
    // member held before.
    parts.mediaPlayer = std::make_unique<MediaPlayer>(log);
    parts.brush = std::make_unique<BrushOverlay>(log);
    parts.spotlight = std::make_unique<Spotlight>(log);
    parts.magnifier = std::make_unique<Magnifier>(log);
    parts.photoWall = std::make_unique<PhotoWall>(log);
    parts.blackScreen = std::make_unique<BlackScreen>(log);
    parts.camera = std::make_unique<Camera>(log);
    parts.startWindow = std::make_unique<StartWindow>(log);
    parts.settings = std::make_unique<SettingsDialog>(log);
    parts.ppt = std::make_unique<PptController>(log);
    parts.screenEncoder = std::make_unique<ScreenEncodeService>(log);
    parts.recorder = std::make_unique<Recorder>(log);
    parts.recordingControl = std::make_unique<RecordingControl>(log);
    parts.clientAudio = std::make_unique<ClientAudioPlayer>(log);
    parts.liveService = std::make_unique<LiveService>(log);
    parts.airPlay = std::make_unique<AirPlayReceiver>(log);
    parts.companions = std::make_unique<CompanionServers>(log);
}

}  // namespace fakes
