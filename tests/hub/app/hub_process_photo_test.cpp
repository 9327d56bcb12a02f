// The photo wall and the camera window of the running program on the test X
// server, driven by a scripted client; the pictures come from python3's
// http.server in the program's namespace, which logs every request.
#include "hub_process_fixture.h"
#include "x_screen_probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr unsigned long kBehind = 0x3366CC;

// python3's http.server over `folder` on `address`, its request log on our pipe.
class LoggingHttpServer {
public:
    LoggingHttpServer(const fs::path& folder, const std::string& address)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        SpawnRequest request;
        request.program = "/usr/bin/python3";  // the system one, which the set-up installs
        request.arguments = {"-u", "-c",
                             "import runpy, sys\n"
                             "sys.stderr = sys.stdout\n"
                             "sys.argv = ['http.server', '0', '--bind', sys.argv[1], '--directory', sys.argv[2]]\n"
                             "runpy.run_module('http.server', run_name='__main__')\n",
                             address, folder.string()};
        request.stdoutFd = out[1];
        process_ = spawnProcess(request);
        ::close(out[1]);
        output_ = out[0];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (process_ && std::chrono::steady_clock::now() < end && log_.find(") ...") == std::string::npos)
            drain(100);
        const size_t at = log_.find(" port ");
        if (at != std::string::npos)
            port_ = static_cast<uint16_t>(std::stoi(log_.substr(at + 6)));
    }
    ~LoggingHttpServer()
    {
        if (process_) {
            process_->signal(SIGTERM);
            process_->waitFor(5000);
        }
        if (output_ >= 0)
            ::close(output_);
    }
    uint16_t port() const { return port_; }
    // Everything logged so far.
    const std::string& log()
    {
        drain(0);
        return log_;
    }

private:
    void drain(int waitMs)
    {
        pollfd p{output_, POLLIN, 0};
        while (output_ >= 0 && poll(&p, 1, waitMs) > 0) {
            char c[4096];
            const ssize_t n = ::read(output_, c, sizeof c);
            if (n <= 0)
                return;
            log_.append(c, static_cast<size_t>(n));
            waitMs = 0;
        }
    }

    std::unique_ptr<ProcessHandle> process_;
    int output_ = -1;
    uint16_t port_ = 0;
    std::string log_;
};

// A binary PPM of one colour with an optional black stripe at the left.
void writePicture(const fs::path& path, int w, int h, unsigned long rgb, int stripe = 0)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    std::string row;
    for (int x = 0; x < w; ++x) {
        const unsigned long c = x < stripe ? 0 : rgb;
        row += char(c >> 16);
        row += char((c >> 8) & 0xFF);
        row += char(c & 0xFF);
    }
    for (int y = 0; y < h; ++y)
        out << row;
}

class HubPhotoWallTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        display_ = display;
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        char folder[] = "/tmp/qv-photos-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(docs() / ".temp");
        fs::create_directories(served());
        x_ = XOpenDisplay(display);
        ASSERT_NE(x_, nullptr);
        behind_ = std::make_unique<ColourWindow>(x_, kBehind);
    }
    void TearDown() override
    {
        hub_.kill();
        behind_.reset();
        if (x_)
            XCloseDisplay(x_);
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    fs::path docs() const { return root_ / "docs"; }
    fs::path served() const { return root_ / "served"; }

    void start(int maxMb = 64)
    {
        HubOptions options;
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\nPHOTO_MAX_MB=" + std::to_string(maxMb) +
                          "\nDOC_DIR=" + docs().string() + "\n";
        options.display = display_;
        startHub(options);
    }
    static Json::Value photos(const std::vector<std::string>& urls, int index)
    {
        Json::Value m(Json::objectValue);
        m["index"] = index;
        m["urls"] = Json::Value(Json::arrayValue);
        for (const std::string& u : urls)
            m["urls"].append(u);
        return m;
    }
    static Json::Value key(int code)
    {
        Json::Value m(Json::objectValue);
        m["keyCode"] = code;
        return m;
    }
    // The next "MsgPhotos" report's isOpened; -1 when none came.
    static int opened(TestClient& client)
    {
        auto frame = nextOf(client, "MsgPhotos");
        if (!frame || frame->message["action"].asInt() != 2)
            return -1;
        return frame->message["isOpened"].asBool() ? 1 : 0;
    }

    std::string display_;
    Display* x_ = nullptr;
    std::unique_ptr<ColourWindow> behind_;
    fs::path root_;
};

}  // namespace

