/*
 * Feeds client messages, given as JSON text, through dispatchClientMessage and checks their three
 * effects: window messages posted to the main window, calls made on component fakes, and lines
 * written to the log. A fixture wires the handler, the fakes and a recording window together. Its
 * helper dispatches one message and then delivers the queued events, so a test can look at the
 * result at once. Tests that need another thread or an unprefixed class name call the dispatcher
 * directly. The slide show gate keeps its state across the whole process, which the last test has
 * to allow for.
 */
#include "capture/common/clock.h"
#include "fakes/recording_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Records the window messages posted to it.
class RecordingWindow : public QObject {
public:
    // The payload keeps its exact type inside std::any, so a test must cast to the very type the
    // dispatcher stored; any other type throws std::bad_any_cast.
    struct Posted {
        int message;
        intptr_t wParam;
        intptr_t lParam;
        std::any payload;
    };
    std::vector<Posted> posted;

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        // Qt deletes a posted event after delivery, so its fields are copied out here instead of
        // keeping the pointer.
        posted.push_back({m->message(), m->wParam(), m->lParam(), m->payload()});
        return true;
    }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv, so they must outlive it; static
        // storage also lets the next test's application use them again.
        static int argc = 1;
        static char name[] = "dispatch_test";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process. The one made here ends with its fixture,
        // and the next test then makes a new one.
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        // The process id keeps test binaries that run side by side from sharing a log file.
        logFile_ = std::filesystem::temp_directory_path() / ("qv-dispatch-" + std::to_string(getpid()) + ".log");
        logger_ = std::make_unique<Logger>(logFile_, true);
        setAppLogger(logger_.get());
        fakes::installAll(parts_, calls_);
        // The handler is built from dereferenced pointers in parts_, so the fakes must be
        // installed before this line.
        handler_ = std::make_unique<ActionHandler>(*parts_.screenEncoder, *parts_.recorder, *parts_.clientAudio);
        link_.attachWindow(&window_);
        targets_.mainWindow = &link_;
        targets_.components = &parts_;
        targets_.liveVideoSender = &liveSender_;
    }
    void TearDown() override
    {
        // The global pointer is cleared before the logger is destroyed, so nothing logs through a
        // dangling pointer while the remaining members are torn down.
        setAppLogger(nullptr);
        logger_.reset();
        std::filesystem::remove(logFile_);
    }

    // Dispatches one message given as JSON text and returns what was posted.
    std::vector<RecordingWindow::Posted> dispatch(const std::string& shortName, const std::string& json,
                                                  ClientId client = 7)
    {
        Json::Value message;
        Json::Reader().parse(json, message);
        // Dropping earlier messages makes the returned list hold only what this dispatch caused.
        window_.posted.clear();
        dispatchClientMessage("com.vantrel.tq.msg." + shortName, message, payload_.data(),
                              static_cast<int>(payload_.size()), client, *handler_, targets_);
        // Window messages wait in Qt's queue; this delivers them on the calling thread, without an
        // event loop.
        QCoreApplication::sendPostedEvents();
        return window_.posted;
    }

    std::string log() const
    {
        std::ifstream in(logFile_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Members are destroyed in reverse order, so the application declared first outlives the
    // window, and the handler goes before the components it was built from.
    std::unique_ptr<QCoreApplication> app_;
    std::filesystem::path logFile_;
    std::unique_ptr<Logger> logger_;
    RecordingWindow window_;
    CallLog calls_;
    HubComponents parts_;
    MainWindowLink link_;
    std::unique_ptr<ActionHandler> handler_;
    // Holds the id of the client whose live video is accepted; -1 means none.
    std::atomic<int64_t> liveSender_{-1};
    DispatchTargets targets_;
    std::string payload_;  // the binary data sent with the next dispatch
};

// Covers messages described fully by the two integers. The live open packs width into the low 16
// bits and height above them: 1280 + (720 << 16) is 47187200. Brush commands do not keep the
// client's action number: 2 becomes 3, 3 becomes 2 and 5 becomes 6.
TEST_F(Dispatcher, PostedMessagesTable)
{
    struct Case {
        const char* name;
        const char* json;
        int message;
        intptr_t wParam;
        intptr_t lParam;
    };
    const Case cases[] = {
        {"MsgLiveOpen", R"({"width":1280,"height":720})", UM_OPEN_LIVE_VIDEO, 1280 + (720 << 16), 0},
        {"MsgLiveOpen", R"({"width":1280,"height":720,"codecId":2,"pixelFormat":1})", UM_OPEN_LIVE_VIDEO,
         1280 + (720 << 16), 5},
        {"MsgMediaPlay", R"({"action":0})", UM_CLOSE_PLAYER, 0, 0},
        {"MsgMediaPlay", R"({"action":2})", UM_PAUSE_PLAYER, 1, 0},
        {"MsgMediaPlay", R"({"action":3})", UM_PAUSE_PLAYER, 0, 0},
        {"MsgBrush", R"({"action":0})", UM_BRUSH_COMMAND, 0, 0},
        {"MsgBrush", R"({"action":2})", UM_BRUSH_COMMAND, 3, 0},
        {"MsgBrush", R"({"action":3,"color":255})", UM_BRUSH_COMMAND, 2, 255},
        {"MsgBrush", R"({"action":5,"size":9})", UM_BRUSH_COMMAND, 6, 9},
        {"MsgSpot", R"({"action":3})", UM_SPOT_COMMAND, 3, 0},
        {"MsgDrawingBoard", R"({"action":1})", UM_DRAWING_BOARD, 1, 1},
        {"MsgDrawingBoard", R"({"action":0})", UM_DRAWING_BOARD, 1, 0},
        {"MsgGlass", R"({"action":1})", UM_MAGNIFIER, 1, 0},
        {"MsgPCCamera", R"({})", UM_CAMERA_NEXT, 0, 0},
        {"MsgLiveClose", R"({})", UM_CLOSE_PLAYER, 0, 0},
    };
    for (const Case& c : cases) {
        auto posted = dispatch(c.name, c.json);
        // Must be fatal, because the checks below index the first element.
        ASSERT_EQ(posted.size(), 1u) << c.name << " " << c.json;
        EXPECT_EQ(posted[0].message, c.message) << c.name << " " << c.json;
        EXPECT_EQ(posted[0].wParam, c.wParam) << c.name << " " << c.json;
        EXPECT_EQ(posted[0].lParam, c.lParam) << c.name << " " << c.json;
    }
    // Actions that the classes do not list post nothing.
    for (auto [name, json] : {std::pair{"MsgMediaPlay", R"({"action":1})"}, {"MsgMediaPlay", R"({"action":9})"},
                              {"MsgBrush", R"({"action":7})"}, {"MsgSpot", R"({"action":4})"},
                              {"MsgPhotos", R"({"action":2})"}})
        EXPECT_TRUE(dispatch(name, json).empty()) << name << " " << json;
}

TEST_F(Dispatcher, RecordsCarriedWithTheMessages)
{
    // The position does not fit in 32 bits, so a narrowing on the way to the payload would show.
    auto seek = dispatch("MsgMediaPlay", R"({"action":4,"position":123456789012})");
    ASSERT_EQ(seek.size(), 1u);
    EXPECT_EQ(std::any_cast<int64_t>(seek[0].payload), 123456789012);

    // Three coordinates do not form whole points, so nothing is posted.
    EXPECT_TRUE(dispatch("MsgBrush", R"({"action":4,"pointRadius":3.7,"pointList":[1,2,3]})").empty());
    auto erase = dispatch("MsgBrush", R"({"action":4,"pointRadius":3.7,"pointList":[1.5,2.4,-1.7,4]})");
    ASSERT_EQ(erase.size(), 1u);
    EXPECT_EQ(erase[0].wParam, 5);
    // The record holds the doubled radius, the point count, then the coordinates. 3.7 doubled is
    // 7.4 and becomes 7. The coordinates match adding 0.5 and truncating toward zero: 1.5 gives 2,
    // 2.4 gives 2, and -1.7 gives -1, not -2.
    EXPECT_EQ(std::any_cast<EraseRecord>(erase[0].payload), (EraseRecord{7, 2, 2, 2, -1, 4}));
    // A radius beyond the 32-bit range saturates instead of overflowing the cast.
    auto wide = dispatch("MsgBrush", R"({"action":4,"pointRadius":1.2e85,"pointList":[1,2]})");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(std::any_cast<EraseRecord>(wide[0].payload), (EraseRecord{INT32_MAX, 1, 1, 2}));

    auto open = dispatch("MsgMediaPlayer", R"({"action":0,"fileName":")" + std::string(300, 'x') +
                                               R"(","fileSize":1000})");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].message, UM_OPEN_REMOTE_FILE);
    EXPECT_EQ(open[0].wParam, 0);
    auto record = std::any_cast<RemoteOpenRecord>(open[0].payload);
    // The 300-character name is cut to 255; the session that the message leaves out reads as 0.
    EXPECT_EQ(record.fileName.size(), 255u);
    EXPECT_EQ(record.fileSize, 1000);
    EXPECT_EQ(record.session, 0);

    auto media = dispatch("MsgOpenURL", R"({"resType":2,"url":"http://198.18.0.2/a.mp4"})");
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].message, UM_OPEN_MEDIA);
    auto request = std::any_cast<components::MediaOpenRequest>(media[0].payload);
    EXPECT_EQ(request.text, "http://198.18.0.2/a.mp4");
    EXPECT_FALSE(request.ownFile);
}

