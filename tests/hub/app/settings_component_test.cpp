// The settings dialog as the program runs it: one dialog at a time, closed
// by the quit message and by a client that registers, and the basic page
// against a real message server in private network namespaces (adapters
// v0 198.18.0.1 and v1 198.18.1.1, the server bound to the first).
#include "hub/app/main_dialog.h"
#include "hub/app/server_events.h"
#include "hub/app/settings_component.h"
#include "hub/app/startup_context.h"
#include "hub/app/worker_pool.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"
#include "server_harness.h"
#include "settings_test_support.h"
#include "ui/settings/set_func_wnd.h"
#include "ui/settings/set_main_wnd.h"
#include "ui/settings/set_wnd.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace {

Json::Value clientInfo()
{
    Json::Value info;
    info["uniqueId"] = "A";
    info["tag"] = "android";
    info["admin"] = true;
    return info;
}

// topLevelWidgets also lists hidden widgets, so a dialog that was closed but not destroyed still
// counts.
int openSettingsWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<SetWnd*>(w))
            ++n;
    return n;
}

// Wires one server, worker pool, window link and set of components together, with the settings
// component and the main dialog on top. Members are destroyed in reverse order of declaration:
// inside_ goes before ns_, and dialog_ and events_ go before the server, link and parts they were
// given. Keep that in mind when adding or moving a member.
class SettingsComponentTest : public ::testing::Test {
protected:
    SettingsComponentTest()
    {
        // Widgets need an application object, so this comes before anything that may create one.
        ensureApplication();
        QApplication::setQuitOnLastWindowClosed(false);  // as the program runs
        handler_ = std::make_unique<ActionHandler>(*parts_.screenEncoder, *parts_.recorder, *parts_.clientAudio);
        targets_.mainWindow = &link_;
        targets_.components = &parts_;
        targets_.liveVideoSender = &liveSender_;
        events_ = std::make_unique<HubServerEvents>(link_, parts_, *handler_, targets_, liveSender_);
        SettingsConfig config;
        config.programDir = folder_.root().string();
        config.descriptorPath = (folder_.root() / "qv.pd").string();
        config.edition = "brevo";
        config.productName = "Hub Pro";
        // The restart routine only counts, so a test can see that a restart was asked for while
        // the process goes on.
        auto settings = std::make_unique<SettingsComponent>(server_, workers_, link_, [this] { ++restarts_; },
                                                            config);
        // Taken before the move: parts_ owns the component from then on, and settings_ is a plain
        // pointer into it.
        settings_ = settings.get();
        parts_.settings = std::move(settings);
        dialog_ = std::make_unique<CQuorvane3Dlg>(context_, parts_, link_, &server_, nullptr);
        server_.setListener(events_.get());
        MessageServerConfig serverConfig;
        serverConfig.serverName = "Room A";
        server_.setConfig(serverConfig);
    }
    ~SettingsComponentTest() override
    {
        // events_ is the server's listener and is destroyed before server_, so the server is
        // stopped while the listener still exists.
        server_.stop();
        // The component lives in parts_, which is declared before server_ and therefore outlives
        // it.
        settings_->detachServer();
        // Jobs still on the pool finish while the members they may use exist.
        workers_.waitIdle();
    }

    // Namespaces with both adapters and the server on 198.18.0.1; the test
    // thread stays in the server's namespace (its address list).
    bool startNetwork()
    {
        std::string why;
        if (!ns_.create(why) || !ns_.addPair(0) || !ns_.addPair(1))
            return false;
        inside_ = std::make_unique<NetNamespaces::Enter>(ns_.serverNs());
        if (!QTest::qWaitFor([] { return listLocalIPv4().size() >= 2; }, 30000))  // until both carriers are up
            return false;
        uint32_t address = ipv4("198.18.0.1");
        return server_.start(address, kMessageServerPort) && address == ipv4("198.18.0.1");
    }

    // Runs the dialog as the tray does, calls `whileOpen` once it shows and
    // runs the event loop until the dialog's run has ended.
    void runDialog(const std::function<void()>& whileOpen)
    {
        bool ended = false;
        // The order of the two zero timers matters. open() blocks in the first one while the
        // dialog's event loop runs, and that loop delivers the second, so whileOpen is called with
        // the window present. If open() came back at once, window() would be null and whileOpen
        // would be skipped.
        QTimer::singleShot(0, [&] {
            settings_->open();
            ended = true;
        });
        QTimer::singleShot(0, [&] {
            if (settings_->window())
                whileOpen();
        });
        // Limits a hanging run to 10 seconds: exit code 1 then fails the check on exec(), where a
        // normal end gives 0.
        QTimer safetyNet;
        safetyNet.setSingleShot(true);
        QObject::connect(&safetyNet, &QTimer::timeout, [] { QApplication::exit(1); });
        safetyNet.start(10000);
        EXPECT_EQ(QApplication::exec(), 0) << "ended by the safety net";
        EXPECT_TRUE(ended);
    }

