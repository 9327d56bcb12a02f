// Files and URLs that clients bring, through the running program in a
// network namespace on the test X server: the bytes in the documents
// folder, what the whiteboard stand-in, the desktop's opener and the
// PowerPoint controller were given, downloads from servers in the clients'
// namespace, and a shutdown in the middle of a download.
#include "hub_process_fixture.h"
#include "dispatch/http_test_servers.h"
#include "../../wait_until.h"

#include <json/json.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file,
// so a comparison with expected bytes fails instead of throwing.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lower-case hex, by the system's md5sum.
std::string md5Of(const fs::path& path)
{
    // The path is put between single quotes for the shell, so it must hold none itself. Reading by
    // redirection leaves the sum as the first 32 characters of the output; when md5sum prints
    // less, the text is cut to what came.
    std::string text(32, '\0');
    if (FILE* p = popen(("md5sum < '" + path.string() + "'").c_str(), "r")) {
        text.resize(fread(text.data(), 1, 32, p));
        pclose(p);
    }
    return text;
}

// The actions the tests send are 1 to begin a file, 2 for a chunk, 0 to finish and 4 to check
// whether the program has it. The program answers with -1 when a file is to be sent, or sent
// later. The id belongs to the sending client: two clients may use the same one.
Json::Value fileMessage(int action, int64_t id)
{
    Json::Value m(Json::objectValue);
    m["action"] = action;
    m["fileId"] = static_cast<Json::Int64>(id);
    return m;
}

class HubFiles : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        HubProcessTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so it has
        // to be asked for here before the rest goes on.
        if (IsSkipped() || HasFatalFailure())
            return;
        HubOptions options;
        options.display = display;
        options.whiteboardLibrary = CRAYVO_COMPLETE;
        // The small limits bring the URL test's failures about quickly: the two timeouts lead to
        // its err:28 lines, and urlMaxMB=1 is the 1048576 bytes in its refusal line.
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n[NET]\nurlConnectTimeout=2\nurlStallTime=2\nurlMaxMB=1\n";
        std::string why;
        // The order matters: prepare makes the root folder that the opener is written into, and
        // the opener's environment variables must be set before start, as a running program would
        // not see them change.
        ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
        installOpener();
        ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
        controller_ = registered(true, "C");
    }

    // A desktop whose only handler, for PDF, writes the file it was given.
    void installOpener()
    {
        const fs::path data = hub_.root() / "data";
        fs::create_directories(data / "applications");
        const fs::path script = hub_.root() / "opener.sh";
        // Each call appends its first argument as one line, so opened.txt shows how often the
        // desktop opened something as well as what. printf's %s keeps special characters in a name
        // as they are. The stream is a temporary, closed at the end of the statement, before the
        // script can be run.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(data / "applications" / "qv-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << script.string() << " %f\n";
        // Text, shell scripts and desktop entries have the same handler as PDF, so a run.sh
        // wrongly handed to the desktop would show up as a further line in opened.txt and not just
        // fail for want of a handler.
        std::ofstream(data / "applications" / "mimeapps.list")
            << "[Default Applications]\napplication/pdf=qv-test-opener.desktop\n"
               "text/plain=qv-test-opener.desktop\napplication/x-shellscript=qv-test-opener.desktop\n"
               "application/x-desktop=qv-test-opener.desktop\n";
        // Both variables name the test's own folder, which keeps the machine's installed
        // applications out of the lookup.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", data.c_str(), 1);
    }

    fs::path opened() const { return hub_.root() / "opened.txt"; }
    fs::path docs() const { return hub_.root() / "home/Documents/Lumivex"; }
    fs::path recv() const { return docs() / "Recv"; }

    // Begin, the chunks, finish.
    static void sendFile(TestClient& client, int64_t id, const std::string& name, const std::vector<std::string>& chunks)
    {
        // The announced size is the sum of the chunks, so the transfer is complete at the finish
        // message. A failed ASSERT below leaves only this function; the calling test goes on.
        size_t size = 0;
        for (const std::string& c : chunks)
            size += c.size();
        Json::Value begin = fileMessage(1, id);
        begin["fileName"] = name;
        begin["fileSize"] = static_cast<Json::Int64>(size);
        ASSERT_TRUE(client.send(fullName("MsgFile"), begin));
        for (const std::string& c : chunks)
            ASSERT_TRUE(client.send(fullName("MsgFile"), fileMessage(2, id), c.data(), static_cast<int>(c.size())));
        ASSERT_TRUE(client.send(fullName("MsgFile"), fileMessage(0, id)));
    }

    // Returns once the message is sent. Downloads run on in the program, so callers wait for the
    // log or the board.
    void openUrl(const std::string& url, int resType = 0)
    {
        Json::Value m(Json::objectValue);
        m["resType"] = resType;
        m["url"] = url;
        ASSERT_TRUE(controller_->send(fullName("MsgOpenURL"), m));
    }

    // Searches all calls since the program started, so a path can be waited for only the first
    // time it is inserted. The newline in the search text keeps a longer path from matching.
    bool boardGot(const fs::path& path)
    {
        return waitUntil([&] {
            return hub_.whiteboardCalls().find("insertImage " + path.string() + "\n") != std::string::npos;
        }, 30s);
    }

    // A member of the derived fixture is destroyed before those of its base, so this connection
    // closes before hub_ goes.
    std::unique_ptr<TestClient> controller_;
};

