// Files sent over the message connection ("MsgFile") and the URLs of our own
// server, through the real dispatcher into a temporary documents folder;
// opening jobs run at once on the dispatching thread.
#include "fakes/recording_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/file_receive.h"
#include "hub/dispatch/main_window_link.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/window_message.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The paths the main window was asked to put on the whiteboard.
class BoardWindow : public QObject {
public:
    std::vector<std::string> images;

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        if (m->message() == UM_BOARD_IMAGE)
            if (const auto* path = std::any_cast<std::string>(&m->payload()))
                images.push_back(*path);
        return true;
    }
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileReception : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "file_receive_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        root_ = fs::temp_directory_path() / ("qv-files-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        logFile_ = root_ / "hub.log";
        logger_ = std::make_unique<Logger>(logFile_, true);
        setAppLogger(logger_.get());
        fakes::installAll(parts_, calls_);
        handler_ = std::make_unique<ActionHandler>(*parts_.screenEncoder, *parts_.recorder, *parts_.clientAudio);
        link_.attachWindow(&window_);
        targets_.mainWindow = &link_;
        targets_.components = &parts_;
        targets_.documentsFolder = [this] { return docs().string(); };
        targets_.postJob = [](std::function<void()> job) { job(); };
    }
    void TearDown() override
    {
        handler_.reset();
        setAppLogger(nullptr);
        logger_.reset();
        fs::remove_all(root_);
    }

    fs::path docs() const { return root_ / "docs"; }
    fs::path recv() const { return docs() / "Recv"; }

    void send(const Json::Value& message, const std::string& payload = {}, ClientId client = 7)
    {
        dispatchClientMessage("com.vantrel.tq.msg.MsgFile", message, payload.data(),
                              static_cast<int>(payload.size()), client, *handler_, targets_);
        QCoreApplication::sendPostedEvents();
    }
    void begin(int64_t id, const std::string& name, int64_t size, ClientId client = 7)
    {
        Json::Value m;
        m["action"] = 1;
        m["fileId"] = static_cast<Json::Int64>(id);
        m["fileName"] = name;
        m["fileSize"] = static_cast<Json::Int64>(size);
        send(m, {}, client);
    }
    void act(int action, int64_t id, const std::string& payload = {}, ClientId client = 7)
    {
        Json::Value m;
        m["action"] = action;
        m["fileId"] = static_cast<Json::Int64>(id);
        send(m, payload, client);
    }
    std::string log() const { return readFile(logFile_); }

    std::unique_ptr<QCoreApplication> app_;
    fs::path root_;
    fs::path logFile_;
    std::unique_ptr<Logger> logger_;
    BoardWindow window_;
    CallLog calls_;
    HubComponents parts_;
    MainWindowLink link_;
    std::unique_ptr<ActionHandler> handler_;
    DispatchTargets targets_;
};

TEST_F(FileReception, ChunksLandInRecvAndAPictureGoesToTheWhiteboard)
{
    const std::string first(70000, 'a');
    const std::string second = std::string("\0\x01\xff", 3) + "tail";
    begin(5, "photo.png", 99);
    act(2, 5, first);
    act(2, 5, second);
    act(0, 5);
    EXPECT_EQ(readFile(recv() / "photo.png"), first + second);
    EXPECT_NE(log().find("file len:99, write: 70007"), std::string::npos) << log();
    EXPECT_EQ(window_.images, std::vector<std::string>{(recv() / "photo.png").string()});
    // The record stays closed: later chunks are ignored.
    act(2, 5, "late");
    EXPECT_EQ(readFile(recv() / "photo.png").size(), 70007u);
}

TEST_F(FileReception, BeginAgainAbortThenFinishAndUnknownIds)
{
    begin(1, "first.txt", 3);
    act(2, 1, "one");
    begin(1, "second.txt", 3);
    act(2, 1, "two");
    EXPECT_EQ(readFile(recv() / "first.txt"), "one");
    act(3, 1);
    EXPECT_EQ(readFile(recv() / "second.txt"), "two");
    act(2, 99, "lost");
    act(0, 99);
    act(9, 1);
    // The finish after an abort still opens the partial file; a text file
    // goes to the desktop, not the whiteboard.
    begin(2, "partial.bmp", 10);
    act(2, 2, "half");
    act(3, 2);
    act(0, 2);
    EXPECT_EQ(window_.images, std::vector<std::string>{(recv() / "partial.bmp").string()});
    EXPECT_EQ(readFile(recv() / "partial.bmp"), "half");
}

