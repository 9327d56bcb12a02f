// Downloads into files. The downloading side (this test's thread and the
// download threads it starts) lives in a network namespace at 198.18.0.1,
// the servers of the LAN in another at 198.18.0.2; servers on the first
// namespace's own addresses stand for the services of the hub's machine.
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/dispatch/url_download.h"
#include "http_test_servers.h"
#include "net/netns.h"
#include "platform/logger.h"
#include "platform/window_message.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <netdb.h>
#include <sstream>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names in `folder`, temporaries included.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initDownloadLibrary(); }
    static void TearDownTestSuite() { endDownloadLibrary(); }
    void SetUp() override
    {
        std::string why;
        if (!ns_.create(why) || !ns_.addPair(0))
            GTEST_SKIP() << why;
        hub_ = std::make_unique<NetNamespaces::Enter>(ns_.serverNs());
        root_ = fs::temp_directory_path() / ("qv-download-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(served());
        fs::create_directories(target());
        logger_ = std::make_unique<Logger>(root_ / "hub.log", true);
        setAppLogger(logger_.get());
    }
    void TearDown() override
    {
        setAppLogger(nullptr);
        logger_.reset();
        if (!root_.empty())
            fs::remove_all(root_);
        hub_.reset();
    }
    // Makes a server on the LAN's side.
    template <typename Make>
    auto onLan(Make make)
    {
        NetNamespaces::Enter lan(ns_.clientNs());
        return make();
    }
    fs::path served() const { return root_ / "served"; }
    fs::path target() const { return root_ / "target"; }
    std::string log() const { return readFile(root_ / "hub.log"); }

    NetNamespaces ns_;
    std::unique_ptr<NetNamespaces::Enter> hub_;
    fs::path root_;
    std::unique_ptr<Logger> logger_;
};

const std::string kLan = "http://198.18.0.2:";

TEST_F(Download, StoresOnlyCompleteGoodAnswers)
{
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    std::ofstream(served() / "pic.jpg", std::ios::binary) << body;
    std::ofstream(served() / "empty.jpg").close();
    auto http = onLan([&] { return std::make_unique<PythonHttpServer>(served(), "198.18.0.2"); });
    ASSERT_NE(http->port(), 0);
    const std::string base = kLan + std::to_string(http->port());

    EXPECT_TRUE(downloadUrlToFile(base + "/pic.jpg", target() / "pic.jpg"));
    EXPECT_EQ(readFile(target() / "pic.jpg"), body);

    std::ofstream(target() / "kept.jpg") << "good";
    EXPECT_FALSE(downloadUrlToFile(base + "/missing.jpg", target() / "kept.jpg"));
    EXPECT_EQ(readFile(target() / "kept.jpg"), "good");

    EXPECT_FALSE(downloadUrlToFile(base + "/empty.jpg", target() / "empty.jpg"));
    EXPECT_FALSE(downloadUrlToFile("file:///etc/hostname", target() / "hostname"));
    EXPECT_FALSE(downloadUrlToFile("ftp://198.18.0.2:" + std::to_string(http->port()) + "/x", target() / "x"));
    EXPECT_FALSE(downloadUrlToFile(base + "/pic.jpg", target() / "no-folder" / "pic.jpg"));
    EXPECT_NE(log().find("create file failed"), std::string::npos);
    EXPECT_EQ(entries(target()), (std::vector<std::string>{"kept.jpg", "pic.jpg"}));
}