TEST_F(HubFiles, SentFilesLandInRecvAndOpenByType)
{
    const std::string first(65536, 'p');
    // The explicit length keeps the leading zero byte, at which a plain C string would end. With
    // the first chunk that makes 65536 + 5 = 65541 bytes, the count in the log line below.
    const std::string second = std::string("\0\x89PNG", 5);
    sendFile(*controller_, 1, "photo.png", {first, second});
    ASSERT_TRUE(boardGot(recv() / "photo.png")) << hub_.whiteboardCalls();
    EXPECT_EQ(readFile(recv() / "photo.png"), first + second);
    EXPECT_TRUE(hub_.waitForLog("file len:65541, write: 65541"));

    // A second client with the same id at the same time: two intact files.
    auto viewer = registered(false, "V");
    // Both begins go out before any chunk, and the chunks then alternate. Transfers told apart by
    // id alone would mix the bytes: four times "c" makes the 4 announced bytes, four times "vv"
    // the 8.
    Json::Value begin = fileMessage(1, 9);
    begin["fileSize"] = 4;
    begin["fileName"] = "mine.bin";
    ASSERT_TRUE(controller_->send(fullName("MsgFile"), begin));
    begin["fileSize"] = 8;
    begin["fileName"] = "theirs.bin";
    ASSERT_TRUE(viewer->send(fullName("MsgFile"), begin));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(controller_->send(fullName("MsgFile"), fileMessage(2, 9), "c", 1));
        ASSERT_TRUE(viewer->send(fullName("MsgFile"), fileMessage(2, 9), "vv", 2));
    }
    ASSERT_TRUE(controller_->send(fullName("MsgFile"), fileMessage(0, 9)));
    ASSERT_TRUE(viewer->send(fullName("MsgFile"), fileMessage(0, 9)));
    // A .bin file is stored but not opened. This line names the finished file, so the contents are
    // read only after it.
    ASSERT_TRUE(hub_.waitForLog("not opened: " + (recv() / "theirs.bin").string()));
    ASSERT_TRUE(hub_.waitForLog("not opened: " + (recv() / "mine.bin").string()));
    EXPECT_EQ(readFile(recv() / "mine.bin"), "cccc");
    EXPECT_EQ(readFile(recv() / "theirs.bin"), "vvvvvvvv");

    // Only what the allow-list names reaches the desktop; the name arrives intact.
    sendFile(*controller_, 2, "a b; $(x).pdf", {"%PDF-1.4\n"});
    // The four files share id 3, which works because each is finished before the next begins.
    for (const char* name : {"run.sh", "launch.desktop", "noextension", "notes.pdf.sh"})
        sendFile(*controller_, 3, name, {"#!/bin/sh\ntouch /tmp/qv-should-not-run\n"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(opened()); }, 30s)) << hub_.log();
    for (const char* name : {"run.sh", "launch.desktop", "noextension", "notes.pdf.sh"})
        EXPECT_TRUE(hub_.waitForLog("not opened: " + (recv() / name).string())) << name;
    // That nothing more is opened cannot be waited for, so a wrong open gets half a second to
    // appear. The comparison then demands exactly one line, the PDF's path with its space,
    // semicolon and $(x) unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(readFile(opened()), (recv() / "a b; $(x).pdf").string() + "\n");

    // The contents are no real pictures: the ending of the name decides, and in capitals too.
    sendFile(*controller_, 4, "shot.JPEG", {"jpeg"});
    sendFile(*controller_, 5, "scan.bmp", {"bmp"});
    EXPECT_TRUE(boardGot(recv() / "shot.JPEG"));
    EXPECT_TRUE(boardGot(recv() / "scan.bmp"));
    sendFile(*controller_, 6, "talk.pptx", {"slides"});
    // The file's sum once the hub has named it: it is there by then.
    const std::string presentation = "presentation " + (recv() / "talk.pptx").string() + " (MD5 ";
    ASSERT_TRUE(hub_.waitForLog(presentation)) << hub_.log();
    EXPECT_TRUE(hub_.waitForLog(presentation + md5Of(recv() / "talk.pptx") + ") to the PowerPoint controller"))
        << hub_.log();
}