TEST_F(FileReception, NamesAreReducedOrRefused)
{
    int64_t id = 10;
    for (const char* name : {"../../x.txt", "..\\x.txt", "a/b/x.txt"}) {
        fs::remove(recv() / "x.txt");
        begin(++id, name, 1);
        act(2, id, "x");
        act(3, id);
        EXPECT_EQ(readFile(recv() / "x.txt"), "x") << name;
    }
    EXPECT_FALSE(fs::exists(docs() / "x.txt"));
    EXPECT_FALSE(fs::exists(root_ / "x.txt"));
    for (const char* name : {"", ".", ".."}) {
        const auto before = std::distance(fs::directory_iterator(recv()), fs::directory_iterator());
        begin(++id, name, 1);
        act(2, id, "x");
        act(0, id);
        EXPECT_EQ(std::distance(fs::directory_iterator(recv()), fs::directory_iterator()), before) << name;
    }
    EXPECT_NE(log().find("file name refused"), std::string::npos);
}

TEST_F(FileReception, TwoClientsWithOneIdWriteTwoFiles)
{
    begin(1, "a.bin", 6, 7);
    begin(1, "b.bin", 6, 8);
    for (int i = 0; i < 3; ++i) {
        act(2, 1, "A" + std::to_string(i), 7);
        act(2, 1, "B" + std::to_string(i), 8);
    }
    act(0, 1, {}, 7);
    act(0, 1, {}, 8);
    EXPECT_EQ(readFile(recv() / "a.bin"), "A0A1A2");
    EXPECT_EQ(readFile(recv() / "b.bin"), "B0B1B2");
}

TEST_F(FileReception, ALeavingConnectionClosesOnlyItsRecords)
{
    begin(1, "mine.bin", 4, 7);
    begin(1, "other.bin", 4, 8);
    act(2, 1, "ab", 7);
    closeFileReceivesOf(*handler_, 7);
    act(2, 1, "cd", 7);  // no record any more
    act(2, 1, "ok", 8);
    act(0, 1, {}, 8);
    EXPECT_EQ(readFile(recv() / "mine.bin"), "ab");
    EXPECT_EQ(readFile(recv() / "other.bin"), "ok");
}

// A file that cannot take the bytes (a full disk) is incomplete: its finish opens nothing.
TEST_F(FileReception, AWriteWithoutProgressIsNotOpened)
{
    fs::create_directories(recv());
    fs::create_symlink("/dev/full", recv() / "full.png");
    begin(3, "full.png", 200000);
    act(2, 3, std::string(200000, 'z'));
    act(0, 3);
    EXPECT_TRUE(window_.images.empty());
    EXPECT_NE(log().find("the file is incomplete"), std::string::npos) << log();
    EXPECT_NE(log().find("is not opened"), std::string::npos) << log();
}

TEST_F(FileReception, ChecksOpenAFilePresentWithItsMd5)
{
    fs::create_directories(recv());
    std::ofstream(recv() / "here.jpg") << "picture";
    std::string md5;
    ASSERT_TRUE(quendra::getMd5((recv() / "here.jpg").string(), md5));
    for (char& c : md5)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Json::Value check;
    check["action"] = 4;
    check["fileId"] = 4;
    check["fileName"] = "here.jpg";
    check["fileSize"] = 7;
    check["md5"] = md5;
    send(check);
    EXPECT_EQ(window_.images, std::vector<std::string>{(recv() / "here.jpg").string()});
    check["md5"] = "00000000000000000000000000000000";
    send(check);
    EXPECT_EQ(window_.images.size(), 1u);
}

TEST_F(FileReception, PresentationsGoToThePowerPointController)
{
    begin(6, "talk.pptx", 5);
    act(2, 6, "slide");
    act(0, 6);
    std::string md5;
    ASSERT_TRUE(quendra::getMd5((recv() / "talk.pptx").string(), md5));
    EXPECT_EQ(calls_.texts(), (std::vector<std::string>{
                                  "PptController.openFile " + (recv() / "talk.pptx").string(),
                                  "PptController.requestImages " + (docs() / ".temp").string() + " " + md5}));
    EXPECT_TRUE(fs::is_directory(docs() / ".temp"));
}

}  // namespace