TEST_F(HubPhotoWallTest, ShowsTurnsZoomsAndHides)
{
    writePicture(served() / "red.ppm", 1920, 1080, 0xFF0000);
    writePicture(served() / "green.ppm", 1920, 1080, 0x00FF00, 100);
    writePicture(served() / "blue.ppm", 1920, 1080, 0x0000FF);
    std::unique_ptr<LoggingHttpServer> http;
    {
        NetNamespaces::Enter inside(ns_.clientNs());
        http = std::make_unique<LoggingHttpServer>(served(), "198.18.0.2");
    }
    ASSERT_NE(http->port(), 0);
    const std::string base = "http://198.18.0.2:" + std::to_string(http->port()) + "/";
    start();
    auto controller = registered(true, "CTRL");

    ASSERT_TRUE(controller->send(fullName("MsgPhotos"), photos({base + "red.ppm", base + "green.ppm", base + "blue.ppm"}, 0)));
    EXPECT_EQ(opened(*controller), 1);
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, 0xFF0000, 3, 30000)) << std::hex << rootRgb(x_, 960, 540);

    ASSERT_TRUE(controller->send(fullName("MsgKeyEvent"), key(93)));
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, 0x00FF00, 3, 30000)) << std::hex << rootRgb(x_, 960, 540);
    EXPECT_TRUE(waitRootRgb(x_, 90, 540, 0x000000, 3));  // the stripe, fitted
    // The first zoom key takes the fit scale (1.0 here), the second zooms
    // in about the centre: the stripe narrows to the screen's first 56 pixels.
    ASSERT_TRUE(controller->send(fullName("MsgKeyEvent"), key(254)));
    ASSERT_TRUE(controller->send(fullName("MsgKeyEvent"), key(254)));
    EXPECT_TRUE(waitRootRgb(x_, 90, 540, 0x00FF00, 3)) << std::hex << rootRgb(x_, 90, 540);
    EXPECT_TRUE(closeTo(rootRgb(x_, 20, 540), 0x000000, 3));
    // The local rotate button: the picture turns upright, fitted again
    // (607 x 1080 in the middle), black bars beside it.
    xtestDrag(x_, {{44, 1036}, {44, 1036}});
    EXPECT_TRUE(waitRootRgb(x_, 300, 540, 0x000000, 3)) << std::hex << rootRgb(x_, 300, 540);
    EXPECT_TRUE(closeTo(rootRgb(x_, 960, 540), 0x00FF00, 3));

    ASSERT_TRUE(controller->send(fullName("MsgKeyEvent"), key(253)));
    EXPECT_EQ(opened(*controller), 0);
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, long(kBehind), 0)) << std::hex << rootRgb(x_, 960, 540);
    EXPECT_TRUE(fs::exists(docs() / ".temp" / "red.ppm"));
}

