// The main dialog as a router, with recording fakes for every component:
// what client messages, clients joining and leaving and outside messages do
// to the windows and services, and on which thread.
#include "fakes/recording_components.h"
#include "hub/app/main_dialog.h"
#include "hub/app/server_events.h"
#include "hub/app/shutdown_sequence.h"
#include "hub/app/startup_context.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/protocol/tool_commands.h"
#include "platform/local_message_channel.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <QApplication>
#include <QString>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Routes scripted client events through the real HubServerEvents, ActionHandler and main dialog,
// with fakes that write each call and its thread into one CallLog. An event runs on a short-lived
// server thread. What it does there is logged at once, and what it posts through the
// MainWindowLink waits until settle() runs the Qt event loop on the test's thread, which is the UI
// thread here. Tests therefore check the log before settle() for server-side effects and after it
// for UI effects, clearing it in between. The last test needs no dialog and checks the shutdown
// order alone.
QApplication& application()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so all three
    // are static like the application itself.
    static int argc = 1;
    static char name[] = "main_dialog_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class MainDialogTest : public ::testing::Test {
protected:
    MainDialogTest()
    {
        // Qt needs the application object before the dialog is built and before events can be
        // processed. It is shared, since a process may have only one.
        application();
        // The fakes must be in place first: the next line dereferences three of them to build the
        // handler.
        fakes::installAll(parts_, calls_);
        handler_ = std::make_unique<ActionHandler>(*parts_.screenEncoder, *parts_.recorder, *parts_.clientAudio);
        targets_.mainWindow = &link_;
        targets_.components = &parts_;
        targets_.liveVideoSender = &liveSender_;
        events_ = std::make_unique<HubServerEvents>(link_, parts_, *handler_, targets_, liveSender_);
        dialog_ = std::make_unique<CQuorvane3Dlg>(context_, parts_, link_, nullptr, nullptr);
    }

    // Runs `work` on a thread of its own, as the server's threads do.
    void onServerThread(const std::function<void()>& work) { std::thread(work).join(); }

    // Delivers a message without binary payload. The parse result is not checked, so the JSON
    // literal must be valid for the test to mean anything.
    void clientMessage(ClientId client, const char* shortName, const char* json)
    {
        Json::Value message;
        Json::Reader().parse(json, message);
        const std::string className = std::string("com.vantrel.tq.msg.") + shortName;
        onServerThread([&] { events_->onMessage(client, ClientMessage{className, message, nullptr, 0}); });
    }

    // Lets the UI thread handle what was posted; with `done`, until it holds or 2 s.
    void settle(const std::function<bool()>& done = {})
    {
        // One pass over what is already queued. Tests expecting that nothing happens rely on this
        // pass alone; work that takes longer needs a `done` condition.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (done)
            (void)QTest::qWaitFor(done, 2000);  // what is asked is checked after it
    }
    // Compares the whole text, arguments included, whereas calls_.matching() is given only the
    // start of it.
    bool logged(const std::string& text) const
    {
        for (const std::string& t : calls_.texts())
            if (t == text)
                return true;
        return false;
    }
    void expectOnUiThread(const std::string& prefix) const
    {
        auto calls = calls_.matching(prefix);
        // Without this, a prefix that matched no call would pass, as the loop below would have
        // nothing to check.
        EXPECT_FALSE(calls.empty()) << prefix;
        for (const CallLog::Call& c : calls)
            EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.text;
    }

    // Members are destroyed in reverse order: the dialog and events go first, then the handler,
    // and the link, components and log they were given go last. Keep new members in that order.
    StartupContext context_;
    CallLog calls_;
    HubComponents parts_;
    MainWindowLink link_;
    std::unique_ptr<ActionHandler> handler_;
    DispatchTargets targets_;
    // Shared by the dispatch targets and the server events. The start value -1 equals none of the
    // client ids used in these tests.
    std::atomic<int64_t> liveSender_{-1};
    std::unique_ptr<HubServerEvents> events_;
    std::unique_ptr<CQuorvane3Dlg> dialog_;
};