// A transfer cut at half, by a close or by a reset, leaves nothing in Recv:
// no file under its name and no temporary.
TEST_F(HubFiles, ACutTransferLeavesNothing)
{
    for (const bool reset : {false, true}) {
        auto sender = registered(false, reset ? "R" : "F");
        const std::string name = reset ? "reset.png" : "closed.png";
        Json::Value begin = fileMessage(1, 1);
        begin["fileName"] = name;
        // Announces 2 MiB (2097152 bytes) and sends only 1 MiB (1048576), the two numbers in the
        // log line at the end of the round.
        begin["fileSize"] = 2 << 20;
        ASSERT_TRUE(sender->send(fullName("MsgFile"), begin));
        const std::string half(1 << 20, 'h');
        ASSERT_TRUE(sender->send(fullName("MsgFile"), fileMessage(2, 1), half.data(), static_cast<int>(half.size())));
        // The half is written before the cut (a reset drops what the program has not read yet).
        ASSERT_TRUE(waitUntil([&] {
            // A file being received has a name that starts with a dot; its size shows how much has
            // been written so far.
            for (const auto& e : fs::directory_iterator(recv()))
                if (e.path().filename().string()[0] == '.' && e.file_size() == half.size())
                    return true;
            return false;
        }, 30s)) << "no temporary with the half while receiving";
        if (reset) {
            // With linger on and a time of zero, closing the socket sends a reset in place of the
            // normal end of the connection.
            const linger abort{1, 0};
            setsockopt(sender->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        sender.reset();
        ASSERT_TRUE(hub_.waitForLog((recv() / name).string() + " was cut: its connection went; nothing is kept"))
            << hub_.log();
        EXPECT_TRUE(fs::is_empty(recv())) << name;
        // The log keeps the first round's line, so the second round has to wait for two.
        EXPECT_TRUE(hub_.waitForLog("file len:2097152, write: 1048576", 5000, reset ? 2 : 1));
    }
}

// One client that begins thousands of files and finishes none: it is told to
// send them later, the program stays within its descriptors, and other
// clients still come in.
TEST_F(HubFiles, ThousandsOfUnfinishedBeginsStayBounded)
{
    const pid_t pid = hub_.process()->pid();
    auto hostile = registered(false, "H");
    std::thread reader([&] {
        // Reads the answers so that the program's sends never wait on us.
        int refused = 0;
        // Eight files of one client may be in progress at once, so of 3000 begins 2992 are
        // refused. When no frame comes for 20 s the loop ends, and the count below reports the
        // shortfall.
        while (refused < 3000 - 8) {
            auto frame = hostile->next(20000);
            if (!frame)
                break;
            if (frame->className == fullName("MsgFile") && frame->message["action"].asInt() == -1)
                ++refused;
        }
        EXPECT_EQ(refused, 3000 - 8);
    });
    for (int64_t id = 0; id < 3000; ++id) {
        Json::Value begin = fileMessage(1, id);
        begin["fileName"] = "f" + std::to_string(id) + ".jpg";
        begin["fileSize"] = 1000;
        if (!hostile->send(fullName("MsgFile"), begin)) {
            // An ASSERT would return while the reader thread is still joinable, and destroying
            // such a std::thread terminates the whole test program. So the failure is only
            // recorded and the test goes on to the join.
            ADD_FAILURE() << "the program closed the connection at begin " << id;
            break;
        }
    }
    // Id 2999 is the last one sent, so its refusal shows that the program has worked through to
    // the end of the flood.
    EXPECT_TRUE(hub_.waitForLog("begin of file id 2999 refused")) << hub_.log();
    const auto asked = std::chrono::steady_clock::now();
    auto late = registered(false, "L");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    reader.join();
    // Each entry in this folder is one open descriptor of the program.
    const auto descriptors = std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                           fs::directory_iterator());
    EXPECT_LT(descriptors, 1000);
    // Neither restarted nor ended: the first client is still served.
    EXPECT_FALSE(hub_.process()->waitFor(0));
    EXPECT_EQ(hub_.countInLog("Quorvane3 starting"), 1u) << hub_.log();
    EXPECT_EQ(hub_.countInLog("restarting the program"), 0u) << hub_.log();
    // A check for a file that is not there must be answered with -1, which shows that the older
    // connection still gets replies.
    Json::Value check = fileMessage(4, 1);
    check["fileName"] = "absent.png";
    ASSERT_TRUE(controller_->send(fullName("MsgFile"), check));
    auto answer = nextOf(*controller_, "MsgFile");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message["action"].asInt(), -1);
    size_t files = 0;
    // A temporary counts 1 and any other file 1000, so the sum is 8 only for eight temporaries and
    // nothing else; seven temporaries and one finished file would give 1007.
    for (const auto& e : fs::directory_iterator(recv()))
        files += e.path().filename().string()[0] == '.' ? 1 : 1000;
    EXPECT_EQ(files, 8u) << "only the eight temporaries of the files in progress";
    hostile.reset();
    // One line for each of the eight open files; only after the eighth is the folder expected to
    // be empty.
    ASSERT_TRUE(hub_.waitForLog("was cut: its connection went", 30000, 8));
    EXPECT_TRUE(fs::is_empty(recv()));
}

