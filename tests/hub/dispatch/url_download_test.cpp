// Downloads into files from HTTP servers on the loopback adapter.
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/dispatch/url_download.h"
#include "http_test_servers.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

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

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initDownloadLibrary(); }
    static void TearDownTestSuite() { endDownloadLibrary(); }
    void SetUp() override
    {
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
        fs::remove_all(root_);
    }
    fs::path served() const { return root_ / "served"; }
    fs::path target() const { return root_ / "target"; }
    std::string log() const { return readFile(root_ / "hub.log"); }

    fs::path root_;
    std::unique_ptr<Logger> logger_;
};

TEST_F(Download, StoresOnlyCompleteGoodAnswers)
{
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    std::ofstream(served() / "pic.jpg", std::ios::binary) << body;
    std::ofstream(served() / "empty.jpg").close();
    PythonHttpServer http(served(), "127.0.0.1");
    ASSERT_NE(http.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());

    EXPECT_TRUE(downloadUrlToFile(base + "/pic.jpg", target() / "pic.jpg"));
    EXPECT_EQ(readFile(target() / "pic.jpg"), body);

    std::ofstream(target() / "kept.jpg") << "good";
    EXPECT_FALSE(downloadUrlToFile(base + "/missing.jpg", target() / "kept.jpg"));
    EXPECT_EQ(readFile(target() / "kept.jpg"), "good");

    EXPECT_FALSE(downloadUrlToFile(base + "/empty.jpg", target() / "empty.jpg"));
    EXPECT_FALSE(downloadUrlToFile("file:///etc/hostname", target() / "hostname"));
    EXPECT_FALSE(downloadUrlToFile("ftp://127.0.0.1:" + std::to_string(http.port()) + "/x", target() / "x"));
    EXPECT_FALSE(downloadUrlToFile("http://127.0.0.1:" + std::to_string(http.port()) + "/pic.jpg",
                                   target() / "no-folder" / "pic.jpg"));
    EXPECT_NE(log().find("create file failed"), std::string::npos);
    EXPECT_EQ(entries(target()), (std::vector<std::string>{"kept.jpg", "pic.jpg"}));
}

TEST_F(Download, StallsAndStopsAbortWithoutTemporaries)
{
    StallingHttpServer stalling("127.0.0.1");
    ASSERT_NE(stalling.port(), 0);
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(stalling.port()) + "/big.mp4?t=1";
    DownloadOptions quick;
    quick.stallSeconds = 1;
    EXPECT_FALSE(downloadUrlToFile(url, target() / "big.mp4", quick));
    EXPECT_NE(log().find("download http://127.0.0.1:" + std::to_string(stalling.port()) + "/big.mp4 failed: 28"),
              std::string::npos) << log();
    EXPECT_EQ(log().find("secret"), std::string::npos);

    std::atomic<bool> stop{false};
    std::thread raise([&] {
        waitUntil([&] { return stalling.connections() == 2; });
        stop = true;
    });
    EXPECT_FALSE(downloadUrlToFile(url, target() / "big.mp4", {}, &stop));
    raise.join();
    EXPECT_TRUE(entries(target()).empty());
}

// Answers one request with a body of `bytes` that no header announces
// (HTTP/1.0, ended by closing the connection).
class UnannouncedBodyServer {
public:
    explicit UnannouncedBodyServer(size_t bytes)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0
            || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, bytes] {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            char request[4096];
            (void)!::recv(fd, request, sizeof request, 0);
            const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + std::string(bytes, 'z');
            (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        });
    }
    ~UnannouncedBodyServer()
    {
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            ::close(listen_);
    }
    uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(Download, BodiesOverTheCapFailAnnouncedOrNot)
{
    std::ofstream(served() / "big.bin", std::ios::binary) << std::string(5000, 'x');
    std::ofstream(served() / "small.bin", std::ios::binary) << std::string(4096, 'y');
    PythonHttpServer http(served(), "127.0.0.1");
    ASSERT_NE(http.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());
    DownloadOptions capped;
    capped.maxBytes = 4096;
    EXPECT_FALSE(downloadUrlToFile(base + "/big.bin", target() / "big.bin", capped));
    EXPECT_TRUE(downloadUrlToFile(base + "/small.bin", target() / "small.bin", capped));  // exactly the cap
    UnannouncedBodyServer unannounced(8000);
    ASSERT_NE(unannounced.port(), 0);
    EXPECT_FALSE(downloadUrlToFile("http://127.0.0.1:" + std::to_string(unannounced.port()) + "/raw.bin",
                                   target() / "raw.bin", capped));
    EXPECT_EQ(entries(target()), std::vector<std::string>{"small.bin"});
    EXPECT_NE(log().find("/big.bin refused: the body is larger than allowed"), std::string::npos) << log();
    EXPECT_NE(log().find("/raw.bin refused: the body is larger than allowed"), std::string::npos) << log();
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

    std::ofstream(served() / "a b.jpg") << "jpeg";
    PythonHttpServer http(served(), "127.0.0.1");
    StallingHttpServer stalling("127.0.0.1");
    ASSERT_NE(http.port(), 0);
    UrlDownloads downloads(targets, {});
    ASSERT_TRUE(downloads.submit("http://127.0.0.1:" + std::to_string(http.port()) + "/a%20b.jpg?x=1"));
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents();
        return !window.images.empty();
    }));
    EXPECT_EQ(window.images, std::vector<std::string>{(target() / "Recv" / "a b.jpg").string()});
    EXPECT_EQ(readFile(target() / "Recv" / "a b.jpg"), "jpeg");

    const std::string slow = "http://127.0.0.1:" + std::to_string(stalling.port()) + "/slow";
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(downloads.submit(slow + std::to_string(i) + ".mp4"));
    ASSERT_TRUE(waitUntil([&] { return stalling.connections() == 4; }));
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(downloads.submit(slow + "w.mp4")) << i;
    EXPECT_FALSE(downloads.submit(slow + "x.mp4"));
    EXPECT_NE(log().find("16 downloads waiting"), std::string::npos);
    downloads.stop();
    EXPECT_EQ(stalling.connections(), 4);
    EXPECT_FALSE(downloads.submit(slow + "y.mp4"));
    EXPECT_EQ(entries(target() / "Recv"), std::vector<std::string>{"a b.jpg"});
}

}  // namespace