TEST_F(Dispatcher, LiveVideoSenderFollowsOpenAndClose)
{
    // Client 42 differs from the helper's default of 7, so the stored id must come from the
    // dispatch argument.
    dispatch("MsgLiveOpen", R"({"width":2,"height":2})", 42);
    EXPECT_EQ(liveSender_.load(), 42);
    dispatch("MsgLiveClose", "{}", 42);
    EXPECT_EQ(liveSender_.load(), -1);
}

TEST_F(Dispatcher, UnknownAndWronglyTypedMessagesAreLoggedAndDropped)
{
    // Names must match exactly: wrong case, a missing prefix and unlisted classes all fall
    // through. The helper is bypassed because it would add the prefix.
    Json::Value empty(Json::objectValue);
    for (const char* name : {"com.vantrel.tq.msg.msgmouseevent", "MsgMouseEvent",
                             "com.vantrel.tq.msg.MsgMediaRecordState", "com.vantrel.tq.msg.MsgResponseScreenshot"}) {
        window_.posted.clear();
        dispatchClientMessage(name, empty, nullptr, 0, 1, *handler_, targets_);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(window_.posted.empty()) << name;
    }
    EXPECT_TRUE(calls_.calls().empty());
    std::string text = log();
    EXPECT_NE(text.find("unknown msg: com.vantrel.tq.msg.msgmouseevent"), std::string::npos);
    EXPECT_NE(text.find("unknown msg: MsgMouseEvent"), std::string::npos);
    EXPECT_NE(text.find("unknown msg: com.vantrel.tq.msg.MsgMediaRecordState"), std::string::npos);

    EXPECT_TRUE(dispatch("MsgLiveOpen", R"({"width":"wide","height":2})").empty());
    EXPECT_TRUE(dispatch("MsgBrush", R"({"action":{"x":1}})").empty());
    EXPECT_NE(log().find("com.vantrel.tq.msg.MsgLiveOpen dropped"), std::string::npos);
    // The next message is handled as usual.
    EXPECT_EQ(dispatch("MsgSpot", R"({"action":1})").size(), 1u);
}