TEST_F(Download, StallsAndStopsAbortWithoutTemporaries)
{
    auto stalling = onLan([] { return std::make_unique<StallingHttpServer>("198.18.0.2"); });
    ASSERT_NE(stalling->port(), 0);
    const std::string url = "http://user:secret@198.18.0.2:" + std::to_string(stalling->port()) + "/big.mp4?t=1";
    DownloadOptions quick;
    quick.stallSeconds = 1;
    quick.verbose = true;  // the trace goes to the log, without the credentials
    EXPECT_FALSE(downloadUrlToFile(url, target() / "big.mp4", quick));
    EXPECT_NE(log().find("download http://198.18.0.2:" + std::to_string(stalling->port()) + "/big.mp4 failed: 28"),
              std::string::npos) << log();
    EXPECT_NE(log().find("curl> Authorization: [removed]"), std::string::npos) << log();
    EXPECT_EQ(log().find("secret"), std::string::npos) << log();
    EXPECT_EQ(log().find("dXNlcjpzZWNyZXQ"), std::string::npos) << log();  // base64 of user:secret

    EXPECT_NE(log().find("/big.mp4 failed: 28 (stalled: below 1024 B/s for 1 s)"), std::string::npos) << log();

    DownloadStop stop;
    std::thread raise([&] {
        waitUntil([&] { return stalling->connections() == 2; }, 30s);
        stop.raise("the test is over");
    });
    EXPECT_FALSE(downloadUrlToFile(url, target() / "big.mp4", {}, &stop));
    raise.join();
    EXPECT_NE(log().find("/big.mp4 stopped: the test is over"), std::string::npos) << log();
    EXPECT_TRUE(entries(target()).empty());
}

// A body that keeps trickling in above the stall floor, at 1500 B/s, is
// ended once it is below the average rate after the grace time.
TEST_F(Download, ABodyThatStaysSlowIsEnded)
{
    auto trickle = onLan([] {
        return std::make_unique<ScriptedHttpServer>(
            "198.18.0.2", [](int fd, const std::string&, const std::atomic<bool>& stop) {
                ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n", stop);
                while (!stop && ScriptedHttpServer::sendAll(fd, std::string(150, 's'), stop))
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's pace: 1500 B/s
            });
    });
    DownloadOptions options;
    options.slowGraceMs = 500;
    options.minAverageBytesPerSecond = 4000;
    options.totalSeconds = 60;  // were the rule broken
    EXPECT_FALSE(
        downloadUrlToFile(kLan + std::to_string(trickle->port()) + "/drip.bin", target() / "drip.bin", options));
    EXPECT_NE(log().find("/drip.bin stopped: too slow, "), std::string::npos) << log();
    EXPECT_NE(log().find("below the 4000 B/s it must average after 500 ms"), std::string::npos) << log();
    EXPECT_TRUE(entries(target()).empty());
}