TEST_F(MainDialogTest, LiveVideoOpensAndClosesThePlayerOnTheUiThread)
{
    clientMessage(7, "MsgLiveOpen", R"({"width":1280,"height":720,"codecId":2,"pixelFormat":1})");
    // Only the announcement (any thread) that keeps the first packets for the open.
    const auto early = calls_.matching("MediaPlayer");
    ASSERT_EQ(early.size(), 1u) << "nothing else touches the player off the UI thread";
    EXPECT_EQ(early[0].text, "MediaPlayer.expectLiveOpen 2");
    settle([&] { return logged("MediaPlayer.openLive 1 1280x720 2"); });
    // The open first closes the player and hides both drawing tools. The message's pixelFormat 1
    // and codecId 2 come back as the first and last values of openLive.
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{"MediaPlayer.expectLiveOpen 2", "MediaPlayer.close",
                                                        "BrushWnd.show 0", "SpotlightWnd.show 0",
                                                        "MediaPlayer.openLive 1 1280x720 2"}));
    calls_.clear();
    clientMessage(7, "MsgLiveClose", "{}");
    settle([&] { return logged("MediaPlayer.close"); });
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{"MediaPlayer.close"}));
    expectOnUiThread("MediaPlayer.close");
}

TEST_F(MainDialogTest, ControllingClientLeavingResetsTheRoom)
{
    clientMessage(7, "MsgLiveOpen", R"({"width":640,"height":480})");
    // Fields left out of the message arrive as 0, here the first and last values.
    settle([&] { return logged("MediaPlayer.openLive 0 640x480 0"); });
    calls_.clear();
    onServerThread([&] { events_->onRemoved(7, true); });
    // The client's activity ends on the server's thread, before anything reaches the UI.
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{"ScreenRecorder.stop", "ClientAudioPlayer.stop"}));
    calls_.clear();
    // Waits for the last call of the expected list, so the others are in the log by then.
    settle([&] { return logged("BrushWnd.show 0"); });
    EXPECT_EQ(calls_.texts(),
              (std::vector<std::string>{"WelcomeWnd.setClientAddress 0", "MagniferWnd.show 0", "CameraDlg.showCamera 0",
                                        "PhotoWallWnd.show 0", "WelcomeWnd.showWelcome 1", "BlackWnd.hideBlackScreen",
                                        "PptController.closeFile", "MediaPlayer.close", "SpotlightWnd.show 0",
                                        "BrushWnd.show 0"}));
    for (const char* window : {"WelcomeWnd", "MediaPlayer", "SpotlightWnd", "BrushWnd", "PptController"})
        expectOnUiThread(window);
}

TEST_F(MainDialogTest, ViewerWithLiveVideoLeavingOnlyClosesThePlayer)
{
    clientMessage(11, "MsgLiveOpen", R"({"width":640,"height":480})");
    settle([&] { return logged("MediaPlayer.openLive 0 640x480 0"); });
    calls_.clear();
    // Client 11 is the live sender, so 12 leaving must not close the player.
    onServerThread([&] { events_->onRemoved(12, false); });  // another viewer: nothing
    onServerThread([&] { events_->onRemoved(11, false); });
    settle([&] { return logged("MediaPlayer.close"); });
    // A further pass, so that an unexpected call still queued behind the close would show up in
    // the comparison.
    settle();
    // Each leaving viewer ends its own client audio, if it had started one.
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{"ClientAudioPlayer.stopFrom 12", "ClientAudioPlayer.stopFrom 11",
                                                        "MediaPlayer.close"}));
}

