// Files sent over the message connection ("MsgFile") and the URLs of our own
// server, through the real dispatcher into a temporary documents folder;
// opening jobs run at once on the dispatching thread.
#include "fakes/recording_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/file_receive.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/dispatch/temporary_file.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/window_message.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

    // Registers `client` at `address` (by default one of its own); send()
    // registers a client it has not seen at its own address.
    void connect(ClientId client, uint32_t address = 0)
    {
        clientConnected(*handler_, client, address ? address : htonl(0xC6120000u + static_cast<uint32_t>(client)));
        connected_.insert(client);
    }
    void send(const Json::Value& message, const std::string& payload = {}, ClientId client = 7)
    {
        if (!connected_.count(client))
            connect(client);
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
    // The visible names in Recv, sorted; hidden() counts the others (temporaries).
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        if (fs::is_directory(recv()))
            for (const auto& e : fs::directory_iterator(recv()))
                if (e.path().filename().string()[0] != '.')
                    out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t hidden() const
    {
        size_t count = 0;
        if (fs::is_directory(recv()))
            for (const auto& e : fs::directory_iterator(recv()))
                count += e.path().filename().string()[0] == '.' ? 1 : 0;
        return count;
    }
    static size_t openDescriptors()
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    }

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
    std::set<ClientId> connected_;
};

TEST_F(FileReception, ChunksLandInRecvAndAPictureGoesToTheWhiteboard)
{
    const std::string first(70000, 'a');
    const std::string second = std::string("\0\x01\xff", 3) + "tail";
    begin(5, "photo.png", 70007);
    act(2, 5, first);
    EXPECT_EQ(names(), std::vector<std::string>{}) << "a half file is visible";
    EXPECT_EQ(hidden(), 1u);
    act(2, 5, second);
    act(0, 5);
    EXPECT_EQ(names(), std::vector<std::string>{"photo.png"});
    EXPECT_EQ(readFile(recv() / "photo.png"), first + second);
    EXPECT_NE(log().find("file len:70007, write: 70007"), std::string::npos) << log();
    EXPECT_EQ(window_.images, std::vector<std::string>{(recv() / "photo.png").string()});
    // The transfer is over: later chunks are ignored.
    act(2, 5, "late");
    EXPECT_EQ(readFile(recv() / "photo.png").size(), 70007u);
}

// Only a transfer that ends with exactly the announced bytes (and the MD5 the
// begin gave) leaves a file under its name.
TEST_F(FileReception, OnlyACompleteFileTakesItsName)
{
    const std::string md5 = "202cb962ac59075b964b07152d234b70";  // of "123"
    struct Case {
        const char* what;
        int64_t size;
        std::vector<std::string> chunks;
        int end;               // 0 finish, 3 abort
        std::string beginMd5;  // in the begin
        bool kept;
        const char* logged;
    } cases[] = {
        {"complete", 3, {"12", "3"}, 0, "", true, nullptr},
        {"empty", 0, {}, 0, "", true, nullptr},
        {"short", 10, {"123"}, 0, "", false, "ended at 3 of the announced 10 bytes"},
        {"one byte past", 3, {"12", "34"}, 0, "", false, "more than announced"},
        {"far past", 3, {std::string(1 << 20, 'x')}, 0, "", false, "more than announced"},
        {"aborted", 3, {"123"}, 3, "", false, "was aborted by the client"},
        {"md5", 3, {"123"}, 0, md5, true, nullptr},
        {"md5 in upper case", 3, {"123"}, 0, "202CB962AC59075B964B07152D234B70", true, nullptr},
        {"md5 differs", 3, {"124"}, 0, md5, false, "does not have the MD5"},
        {"no md5 text", 3, {"124"}, 0, "abc", true, nullptr},
    };
    int64_t id = 100;
    for (const Case& c : cases) {
        fs::remove_all(recv());
        const std::string before = log();
        ++id;
        Json::Value b;
        b["action"] = 1;
        b["fileId"] = static_cast<Json::Int64>(id);
        b["fileName"] = "f.bin";
        b["fileSize"] = static_cast<Json::Int64>(c.size);
        if (!c.beginMd5.empty())
            b["md5"] = c.beginMd5;
        send(b);
        for (const std::string& chunk : c.chunks)
            act(2, id, chunk);
        act(c.end, id);
        EXPECT_EQ(names(), c.kept ? std::vector<std::string>{"f.bin"} : std::vector<std::string>{}) << c.what;
        EXPECT_EQ(hidden(), 0u) << c.what << ": a temporary was left";
        if (c.logged) {
            const std::string added = log().substr(before.size());
            EXPECT_NE(added.find(c.logged), std::string::npos) << c.what << "\n" << added;
            EXPECT_NE(added.find("nothing is kept"), std::string::npos) << c.what << "\n" << added;
        }
    }
    // A finish after an abort opens nothing; neither do chunks and finishes of unknown ids.
    begin(1, "partial.bmp", 10);
    act(2, 1, "half");
    act(3, 1);
    act(0, 1);
    act(2, 99, "lost");
    act(0, 99);
    act(9, 1);
    EXPECT_TRUE(window_.images.empty());
    EXPECT_FALSE(fs::exists(recv() / "partial.bmp"));
    EXPECT_EQ(hidden(), 0u);
}