// An HTTP/1.0 answer whose body no header announces, ended by closing the
// connection: `bytes` of it, or an endless one (0).
ScriptedHttpServer::Answer unannouncedBody(size_t bytes)
{
    return [bytes](int fd, const std::string&, const std::atomic<bool>& stop) {
        if (!ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n", stop))
            return;
        const std::string block(64 * 1024, 'z');
        for (size_t sent = 0; bytes == 0 || sent < bytes; sent += block.size())
            if (!ScriptedHttpServer::sendAll(fd, bytes == 0 ? block : block.substr(0, std::min(block.size(), bytes - sent)), stop))
                return;
    };
}

TEST_F(Download, BodiesOverTheCapFailAnnouncedOrNot)
{
    std::ofstream(served() / "big.bin", std::ios::binary) << std::string(5000, 'x');
    std::ofstream(served() / "small.bin", std::ios::binary) << std::string(4096, 'y');
    auto http = onLan([&] { return std::make_unique<PythonHttpServer>(served(), "198.18.0.2"); });
    ASSERT_NE(http->port(), 0);
    const std::string base = kLan + std::to_string(http->port());
    DownloadOptions capped;
    capped.maxBytes = 4096;
    EXPECT_FALSE(downloadUrlToFile(base + "/big.bin", target() / "big.bin", capped));
    EXPECT_TRUE(downloadUrlToFile(base + "/small.bin", target() / "small.bin", capped));  // exactly the cap
    auto unannounced = onLan([] { return std::make_unique<ScriptedHttpServer>("198.18.0.2", unannouncedBody(8000)); });
    ASSERT_NE(unannounced->port(), 0);
    EXPECT_FALSE(downloadUrlToFile(kLan + std::to_string(unannounced->port()) + "/raw.bin", target() / "raw.bin", capped));
    EXPECT_EQ(entries(target()), std::vector<std::string>{"small.bin"});
    EXPECT_NE(log().find("/big.bin refused: the body is larger than allowed (4096 bytes)"), std::string::npos) << log();
    EXPECT_NE(log().find("/raw.bin refused: the body is larger than allowed"), std::string::npos) << log();
}

// Every destination on this machine is refused before a connection is made,
// however the URL names it; the documents folder's own server (the bound
// address on its one port) stays reachable, and so does the LAN.
TEST_F(Download, NothingOnThisMachineIsReached)
{
    ScriptedHttpServer local("::", unannouncedBody(10));  // every address of the hub's side
    ASSERT_NE(local.port(), 0);
    const std::string port = std::to_string(local.port());
    std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:" + port + "/a.bin", "a loopback address (127.0.0.1"},
        {"http://localhost:" + port + "/a.bin", "a loopback address"},
        {"http://0x7f000001:" + port + "/a.bin", "a loopback address (127.0.0.1"},
        {"http://2130706433:" + port + "/a.bin", "a loopback address (127.0.0.1"},
        {"http://127.1.2.3:" + port + "/a.bin", "a loopback address (127.1.2.3"},
        {"http://0.0.0.0:" + port + "/a.bin", "an unspecified address"},
        {"http://198.18.0.1:" + port + "/a.bin", "an address of this machine (198.18.0.1"},
        {"http://[::1]:" + port + "/a.bin", ""},  // IPv4 only: not even resolved
    };
    // This machine's own name, where it resolves to a loopback address.
    char host[256] = {};
    addrinfo* found = nullptr;
    if (gethostname(host, sizeof host - 1) == 0 && getaddrinfo(host, nullptr, nullptr, &found) == 0) {
        if (found->ai_family == AF_INET
            && (ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24) == 127)
            cases.push_back({"http://" + std::string(host) + ":" + port + "/a.bin", "a loopback address"});
        freeaddrinfo(found);
    }
    DownloadOptions options;
    options.policy.ownServerAddress = [] { return ipv4("198.18.0.1"); };
    options.policy.ownServerPort = 27272;
    for (const auto& [url, reason] : cases) {
        EXPECT_FALSE(downloadUrlToFile(url, target() / "a.bin", options)) << url;
        if (!reason.empty()) {
            EXPECT_NE(log().find("refused: the destination is " + reason), std::string::npos) << url << "\n" << log();
        }
    }
    EXPECT_EQ(local.connections(), 0);
    EXPECT_TRUE(entries(target()).empty());

    options.policy.ownServerPort = local.port();
    EXPECT_TRUE(downloadUrlToFile("http://198.18.0.1:" + port + "/own.bin", target() / "own.bin", options));
    EXPECT_FALSE(downloadUrlToFile("http://127.0.0.1:" + port + "/own.bin", target() / "lo.bin", options));
    EXPECT_EQ(local.connections(), 1);

    // A LAN host's redirect to this machine is not followed.
    auto redirect = onLan([&] {
        return std::make_unique<ScriptedHttpServer>("198.18.0.2", [port](int fd, const std::string&, const std::atomic<bool>& stop) {
            ScriptedHttpServer::sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port
                                                + "/a.bin\r\nContent-Length: 2\r\n\r\nno", stop);
        });
    });
    EXPECT_FALSE(downloadUrlToFile(kLan + std::to_string(redirect->port()) + "/r.bin", target() / "r.bin", options));
    EXPECT_EQ(redirect->connections(), 1);
    EXPECT_EQ(local.connections(), 1);
    EXPECT_EQ(entries(target()), std::vector<std::string>{"own.bin"});
}