TEST_F(HubFiles, ChecksOpenPresentFilesOrAskOnlyTheAsker)
{
    auto viewer = registered(false, "V");
    // No transfer has run in this test, so the folder may not exist yet.
    fs::create_directories(recv());
    std::ofstream(recv() / "here.png") << "here";
    Json::Value check = fileMessage(4, 77);
    check["fileName"] = "here.png";
    check["fileSize"] = 4;
    check["anim"] = 1;
    std::string md5 = md5Of(recv() / "here.png");
    // md5Of gives lower case; sending capitals demands a comparison that ignores case. The cast is
    // needed because toupper is undefined for negative char values.
    for (char& c : md5)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    check["md5"] = md5;
    ASSERT_TRUE(controller_->send(fullName("MsgFile"), check));
    ASSERT_TRUE(boardGot(recv() / "here.png")) << hub_.whiteboardCalls();
    EXPECT_NE(hub_.whiteboardCalls().find("setAnime 1"), std::string::npos);

    Json::Value missing = fileMessage(4, 78);
    missing["fileName"] = "absent.jpg";
    // Larger than 32 bits can hold, so the echo of the size also shows that it is kept as a 64-bit
    // number.
    missing["fileSize"] = 123456789012;
    missing["md5"] = "abc";
    ASSERT_TRUE(controller_->send(fullName("MsgFile"), missing));
    auto reply = nextOf(*controller_, "MsgFile");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message["action"].asInt(), -1);
    EXPECT_EQ(reply->message["fileId"].asInt64(), 78);
    EXPECT_EQ(reply->message["fileName"].asString(), "absent.jpg");
    EXPECT_EQ(reply->message["fileSize"].asInt64(), 123456789012);
    EXPECT_EQ(reply->message["md5"].asString(), "abc");
    // The reply above was the controller's first MsgFile frame and carried id 78, although id 77
    // was asked earlier. The short waits here look for a stray answer to either client.
    EXPECT_FALSE(nextOf(*viewer, "MsgFile", 1000)) << "the check's answer went to another client";
    EXPECT_FALSE(nextOf(*controller_, "MsgFile", 500)) << "the present file was answered";
}