TEST_F(Dispatcher, ComponentsCalledOnTheReceiveThread)
{
    payload_ = std::string(100, 'v');
    // Set directly, since dispatching a live open would add its own expectLiveOpen entry to the
    // expected calls.
    liveSender_.store(7);  // the client opened the live video
    dispatch("MsgLiveData", "{}");
    dispatch("MsgVoiceData", "{}");
    dispatch("MsgAudioPlayData", "{}");
    // The remaining messages carry no binary data, which is why onRemoteData is expected with 0.
    payload_.clear();
    dispatch("MsgAudioPlayStart", R"({"channels":2,"sampleRate":44100})");
    dispatch("MsgAudioPlayStop", "{}");
    dispatch("MsgMediaPlayer", R"({"action":2,"session":3})");
    dispatch("MsgMediaPlayer", R"({"action":5,"offset":4096,"session":3})");
    dispatch("MsgMediaPlayer", R"({"action":5})");  // no offset: ignored
    dispatch("MsgPhotos", R"({"urls":["http://198.18.0.2/a.jpg","http://198.18.0.2/b.jpg"],"index":1})");
    dispatch("MsgPhotos", R"({"action":2,"urls":["x"]})");  // other actions: nothing
    dispatch("MsgPPT", R"({"action":0})");
    dispatch("MsgPPT", R"({"action":0})");  // within a second: refused
    dispatch("MsgPPT", R"({"action":1,"slideIndex":4})");
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{
                                  "MediaPlayer.pushLivePacket 100", "ScreenRecorder.pushClientVoice 100",
                                  "ClientAudioPlayer.queuePacket 100", "ClientAudioPlayer.start 2 44100",
                                  "ClientAudioPlayer.stopFrom 7", "MediaPlayer.onRemoteData 0",
                                  "MediaPlayer.onRemoteSeekResult 4096", "PhotoWallWnd.setPhotos 2 1",
                                  "PhotoWallWnd.show 1", "PptController.startShow", "PptController.gotoSlide 4"}));
}