// A disk that refuses the bytes, a destination that cannot be replaced and a
// body that keeps coming past the total limit say so, and leave nothing.
TEST_F(Download, WriteRenameAndTimeFailuresAreSaidAsTheyAre)
{
    std::ofstream(served() / "big.bin", std::ios::binary) << std::string(3 << 20, 'b');
    std::ofstream(served() / "dir.bin", std::ios::binary) << "x";
    auto http = onLan([&] { return std::make_unique<PythonHttpServer>(served(), "198.18.0.2"); });
    ASSERT_NE(http->port(), 0);
    const std::string base = kLan + std::to_string(http->port());

    // The file size limit stands in for a full disk: writes past it fail.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_FALSE(downloadUrlToFile(base + "/big.bin", target() / "big.bin"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_NE(log().find("/big.bin failed: cannot write beside " + (target() / "big.bin").string() + ": File too large"),
              std::string::npos) << log();

    fs::create_directories(target() / "dir.bin" / "inside");
    EXPECT_FALSE(downloadUrlToFile(base + "/dir.bin", target() / "dir.bin"));
    EXPECT_NE(log().find("/dir.bin failed: cannot rename into " + (target() / "dir.bin").string() + ": "),
              std::string::npos) << log();

    auto endless = onLan([] {
        return std::make_unique<ScriptedHttpServer>("198.18.0.2", [](int fd, const std::string&, const std::atomic<bool>& stop) {
            ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n", stop);
            while (!stop && ScriptedHttpServer::sendAll(fd, std::string(4096, 't'), stop))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // 80 KB/s: above the stall floor
        });
    });
    DownloadOptions limited;
    limited.totalSeconds = 1;
    EXPECT_FALSE(downloadUrlToFile(kLan + std::to_string(endless->port()) + "/slow.bin", target() / "slow.bin", limited));
    EXPECT_NE(log().find("/slow.bin stopped: it took longer than 1 s"), std::string::npos) << log();
    EXPECT_EQ(entries(target()), std::vector<std::string>{"dir.bin"});
}

// Records the whiteboard pictures posted to the main window.
class BoardWindow : public QObject {
public:
    std::mutex mutex;
    std::vector<std::string> images;

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        if (const auto* path = std::any_cast<std::string>(&m->payload()))
            images.push_back(*path);
        return true;
    }
};