    PrivateConfig folder_;
    StartupContext context_;
    HubComponents parts_;
    MainWindowLink link_;
    MessageServer server_;
    WorkerPool workers_{2};
    std::unique_ptr<ActionHandler> handler_;
    DispatchTargets targets_;
    std::atomic<int64_t> liveSender_{-1};
    std::unique_ptr<HubServerEvents> events_;
    SettingsComponent* settings_ = nullptr;
    std::unique_ptr<CQuorvane3Dlg> dialog_;
    int restarts_ = 0;
    NetNamespaces ns_;
    std::unique_ptr<NetNamespaces::Enter> inside_;
};

TEST_F(SettingsComponentTest, SecondOpenRaisesTheDialogAndQuitClosesItAndEndsTheLoop)
{
    runDialog([&] {
        EXPECT_EQ(openSettingsWindows(), 1);
        SetWnd* first = settings_->window();
        settings_->open();  // returns at once
        EXPECT_EQ(settings_->window(), first);
        EXPECT_EQ(openSettingsWindows(), 1);
        // Nothing in this test calls exit itself, so the posted message has to close the dialog
        // and also end the loop; otherwise the safety net ends it with 1.
        link_.post(UM_QUIT);
    });
    EXPECT_EQ(settings_->window(), nullptr);
    // Lets clean-up that is still queued for the window run before the widgets are counted.
    QApplication::processEvents();
    EXPECT_EQ(openSettingsWindows(), 0);
}

TEST_F(SettingsComponentTest, ClientThatRegistersClosesTheDialog)
{
    ASSERT_TRUE(startNetwork()) << "needs root for network namespaces";
    // Declared outside the callback so that the connection outlives it; a client local to the
    // lambda would be gone before the dialog's end is observed.
    std::unique_ptr<TestClient> client;
    runDialog([&] {
        client = std::make_unique<TestClient>(ns_.clientNs(), "198.18.0.1");
        // A failed ASSERT leaves only this lambda, not the test; the dialog then stays open until
        // the safety net ends the run.
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(client->sendClientInfo(clientInfo()));
        // Closed from the client's receive thread, queued to this thread; the
        // test's own loop then ends.
        QTimer::singleShot(0, [this] {
            // With quitting on the last closed window switched off, closing the dialog does not
            // end exec(). The timer looks every 10 ms for window() to become null, then releases
            // itself and exits with 0.
            auto* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, poll, [this, poll] {
                if (!settings_->window()) {
                    poll->deleteLater();
                    QApplication::exit(0);
                }
            });
            poll->start(10);
        });
    });
    EXPECT_EQ(settings_->window(), nullptr);
}

TEST_F(SettingsComponentTest, BindAddressListAsksBeforeRestarting)
{
    ASSERT_TRUE(startNetwork()) << "needs root for network namespaces";
    // Built directly on the component's host instead of through open(), so the test can drive the
    // page without a blocking dialog loop.
    SetWnd w(settings_->host(), SettingsConfig{folder_.root().string(), "", "brevo", "Hub Pro", 1.0, "zh-CN"});
    auto* list = w.page(1)->control<QComboBox>(kSetMainAddress);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "198.18.0.1");
    EXPECT_EQ(list->itemText(1), "198.18.1.1");
    EXPECT_EQ(list->currentIndex(), 0) << "the bound address is selected";

    std::atomic<int> boxes{0};
    // activated is emitted by hand because Qt sends it for a user's choice and not when the index
    // is set from code.
    emit list->activated(0);  // the bound one: nothing
    EXPECT_FALSE(folder_.profileValue("NET", "bindIp").isValid());

    // The answer has to be arranged before the signal: the question is asked inside the emit, and
    // boxes already reads 1 when it returns.
    answerNextBox(QMessageBox::No, &boxes);
    emit list->activated(1);
    EXPECT_EQ(boxes.load(), 1);
    // Answering No still stores the new address. Only the restart is left out, so the server keeps
    // running on 198.18.0.1.
    EXPECT_EQ(folder_.profileValue("NET", "bindIp").toString(), "198.18.1.1");
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(server_.isRunning());
    EXPECT_EQ(server_.boundAddress(), ipv4("198.18.0.1"));

    answerNextBox(QMessageBox::Yes, &boxes);
    emit list->activated(1);
    EXPECT_EQ(boxes.load(), 2);
    EXPECT_EQ(restarts_, 1);
}