TEST_F(HubFiles, UrlsAreDownloadedOrOpenedFromOurServer)
{
    const fs::path served = hub_.root() / "served";
    // A folder named like the hub's own address: a URL with that text in its path, but another
    // host, must still be downloaded.
    fs::create_directories(served / "198.18.0.1");
    std::ofstream(served / "pic.jpg") << "downloaded picture";
    std::ofstream(served / "a b.jpg") << "spaced";
    std::ofstream(served / "empty.jpg").close();
    std::ofstream(served / "198.18.0.1" / "inpath.jpg") << "in path";
    std::unique_ptr<PythonHttpServer> http;
    std::unique_ptr<StallingHttpServer> stalling;
    {
        // A socket stays in the network namespace it was created in, so the servers keep listening
        // among the clients after this block ends.
        NetNamespaces::Enter inside(ns_.clientNs());
        http = std::make_unique<PythonHttpServer>(served, "198.18.0.2");
        stalling = std::make_unique<StallingHttpServer>("198.18.0.2");
    }
    ASSERT_NE(http->port(), 0);
    const std::string base = "http://198.18.0.2:" + std::to_string(http->port());

    openUrl(base + "/pic.jpg");
    ASSERT_TRUE(boardGot(recv() / "pic.jpg")) << hub_.log();
    EXPECT_EQ(readFile(recv() / "pic.jpg"), "downloaded picture");
    // The saved name comes from the decoded path without the query: "/a%20b.jpg?x=1" becomes "a
    // b.jpg".
    openUrl(base + "/a%20b.jpg?x=1", 1);
    ASSERT_TRUE(boardGot(recv() / "a b.jpg")) << hub_.log();
    EXPECT_EQ(readFile(recv() / "a b.jpg"), "spaced");
    openUrl(base + "/198.18.0.1/inpath.jpg");
    ASSERT_TRUE(boardGot(recv() / "inpath.jpg")) << hub_.log();

    // The server has no kept.jpg, so its error answer (curl's 22) must not replace the local file.
    // The next URLs cover an empty body, two schemes that are refused as unsupported (1) and a
    // stalled transfer that times out (28).
    std::ofstream(recv() / "kept.jpg") << "kept";
    openUrl(base + "/kept.jpg");
    openUrl(base + "/empty.jpg");
    openUrl("file:///etc/hostname");
    openUrl("ftp://198.18.0.2:" + std::to_string(http->port()) + "/x.jpg");
    openUrl("http://198.18.0.2:" + std::to_string(stalling->port()) + "/stall.mp4");
    EXPECT_TRUE(hub_.waitForLog("/kept.jpg, err:22"));
    EXPECT_TRUE(hub_.waitForLog("/empty.jpg: the answer had no body"));
    EXPECT_TRUE(hub_.waitForLog("curl_easy_perform failed: file:///etc/hostname, err:1"));
    EXPECT_TRUE(hub_.waitForLog("/x.jpg, err:1"));
    EXPECT_TRUE(hub_.waitForLog("/stall.mp4, err:28"));
    EXPECT_EQ(readFile(recv() / "kept.jpg"), "kept");

    // Our own server: opened from the documents folder without a download.
    std::ofstream(recv() / "own b.jpg") << "own";
    std::ofstream(recv() / "lead.jpg") << "lead";
    openUrl("http://198.18.0.1:27272/Recv/own%20b.jpg", 1);
    EXPECT_TRUE(boardGot(recv() / "own b.jpg"));
    openUrl("http://198.18.0.1:27272//Recv/lead.jpg");
    EXPECT_TRUE(boardGot(recv() / "lead.jpg"));
    // One path climbs out with plain dots, the other with encoded ones, so the check has to hold
    // after decoding. The wait for two lines covers both.
    openUrl("http://198.18.0.1:27272/Recv/../../../etc/hostname");
    openUrl("http://198.18.0.1:27272/Recv/%2e%2e/%2e%2e/x.jpg");
    EXPECT_TRUE(hub_.waitForLog("leaves the documents folder", 30000, 2));
    // A neighbour's address is not ours: it is downloaded (and nobody answers).
    openUrl("http://198.18.0.10:27272/Recv/lead.jpg");
    EXPECT_TRUE(hub_.waitForLog("curl_easy_perform failed: http://198.18.0.10:27272/Recv/lead.jpg, err:28"));

    // A service that only this machine's loopback offers is not fetched for
    // a client, however the URL names it.
    std::ofstream(served / "secret.txt") << "loopback only";
    std::unique_ptr<ScriptedHttpServer> loopbackOnly;
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        loopbackOnly = std::make_unique<ScriptedHttpServer>("127.0.0.1", [](int fd, const std::string&,
                                                                             const std::atomic<bool>& stop) {
            ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\nsecret", stop);
        });
    }
    const std::string lo = ":" + std::to_string(loopbackOnly->port()) + "/secret.txt";
    for (const std::string host : {"127.0.0.1", "localhost", "0x7f000001"})
        openUrl("http://" + host + lo);
    EXPECT_TRUE(hub_.waitForLog("refused: the destination is a loopback address (127.0.0.1", 30000, 3)) << hub_.log();
    EXPECT_EQ(loopbackOnly->connections(), 0);

    // An endless body stops at NET "urlMaxMB" and leaves nothing.
    std::unique_ptr<ScriptedHttpServer> endless;
    {
        NetNamespaces::Enter inside(ns_.clientNs());
        // The answer gives no length, so the size shows only while the body arrives: sixteen
        // blocks of 65536 make 1048576 bytes, and the next goes over. The loop ends when sendAll
        // returns false.
        endless = std::make_unique<ScriptedHttpServer>("198.18.0.2", [](int fd, const std::string&,
                                                                         const std::atomic<bool>& stop) {
            if (ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n", stop))
                while (ScriptedHttpServer::sendAll(fd, std::string(65536, 'e'), stop)) {}
        });
    }
    openUrl("http://198.18.0.2:" + std::to_string(endless->port()) + "/endless.bin");
    EXPECT_TRUE(hub_.waitForLog("/endless.bin refused: the body is larger than allowed (1048576 bytes)"));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(recv()))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, hence the sort. The list includes dot files, so it also
    // proves that the failed and refused downloads left no temporaries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a b.jpg", "inpath.jpg", "kept.jpg", "lead.jpg", "own b.jpg",
                                               "pic.jpg"}));
}