TEST_F(Download, TheDownloadThreadsStoreOpenAndStayBounded)
{
    static int argc = 1;
    static char name[] = "url_download_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    BoardWindow window;
    MainWindowLink link;
    link.attachWindow(&window);
    DispatchTargets targets;
    targets.mainWindow = &link;
    targets.documentsFolder = [this] { return target().string(); };
    auto shown = [&] {
        QCoreApplication::sendPostedEvents();
        return window.images.size();
    };

    std::ofstream(served() / "a b.jpg") << "jpeg";
    std::ofstream(served() / "c.jpg") << "jpeg c";
    auto http = onLan([&] { return std::make_unique<PythonHttpServer>(served(), "198.18.0.2"); });
    // Bodies of no announced length that stop after a few bytes.
    auto stalling = onLan([] {
        return std::make_unique<ScriptedHttpServer>("198.18.0.2", [](int fd, const std::string&, const std::atomic<bool>& stop) {
            ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n0123456789", stop);
            stop.wait(false);  // the connection is held until the server ends
        });
    });
    auto endless = onLan([] { return std::make_unique<ScriptedHttpServer>("198.18.0.2", unannouncedBody(0)); });
    ASSERT_NE(http->port(), 0);
    DownloadOptions options;
    options.maxBytes = 1 << 20;
    UrlDownloads downloads(targets, options);
    const auto at = [](int host) { return htonl(0xC6120200u + static_cast<uint32_t>(host)); };
    ASSERT_TRUE(downloads.submit(1, at(1), kLan + std::to_string(http->port()) + "/a%20b.jpg?x=1"));
    ASSERT_TRUE(waitUntil([&] { return shown() == 1; }, 30s));
    EXPECT_EQ(window.images, std::vector<std::string>{(target() / "Recv" / "a b.jpg").string()});
    EXPECT_EQ(readFile(target() / "Recv" / "a b.jpg"), "jpeg");

    // An endless body stops at the cap; nothing of it stays.
    ASSERT_TRUE(downloads.submit(1, at(1), kLan + std::to_string(endless->port()) + "/endless.mp4"));
    ASSERT_TRUE(
        waitUntil([&] { return log().find("/endless.mp4 refused: the body is larger") != std::string::npos; }, 30s))
        << log();

    // Five bodies that never end from client 1 take its share of the
    // threads; client 2's download still runs at once.
    const std::string slow = kLan + std::to_string(stalling->port()) + "/slow";
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(downloads.submit(1, at(1), slow + std::to_string(i) + ".mp4"));
    ASSERT_TRUE(waitUntil([&] { return stalling->connections() == int(UrlDownloads::kMaxRunningPerClient); }, 30s));
    ASSERT_TRUE(downloads.submit(2, at(2), kLan + std::to_string(http->port()) + "/c.jpg"));
    ASSERT_TRUE(waitUntil([&] { return shown() == 2; }, 30s));
    EXPECT_EQ(readFile(target() / "Recv" / "c.jpg"), "jpeg c");
    EXPECT_EQ(stalling->connections(), int(UrlDownloads::kMaxRunningPerClient));

    // The waiting room: a client's share of it, an address's share, then the
    // whole of it, where a newcomer from an address that holds less takes
    // the place of the newest of the address that holds the most.
    for (int i = 5; i < int(UrlDownloads::kMaxWaitingPerClient) + 2; ++i)
        ASSERT_TRUE(downloads.submit(1, at(1), slow + std::to_string(i) + ".mp4")) << i;
    EXPECT_FALSE(downloads.submit(1, at(1), slow + "x.mp4"));
    EXPECT_NE(log().find("client 1 has 8 downloads waiting"), std::string::npos) << log();
    EXPECT_FALSE(downloads.submit(3, at(1), slow + "x.mp4"));
    EXPECT_NE(log().find("198.18.2.1 has 8 downloads waiting"), std::string::npos) << log();
    ASSERT_TRUE(downloads.submit(3, at(3), slow + "w.mp4"));
    ASSERT_TRUE(downloads.submit(4, at(3), slow + "w.mp4"));
    ASSERT_TRUE(downloads.submit(5, at(3), slow + "w.mp4"));  // its address runs 2 already
    ASSERT_TRUE(waitUntil([&] { return stalling->connections() == int(UrlDownloads::kMaxRunningDownloads); }, 30s));
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(downloads.submit(6 + i % 4, at(6 + i % 4), slow + "w.mp4")) << i;
    ASSERT_TRUE(downloads.submit(10, at(10), slow + "y.mp4"));
    EXPECT_NE(log().find("16 downloads waiting, 8 of them from 198.18.2.1: " + slow + "9.mp4 dropped to make room"),
              std::string::npos) << log();
    EXPECT_FALSE(downloads.submit(1, at(1), slow + "z.mp4"));
    EXPECT_NE(log().find("16 downloads waiting, " + slow + "z.mp4 dropped"), std::string::npos) << log();

    // A client that leaves takes its downloads along: client 1's two
    // running ones end and free their threads for others.
    downloads.endClient(1);
    EXPECT_NE(log().find("client 1 left: 7 waiting downloads dropped, 2 running ones stopped"), std::string::npos)
        << log();
    ASSERT_TRUE(waitUntil([&] { return stalling->connections() == int(UrlDownloads::kMaxRunningDownloads) + 2; }, 30s))
        << log();
    EXPECT_NE(log().find("/slow0.mp4 stopped: its client left"), std::string::npos) << log();
    downloads.stop();
    EXPECT_FALSE(downloads.submit(2, at(2), slow + "z.mp4"));
    EXPECT_EQ(entries(target() / "Recv"), (std::vector<std::string>{"a b.jpg", "c.jpg"}));
}

}  // namespace