TEST_F(MainDialogTest, JoiningClientsAndTheirStartWindow)
{
    // The address is logged in decimal: 0x020012C6 is 33559238, and 0x030012C6 below is 50336454.
    onServerThread([&] { events_->onConnected(5, 0x0200'12C6u, true); });
    settle([&] { return logged("WelcomeWnd.showWelcome 0"); });
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{"SetWnd.closeIfOpen", "WelcomeWnd.setClientAddress 33559238",
                                                        "WelcomeWnd.showWelcome 0"}));
    calls_.clear();
    onServerThread([&] { events_->onConnected(6, 0x0300'12C6u, false); });  // a viewer leaves it as it is
    settle([&] { return logged("WelcomeWnd.setClientAddress 50336454"); });
    EXPECT_TRUE(calls_.matching("WelcomeWnd.showWelcome").empty());
}

TEST_F(MainDialogTest, ToolWindowsExcludeEachOther)
{
    struct Case {
        int message;
        intptr_t wParam;
        intptr_t lParam;
        std::vector<std::string> calls;
    };
    // The cases share one dialog and their order matters: the spotlight shown by an earlier case
    // is why the first magnifier case hides it and the second does not. An empty list means the
    // command is ignored, as with brush command 7.
    const Case cases[] = {
        {UM_BRUSH_COMMAND, 1, 0, {"SpotlightWnd.show 0", "BrushWnd.show 1"}},
        {UM_BRUSH_COMMAND, 2, 0xFF00, {"BrushWnd.setColor 65280"}},
        {UM_BRUSH_COMMAND, 7, 0, {}},
        {UM_SPOT_COMMAND, 1, 0, {"BrushWnd.show 0", "SpotlightWnd.show 1"}},
        {UM_SPOT_COMMAND, 4, 1, {"SpotlightWnd.resize 1"}},
        {UM_SPOT_COMMAND, 5, static_cast<intptr_t>((uint32_t(uint16_t(-3)) << 16) | 4u), {"SpotlightWnd.moveBy -3,4"}},
        {UM_MAGNIFIER, 1, 0, {"SpotlightWnd.show 0", "MagniferWnd.show 1"}},  // the spotlight was shown
        {UM_MAGNIFIER, 1, 0, {"MagniferWnd.show 1"}},
        {UM_CAMERA_NEXT, 0, 0, {"CameraDlg.nextCamera"}},
        {UM_SHOW_WELCOME, 0, 0, {"WelcomeWnd.showWelcome 1"}},
        {UM_CLOSE_SCREEN_ENCODERS, 0, 0, {"ScreenEncodeService.closeAll"}},
        {UM_RECORDING_STATE, 1, 0, {"RecordingControl.stopRecording"}},
    };
    for (const Case& c : cases) {
        calls_.clear();
        link_.post(c.message, c.wParam, c.lParam);
        settle();
        EXPECT_EQ(calls_.texts(), c.calls) << c.message << " " << c.wParam;
    }
}

TEST_F(MainDialogTest, EraseRecordsWhoseCountDisagreesAreDropped)
{
    // After the first value comes a count of points, then two values per point. {12, 2, 1, 2, 3,
    // 4} has 2 points in 4 values and is accepted; {12, 2, 1, 2} lacks one, and {12} has no count
    // at all.
    const std::pair<EraseRecord, std::vector<std::string>> cases[] = {
        {{12, 2, 1, 2, 3, 4}, {"BrushWnd.erasePath 2 12", "BrushWnd.present"}},
        {{12, 2, 1, 2}, {}},           // shorter than its count
        {{12, 1, 1, 2, 3, 4}, {}},     // longer than its count
        {{12, -1}, {}},
        {{12}, {}},
    };
    for (const auto& [record, expected] : cases) {
        calls_.clear();
        link_.post(UM_BRUSH_COMMAND, kBrushErasePath, 0, record);
        settle();
        EXPECT_EQ(calls_.texts(), expected) << record.size();
    }
}

TEST_F(MainDialogTest, PresentationPathFromOutsideIsCutTo511Characters)
{
    LocalMessage record;
    record.message = WM_COPYDATA;
    record.dwData = kCopyDataOpenPpt;
    // 2000 characters with the slash; the 511 kept are the slash and 510 letters.
    QString path = "/" + QString(1999, 'a');
    const auto* units = reinterpret_cast<const uint8_t*>(path.utf16());
    // Two bytes per UTF-16 unit, 4000 in all, with no terminating zero, so the length must come
    // from the data size.
    record.data.assign(units, units + path.size() * 2);
    link_.post(WM_COPYDATA, 0, 0, record);
    record.dwData = 7;  // other records are ignored
    link_.post(WM_COPYDATA, 0, 0, record);
    settle();
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{"PptController.openFile /" + std::string(510, 'a')}));
}

// Fakes and step callbacks write to the same log, so the comparison fixes how component stops and
// steps interleave. For instance, client activity ends before the encoder and recorder shut down,
// and the server is destroyed before the action handler.
TEST(ShutdownSequence, StopsInItsOrder)
{
    CallLog calls;
    HubComponents parts;
    fakes::installAll(parts, calls);
    ShutdownSteps steps;
    steps.stopClientActivity = [&] { calls.add("client activity stopped"); };
    steps.destroyScreenCapture = [&] { calls.add("screen capture destroyed"); };
    steps.destroyServer = [&] { calls.add("server destroyed"); };
    steps.destroyActionHandler = [&] { calls.add("action handler destroyed"); };
    steps.endMediaNetwork = [&] { calls.add("media network ended"); };
    steps.restoreCursors = [&] { calls.add("cursors restored"); };
    steps.drainWorkerPool = [&] { calls.add("worker pool ended"); };
    runShutdownSequence(parts, steps);
    EXPECT_EQ(calls.texts(),
              (std::vector<std::string>{"Companions.stop", "PptController.stop", "client activity stopped",
                                        "Companions.endCompanionPrograms", "LiveService.stop",
                                        "ScreenEncodeService.shutdown", "ScreenRecorder.shutdown", "screen capture destroyed", "AirPlay.stop", "server destroyed",
                                        "action handler destroyed", "media network ended", "cursors restored",
                                        "worker pool ended"}));
}

}  // namespace