TEST_F(SettingsComponentTest, ConnectionStateFollowsTheRegisteredClient)
{
    ASSERT_TRUE(startNetwork()) << "needs root for network namespaces";
    SetWnd w(settings_->host(), SettingsConfig{folder_.root().string(), "", "brevo", "Hub Pro", 1.0, "zh-CN"});
    auto* page = dynamic_cast<SetMainWnd*>(w.page(1));
    ASSERT_NE(page, nullptr);
    auto* state = page->control<QLabel>(kSetMainState);
    auto* button = page->control<QPushButton>(kSetMainDisconnect);
    EXPECT_EQ(state->text(), "等待连接");
    EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_FALSE(button->isEnabled());

    TestClient client(ns_.clientNs(), "198.18.0.1");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.next()) << "the server's own announcement";
    ASSERT_TRUE(client.sendClientInfo(clientInfo()));
    // One tick of the state timer after the registration.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, kSetMainStatusTimerMs + 1000));
    // The label shows the client's end of the connection; the server's own address on that adapter
    // is 198.18.0.1.
    EXPECT_EQ(state->text(), "198.18.0.2 已连接");
    EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(Qt::blue));

    button->click();
    // Frames the server sent before the close are read; then the socket ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && client.next(500)) {
    }
    char byte = 0;
    // recv gives 0 once the peer has closed and all data is read; an open but idle socket would
    // give -1. MSG_DONTWAIT keeps the check from blocking in that case.
    EXPECT_EQ(recv(client.fd(), &byte, 1, MSG_DONTWAIT), 0) << "the socket is closed";
    // The page follows its state timer, so the button may change some ticks after the click; three
    // are allowed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isEnabled(); }, 3 * kSetMainStatusTimerMs));
    EXPECT_EQ(state->text(), "等待连接");
}

TEST_F(SettingsComponentTest, EditedNameReachesLaterHandshakes)
{
    ASSERT_TRUE(startNetwork()) << "needs root for network namespaces";
    SetWnd w(settings_->host(), SettingsConfig{folder_.root().string(), "", "brevo", "Hub Pro", 1.0, "zh-CN"});
    auto* edit = w.page(1)->control<QLineEdit>(kSetMainName);
    EXPECT_EQ(edit->text(), "Room A");
    // With the old text selected, the first key replaces it; otherwise the typing would be added
    // to "Room A".
    edit->selectAll();
    QTest::keyClicks(edit, "Lab 2");
    // No Enter and no change of focus was sent, so typing alone must store the name.
    EXPECT_EQ(folder_.profileValue("SET", "srvName").toString(), "Lab 2");
    // Connects only after the edit, so its first frame shows whether the running server took the
    // new name without a restart.
    TestClient client(ns_.clientNs(), "198.18.0.1");
    auto info = client.next();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->message["name"].asString(), "Lab 2");
}

TEST_F(SettingsComponentTest, OpenFolderButtonHandsOnlyFoldersToTheDesktop)
{
    // A recording handler for folders, text and scripts in a private data folder.
    namespace fs = std::filesystem;
    const fs::path data = folder_.root() / "data";
    const fs::path log = folder_.root() / "opened.log";
    const fs::path recorder = folder_.root() / "recorder.sh";
    fs::create_directories(data / "applications");
    // Appends its first argument as one line, so the log holds one path for each time the handler
    // was started.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << log.string() << "\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(data / "applications" / "qv-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %f\nMimeType=inode/directory;text/plain;application/x-shellscript;\n";
    // Text and scripts go to the recorder too. A file handed over by mistake would therefore
    // appear in the log; without these entries, its absence would prove nothing.
    std::ofstream(data / "applications" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=qv-recorder.desktop\ntext/plain=qv-recorder.desktop\n"
           "application/x-shellscript=qv-recorder.desktop\n";
    // Processes started from here inherit this, so the handler lookup reads the private folder
    // instead of the user's.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // xdg-open asks the desktop's handlers only in a graphical session; the
    // handler above never connects to the display.
    const bool hadDisplay = std::getenv("DISPLAY") != nullptr;
    if (!hadDisplay)
        setenv("DISPLAY", ":0", 1);
    // Reads the file afresh on each call, because another process appends to it. While the log
    // does not exist yet, the result is an empty string.
    auto readLog = [&] {
        std::ostringstream text;
        text << std::ifstream(log).rdbuf();
        return text.str();
    };

    SetWnd w(settings_->host(), SettingsConfig{folder_.root().string(), "", "brevo", "Hub Pro", 1.0, "zh-CN"});
    auto* page = dynamic_cast<SetFuncWnd*>(w.page(2));
    ASSERT_NE(page, nullptr);
    auto* edit = page->control<QLineEdit>(kSetFuncDocDir);
    auto* open = page->control<QPushButton>(kSetFuncOpenDocDir);
    const fs::path folder = folder_.root() / "docs";
    fs::create_directories(folder);
    edit->setText(QString::fromStdString(folder.string()));
    open->click();
    // The handler runs in a separate process, so its line is awaited rather than expected right
    // after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readLog() == folder.string() + "\n"; }, 30000)) << readLog();

    // A file, even one the desktop would open: nothing.
    edit->setText(QString::fromStdString(recorder.string()));
    open->click();
    edit->setText(QString::fromStdString((folder_.root() / "missing").string()));
    open->click();
    // Something that must not happen gives no event to wait for, so a fixed pause leaves a wrongly
    // started handler time to write.
    QTest::qWait(1500);
    // Still the single line from the first click: neither the script nor the missing path added
    // one.
    EXPECT_EQ(readLog(), folder.string() + "\n");
    // The environment is shared by the whole process, so the changes are taken back for later
    // tests; DISPLAY is removed only if it was set here.
    unsetenv("XDG_DATA_HOME");
    if (!hadDisplay)
        unsetenv("DISPLAY");
}

}  // namespace