TEST_F(HubFiles, QuittingMidDownloadEndsPromptlyAndLeavesNoTemporary)
{
    std::unique_ptr<StallingHttpServer> stalling;
    {
        NetNamespaces::Enter inside(ns_.clientNs());
        stalling = std::make_unique<StallingHttpServer>("198.18.0.2");
    }
    openUrl("http://198.18.0.2:" + std::to_string(stalling->port()) + "/movie.mp4");
    ASSERT_TRUE(waitUntil([&] { return stalling->connections() == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] {
        // While downloading, the temporary's name is a dot, the final name, another dot and a
        // suffix; rfind from position 0 tests for that beginning.
        for (const auto& e : fs::directory_iterator(recv()))
            if (e.path().filename().string().rfind(".movie.mp4.", 0) == 0)
                return true;
        return false;
    }, 30s)) << "no temporary while downloading";
    // Quits only once the download is known to be under way, with a connection made and a
    // temporary on disk; otherwise the empty folder below would prove nothing.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"quit"}), 0);
    ASSERT_TRUE(hub_.process()->waitFor(20000)) << hub_.log();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(seconds, 20);
    EXPECT_TRUE(fs::is_empty(recv()));
    // This line is written during an orderly shutdown, so finding it shows that the program got
    // that far with the download cut off.
    EXPECT_NE(hub_.log().find("threadpool freed"), std::string::npos);
}

}  // namespace