TEST_F(Dispatcher, LiveDataIsTakenOnlyFromTheLiveVideoSender)
{
    payload_ = std::string(10, 'v');
    // The codec id reaches the player during the dispatch itself, ahead of the posted window
    // message.
    dispatch("MsgLiveOpen", R"({"width":640,"height":360,"codecId":2})", 7);
    dispatch("MsgLiveData", "{}", 8);  // another client: ignored
    dispatch("MsgLiveData", "{}", 7);
    dispatch("MsgLiveClose", "{}", 7);
    dispatch("MsgLiveData", "{}", 7);  // closed: nobody sends live video now
    // The player keeps the packets that reach it before the posted open.
    EXPECT_EQ(calls_.texts(),
              (std::vector<std::string>{"MediaPlayer.expectLiveOpen 2", "MediaPlayer.pushLivePacket 10"}));
    EXPECT_NE(log().find("MsgLiveData from client 8 ignored"), std::string::npos);
}

TEST_F(Dispatcher, BlackScreenRunsOnTheUiThread)
{
    // Plays the receive thread. The helper is not used here, because its event delivery must
    // happen on the thread that owns the window.
    std::thread client([this] {
        Json::Value on;
        on["action"] = 1;
        dispatchClientMessage("com.vantrel.tq.msg.MsgScreen", on, nullptr, 0, 7, *handler_, targets_);
        on["action"] = 0;
        dispatchClientMessage("com.vantrel.tq.msg.MsgScreen", on, nullptr, 0, 7, *handler_, targets_);
    });
    client.join();
    EXPECT_TRUE(calls_.calls().empty()) << "nothing runs before the UI thread takes it";
    // The window here is a plain object, so the run request is carried out by hand.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(window_.posted.size(), 2u);
    for (const auto& p : window_.posted) {
        // Checked before the cast, which would throw on another message's payload.
        ASSERT_EQ(p.message, UM_RUN_ON_UI);
        const auto& run = std::any_cast<const RunOnUiRequest&>(p.payload);
        run.function(run.value, 0);
    }
    auto calls = calls_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "BlackWnd.showBlackScreen");
    EXPECT_EQ(calls[1].text, "BlackWnd.hideBlackScreen");
    // The fake noted the calling thread: it is the one that ran the request, not the client thread
    // that dispatched it.
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

TEST(SlideShowGate, AtMostOneStartPerSecond)
{
    // After any start that a dispatch earlier in this process accepted.
    const int64_t t = gettime() + 2000;
    // The interval must exceed 1000 ms: t + 1000 is refused and t + 1001 accepted. That last start
    // comes only 1 ms after a refused one, so a refusal does not restart the wait.
    EXPECT_TRUE(acceptSlideShowStart(t));
    EXPECT_FALSE(acceptSlideShowStart(t + 500));
    EXPECT_FALSE(acceptSlideShowStart(t + 1000));
    EXPECT_TRUE(acceptSlideShowStart(t + 1001));
}

}  // namespace