TEST_F(HubPhotoWallTest, TempCopiesNeedNoRequestAndFailuresStayBlack)
{
    writePicture(served() / "big.ppm", 1000, 400, 0xFF0000);  // 1.2 MB, over the 1 MB cap
    std::unique_ptr<LoggingHttpServer> http;
    {
        NetNamespaces::Enter inside(ns_.clientNs());
        http = std::make_unique<LoggingHttpServer>(served(), "198.18.0.2");
    }
    ASSERT_NE(http->port(), 0);
    const std::string base = "http://198.18.0.2:" + std::to_string(http->port()) + "/";
    start(1);
    // After the start-up, which empties an old .temp.
    writePicture(docs() / ".temp" / "cached.ppm", 800, 600, 0x0000FF);
    auto controller = registered(true, "CTRL");

    // A server on every address of the program's own machine: never asked.
    std::unique_ptr<LoggingHttpServer> own;
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        own = std::make_unique<LoggingHttpServer>(served(), "0.0.0.0");
    }
    ASSERT_NE(own->port(), 0);
    const std::string ownPort = ":" + std::to_string(own->port()) + "/";
    writePicture(served() / "secret.ppm", 800, 600, 0x00FF00);
    const std::vector<std::string> urls = {base + "cached.ppm", base + "missing.ppm", base + "big.ppm",
                                           "file:///etc/hostname", "ftp://198.18.0.2:" +
                                           std::to_string(http->port()) + "/x.ppm",
                                           "http://127.0.0.1" + ownPort + "secret.ppm",
                                           "http://localhost" + ownPort + "secret.ppm",
                                           "http://0x7f000001" + ownPort + "secret.ppm",
                                           "http://198.18.0.1" + ownPort + "secret.ppm"};
    ASSERT_TRUE(controller->send(fullName("MsgPhotos"), photos(urls, 0)));
    EXPECT_EQ(opened(*controller), 1);
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, 0x0000FF, 3, 30000)) << std::hex << rootRgb(x_, 960, 540);
    for (size_t page = 1; page < urls.size(); ++page) {
        ASSERT_TRUE(controller->send(fullName("MsgKeyEvent"), key(93)));
        EXPECT_TRUE(waitRootRgb(x_, 960, 540, 0x000000, 3)) << page << std::hex << " " << rootRgb(x_, 960, 540);
        EXPECT_TRUE(waitRootRgb(x_, 61, 1036, 0xFFFFFF, 40)) << page << " no rotate button";  // its ring
    }
    EXPECT_TRUE(hub_.waitForLog("refused: the body is larger than allowed"));
    EXPECT_TRUE(hub_.waitForLog("/missing.ppm failed: 22"));  // the HTTP error
    EXPECT_EQ(http->log().find("cached.ppm"), std::string::npos) << http->log();
    EXPECT_NE(http->log().find("missing.ppm"), std::string::npos) << http->log();
    EXPECT_TRUE(hub_.waitForLog("secret.ppm refused: the destination is a loopback address (127.0.0.1"));
    EXPECT_TRUE(hub_.waitForLog("secret.ppm refused: the destination is an address of this machine (198.18.0.1"));
    EXPECT_EQ(own->log().find("secret.ppm"), std::string::npos) << own->log();
    for (const char* name : {"missing.ppm", "big.ppm", "hostname", "x.ppm", "secret.ppm"})
        EXPECT_FALSE(fs::exists(docs() / ".temp" / name)) << name;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(docs() / ".temp"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"cached.ppm"});
}

TEST_F(HubPhotoWallTest, CameraRequestWithoutCamerasShowsTheNotice)
{
    start();
    auto controller = registered(true, "CTRL");
    ASSERT_TRUE(controller->send(fullName("MsgPCCamera"), Json::Value(Json::objectValue)));
    EXPECT_TRUE(hub_.waitForLog("CameraDlg: no camera found"));
    // The notice window at its saved place (400 x 300 in the bottom-right
    // corner), black behind its text, then gone after 3 s.
    EXPECT_TRUE(waitRootRgb(x_, 1530, 790, 0x000000, 3)) << std::hex << rootRgb(x_, 1530, 790);
    EXPECT_TRUE(waitRootRgb(x_, 1530, 790, long(kBehind), 0, 30000)) << std::hex << rootRgb(x_, 1530, 790);
    ASSERT_TRUE(controller->send(fullName("MsgPCCamera"), Json::Value(Json::objectValue)));
    EXPECT_TRUE(hub_.waitForLog("CameraDlg: no camera found", 5000, 2));
    EXPECT_TRUE(hub_.process()->exitCode() == -1);  // still running
}