TEST_F(FileReception, BeginAgainReplacesTheTransfer)
{
    begin(1, "first.bin", 3);
    act(2, 1, "one");
    begin(1, "second.bin", 3);
    act(2, 1, "two");
    act(0, 1);
    EXPECT_EQ(names(), std::vector<std::string>{"second.bin"});
    EXPECT_EQ(readFile(recv() / "second.bin"), "two");
    EXPECT_NE(log().find("first.bin was replaced by a new begin"), std::string::npos) << log();
}

TEST_F(FileReception, NamesAreReducedOrRefused)
{
    int64_t id = 10;
    for (const char* name : {"../../x.bin", "..\\x.bin", "a/b/x.bin"}) {
        fs::remove(recv() / "x.bin");
        begin(++id, name, 1);
        act(2, id, "x");
        act(0, id);
        EXPECT_EQ(readFile(recv() / "x.bin"), "x") << name;
    }
    EXPECT_FALSE(fs::exists(docs() / "x.bin"));
    EXPECT_FALSE(fs::exists(root_ / "x.bin"));
    for (const char* name : {"", ".", ".."}) {
        const auto before = std::distance(fs::directory_iterator(recv()), fs::directory_iterator());
        begin(++id, name, 1);
        act(2, id, "x");
        act(0, id);
        EXPECT_EQ(std::distance(fs::directory_iterator(recv()), fs::directory_iterator()), before) << name;
    }
    EXPECT_NE(log().find("file name refused"), std::string::npos);
    // A link under the name is replaced, not written through.
    const fs::path outside = root_ / "outside.bin";
    std::ofstream(outside) << "mine";
    fs::create_symlink(outside, recv() / "link.bin");
    begin(++id, "link.bin", 5);
    act(2, id, "yours");
    act(0, id);
    EXPECT_EQ(readFile(outside), "mine");
    EXPECT_FALSE(fs::is_symlink(recv() / "link.bin"));
    EXPECT_EQ(readFile(recv() / "link.bin"), "yours");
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

TEST_F(FileReception, ALeavingConnectionDiscardsOnlyItsTransfers)
{
    const size_t descriptors = openDescriptors();
    begin(1, "mine.bin", 4, 7);
    begin(1, "other.bin", 2, 8);
    act(2, 1, "ab", 7);
    EXPECT_EQ(openDescriptors(), descriptors + 2);
    clientRemoved(*handler_, targets_, 7);
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    EXPECT_NE(log().find("mine.bin was cut: its connection went"), std::string::npos) << log();
    act(2, 1, "cd", 7);  // no record any more
    begin(2, "late.bin", 1, 7);  // a begin still on its way when it went
    act(2, 1, "ok", 8);
    act(0, 1, {}, 8);
    EXPECT_EQ(names(), std::vector<std::string>{"other.bin"});
    EXPECT_EQ(hidden(), 0u);
    EXPECT_EQ(readFile(recv() / "other.bin"), "ok");
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Files open at once are bounded per connection and per address; a refused
// begin's chunks are ignored, and a finished transfer makes room again.
TEST_F(FileReception, FilesOpenAtOnceAreBoundedPerConnectionAndAddress)
{
    const size_t descriptors = openDescriptors();
    for (int64_t id = 0; id < 3000; ++id)
        begin(id, "f" + std::to_string(id) + ".bin", 1);
    EXPECT_EQ(openDescriptors(), descriptors + kMaxReceivingFilesPerClient);
    EXPECT_EQ(hidden(), kMaxReceivingFilesPerClient);
    EXPECT_NE(log().find("begin of file id 8 refused: this connection already sends 8 files at once"),
              std::string::npos);
    act(2, 2999, "x");
    act(0, 2999);
    EXPECT_FALSE(fs::exists(recv() / "f2999.bin"));
    act(2, 0, "x");
    act(0, 0);
    begin(3000, "again.bin", 1);
    act(2, 3000, "y");
    act(0, 3000);
    EXPECT_EQ(names(), (std::vector<std::string>{"again.bin", "f0.bin"}));
    closeAllFileReceives(*handler_);

    // Three connections of one address share its 16.
    const uint32_t shared = htonl(0xC6120063u);
    for (ClientId client : {20, 21, 22}) {
        connect(client, shared);
        for (int64_t id = 0; id < 8; ++id)
            begin(id, std::to_string(client) + "-" + std::to_string(id), 1, client);
    }
    EXPECT_EQ(hidden(), kMaxReceivingFilesPerAddress);
    EXPECT_NE(log().find("begin of file id 0 refused: its address already sends 16 files at once (at most 16)"),
              std::string::npos) << log();
    closeAllFileReceives(*handler_);
    EXPECT_EQ(hidden(), 0u);
    EXPECT_EQ(openDescriptors(), descriptors);
}

// The total reached, a begin from an address that holds less ends the least
// useful file of the most represented address: the slowest, then the one
// quiet the longest; a begin from the most represented address is refused.
TEST_F(FileReception, AFullMapMakesRoomFromTheMostRepresentedAddress)
{
    handler_->fileLimits.perClient = 4;
    handler_->fileLimits.perAddress = 4;
    handler_->fileLimits.total = 8;
    handler_->fileLimits.progressWindowMs = 600000;
    const size_t descriptors = openDescriptors();
    for (int64_t id = 1; id <= 4; ++id)
        begin(id, "crowd" + std::to_string(id), 10, 1);  // never sends a byte
    for (int64_t id = 1; id <= 3; ++id) {
        begin(id, "busy" + std::to_string(id), 10, 2);
        act(2, id, "b", 2);
    }
    begin(1, "lone", 10, 3);
    act(2, 1, "l", 3);
    ASSERT_EQ(hidden(), 8u);

    begin(1, "newcomer", 10, 4);
    EXPECT_EQ(hidden(), 8u);
    EXPECT_NE(log().find("crowd1 was ended to make room"), std::string::npos) << log();
    act(2, 1, "n", 4);
    // The newcomer's bytes went to its file; crowd1's chunks go nowhere now.
    act(2, 1, "c", 1);
    EXPECT_EQ(log().find("crowd2 was ended"), std::string::npos) << log();

    // Addresses 1 and 2 hold three each: the one quiet the longest of them goes.
    const int64_t before = fileClockMs();
    ASSERT_TRUE(waitUntil([&] { return fileClockMs() > before; }, std::chrono::seconds(5)));
    for (int64_t id = 2; id <= 4; ++id)
        act(2, id, "c", 1);
    begin(1, "second", 10, 5);
    EXPECT_NE(log().find("busy1 was ended to make room"), std::string::npos) << log();
    EXPECT_EQ(log().find("lone was ended"), std::string::npos) << log();
    // Address 1 is now the most represented: its own begin is refused.
    begin(9, "refused", 10, 1);
    EXPECT_NE(log().find("begin of file id 9 refused: 8 files are being received at once"), std::string::npos)
        << log();
    EXPECT_EQ(handler_->fileReceives.size(), 8u);
    closeAllFileReceives(*handler_);
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Files that trickle (a byte now and then, below the floor over their
// window) are the first to go at the total, whichever address is fuller;
// a file whose connection waits for room in the hub neither trickles nor
// idles meanwhile.
TEST_F(FileReception, TricklingFilesGoFirstAndTheHubsOwnWaitsAreNotCounted)
{
    handler_->fileLimits.perClient = 4;
    handler_->fileLimits.perAddress = 4;
    handler_->fileLimits.total = 4;
    handler_->fileLimits.progressWindowMs = 1000;
    handler_->fileLimits.idleEndMs = 1500;
    std::atomic<int64_t> sinceWait{-1};
    handler_->fileLimits.msSinceRoomWait = [&](ClientId client) { return client == 3 ? sinceWait.load() : -1; };
    begin(1, "trickle1", 1 << 20, 1);
    begin(2, "trickle2", 1 << 20, 1);
    begin(1, "held", 1 << 20, 3);
    begin(1, "fast", 1 << 20, 2);
    const int64_t start = fileClockMs();
    sinceWait = 0;  // client 3 waits for room from now on
    // Over more than the window: the trickles get a byte now and then, the
    // fast one a stream.
    while (fileClockMs() - start < 1300) {
        act(2, 1, "t", 1);
        act(2, 2, "t", 1);
        act(2, 1, std::string(8 << 10, 'f'), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Past its idle deadline by the clock, but its connection waits for room.
    endIdleFileReceives(*handler_, fileClockMs() + 1000);
    EXPECT_EQ(log().find("held was ended"), std::string::npos) << log();
    ASSERT_EQ(handler_->fileReceives.size(), 4u);
    begin(1, "phone", 10, 4);
    EXPECT_NE(log().find("trickle1 was ended to make room"), std::string::npos) << log();
    begin(2, "phone2", 10, 5);
    EXPECT_NE(log().find("trickle2 was ended to make room"), std::string::npos) << log();
    EXPECT_EQ(log().find("held was ended"), std::string::npos) << log();
    EXPECT_EQ(log().find("fast was ended"), std::string::npos) << log();
    closeAllFileReceives(*handler_);
}

// A chunk whose frame the hub cut (it waited for room past its deadline)
// ends its file, and the client hears the file's failure answer.
TEST_F(FileReception, ACutChunkEndsItsFileAndTheClientIsTold)
{
    begin(4, "cut.bin", 10);
    ASSERT_EQ(hidden(), 1u);
    Json::Value chunk;
    chunk["action"] = 2;
    chunk["fileId"] = 4;
    answerCutClientMessage("com.vantrel.tq.msg.MsgFile", chunk, 7, *handler_, targets_);
    EXPECT_EQ(hidden(), 0u);
    EXPECT_TRUE(handler_->fileReceives.empty());
    EXPECT_NE(log().find("cut.bin was aborted"), std::string::npos) << log();
}

// A file whose bytes stop is ended after the idle deadline: by the handler's
// own thread, with nothing sent, and each chunk moves the deadline on.
TEST_F(FileReception, AFileWhoseBytesStopIsEndedAfterItsDeadline)
{
    const size_t descriptors = openDescriptors();
    begin(1, "moving.bin", 10);
    begin(2, "still.bin", 10);
    const int64_t begun = fileClockMs();
    const int64_t idle = handler_->fileLimits.idleEndMs;
    EXPECT_GT(endIdleFileReceives(*handler_, begun), begun) << "nothing is due at once";
    ASSERT_TRUE(waitUntil([&] { return fileClockMs() > begun; }, std::chrono::seconds(5)));
    act(2, 1, "abc");
    // At the begins' deadline the quiet file ends; the other is due from its chunk on.
    EXPECT_GT(endIdleFileReceives(*handler_, begun + idle), begun + idle);
    EXPECT_EQ(handler_->fileReceives.size(), 1u);
    EXPECT_NE(log().find("still.bin was ended: no bytes came for"), std::string::npos) << log();
    EXPECT_EQ(log().find("moving.bin was ended"), std::string::npos) << log();

    // The deadline thread, with the deadline made short.
    {
        MyMutexLocker lock(handler_->fileLock);
        handler_->fileLimits.idleEndMs = 100;
    }
    begin(3, "quiet.bin", 10);
    EXPECT_TRUE(waitUntil([&] { return hidden() == 0; }, std::chrono::seconds(30))) << log();
    EXPECT_TRUE(handler_->fileReceives.empty());
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_NE(log().find("quiet.bin was ended: no bytes came for"), std::string::npos) << log();
    EXPECT_NE(log().find("moving.bin was ended: no bytes came for"), std::string::npos) << log();
}

// What a run that was killed left in Recv: its temporaries go at start,
// everything else stays.
TEST_F(FileReception, LeftTemporariesAreRemoved)
{
    fs::create_directories(recv());
    for (const char* name : {".a.bin.0123456789abcdef.part", ".x.y.fedcba9876543210.part", "kept.bin",
                             ".short.0123.part", ".A.0123456789ABCDEF.part", "b.0123456789abcdef.part"})
        std::ofstream(recv() / name) << "x";
    fs::create_directory(recv() / ".dir.0123456789abcdef.part");
    EXPECT_EQ(removeLeftTemporaries(recv()), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"b.0123456789abcdef.part", "kept.bin"}));
    EXPECT_EQ(hidden(), 3u);
    EXPECT_NE(log().find("2 unfinished temporaries of an earlier run removed"), std::string::npos) << log();
}

// A real full disk: a small file system on Recv in a mount namespace of a
// child process, which leaves what it found in Recv for this process to read.
TEST_F(FileReception, AFullDiskLeavesNothingAndSaysSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    fs::create_directories(recv());
    const fs::path result = root_ / "result.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("qv-full", recv().c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(3);
        begin(1, "big.png", 1 << 20);
        for (int i = 0; i < 16; ++i)
            act(2, 1, std::string(1 << 16, 'b'));
        act(0, 1);
        begin(2, "small.png", 3);  // the room the failed one took is free again
        act(2, 2, "abc");
        act(0, 2);
        std::ofstream out(result);
        for (const std::string& name : names())
            out << name << "\n";
        out << hidden() << " hidden, " << window_.images.size() << " opened\n";
        out.close();
        setAppLogger(nullptr);
        logger_.reset();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(result), "small.png\n0 hidden, 1 opened\n");
    EXPECT_NE(log().find((recv() / "big.png").string() + " could not be written at"), std::string::npos) << log();
    EXPECT_NE(log().find("the disk is full; the transfer failed; nothing is kept"), std::string::npos) << log();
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
