// The built capture program and the capture library together on the test X
// server, under the product's names and port: pixels, rate, objects, single
// instance, signals and a program that dies under a live handle.
#include "capture/vrix/capture_session.h"
#include "platform/screen_capture.h"
#include "../../own_namespaces.h"
#include "program_runner.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <vector>
// Xlib last: its macros clash with the headers above.
#include "x_paint_window.h"

namespace {

// The product's object names and port, this run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host: counts frames, keeps the pixel at (x, y) as 0xRRGGBB and when
// each frame came. A frame's sizes are stored before its pixel, and the
// count last, so that a test that saw the pixel (or the count) also sees the
// sizes of that frame.
struct Host {
    int x = 150, y = 150;
    std::atomic<int> frames{0};
    std::atomic<uint32_t> pixel{0xFFFFFFFFu};
    std::atomic<int> width{0}, height{0}, linesize{0};
    std::mutex timesLock;
    std::vector<Clock::time_point> times;  // guarded by timesLock

    static void onFrame(int w, int h, int ls, const void* data, void* user)
    {
        auto* host = static_cast<Host*>(user);
        const auto* p = static_cast<const uint8_t*>(data) + static_cast<size_t>(host->y) * ls + host->x * 4;
        host->width = w;
        host->height = h;
        host->linesize = ls;
        host->pixel = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        {
            std::lock_guard<std::mutex> lock(host->timesLock);
            host->times.push_back(Clock::now());
        }
        ++host->frames;
    }
    // When frame `n` (0: the first) came.
    Clock::time_point timeOf(int n)
    {
        std::lock_guard<std::mutex> lock(timesLock);
        return times.at(size_t(n));
    }
};

bool objectExists(const std::string& name)
{
    ShmError error;
    ShmObject::open(name, false, 0, error);
    return error != ShmError::missing;
}

class CaptureProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!useTestDisplay())
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
    }
    void TearDown() override { destroyCaptureSession(&handle_); }

    CaptureSession* connect(int rate)
    {
        handle_ = createCaptureSession(names_, rate, &Host::onFrame, &host_);
        return handle_;
    }

    CaptureLinkNames names_ = defaultCaptureLinkNames();
    Host host_;
    CaptureSession* handle_ = nullptr;
};

TEST_F(CaptureProgramTest, PaintedColourArrivesAtTheAskedRate)
{
    XPaintWindow window(100, 100, 200, 100, 0x123456);
    ASSERT_TRUE(window.ok());
    CaptureProgram program;
    ASSERT_NE(connect(10), nullptr);
    ASSERT_TRUE(waitUntil([&] { return host_.pixel == 0x123456u; }, 20s));
    const ScreenRect primary = queryPrimaryMonitor();
    EXPECT_EQ(host_.width, primary.width);
    EXPECT_EQ(host_.height, primary.height);
    EXPECT_GE(host_.linesize, 4 * host_.width);

    // Both objects are ours and private (open refuses anything else).
    ShmError error;
    EXPECT_TRUE(ShmObject::open(names_.frameMemory, false, kFrameMemoryBytes, error).valid());
    EXPECT_TRUE(ShmObject::open(names_.frameMutex, false, 40, error).valid());

    // A screen that keeps changing is announced about ten times a second.
    std::atomic<bool> paint{true};
    std::thread painter([&] {
        for (unsigned long c = 0; paint; ++c) {
            window.fill(0x100000 + (c & 0xFF));
            std::this_thread::sleep_for(10ms);
        }
    });
    // Twenty frames of the changing screen come, and not sooner than the
    // asked rate lets them (at most 13 a second: ten, give or take the
    // program's ticks); a loaded machine makes them later, never sooner.
    const int before = host_.frames;
    constexpr int kFrames = 20;
    const bool came = waitUntil([&] { return host_.frames >= before + 1 + kFrames; }, 60s);
    paint = false;
    painter.join();
    ASSERT_TRUE(came) << host_.frames - before << " frames of a changing screen";
    const double seconds = std::chrono::duration<double>(host_.timeOf(before + kFrames) - host_.timeOf(before)).count();
    EXPECT_GE(seconds, kFrames / 13.0) << kFrames << " frames in " << seconds << " s";
    window.fill(0x654321);
    EXPECT_TRUE(waitUntil([&] { return host_.pixel == 0x654321u; }, 20s));
}

TEST_F(CaptureProgramTest, KilledProgramLeavesAValidHandleThatDestroysPromptly)
{
    CaptureProgram program;
    ASSERT_NE(connect(10), nullptr);
    ASSERT_TRUE(waitUntil([&] { return host_.frames > 0; }, 20s));
    program.signal(SIGKILL);
    ASSERT_NE(program.waitExit(20000ms), -1);
    std::this_thread::sleep_for(300ms);
    const int frames = host_.frames;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host_.frames, frames);  // frames stop, nothing else happens
    const auto start = Clock::now();
    destroyCaptureSession(&handle_);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(handle_, nullptr);
    ::shm_unlink(names_.frameMemory.c_str());  // the killed program could not
    ::shm_unlink(names_.frameMutex.c_str());
}

TEST_F(CaptureProgramTest, SingleInstanceAndCleanEndOnSigterm)
{
    auto first = std::make_unique<CaptureProgram>();
    ASSERT_NE(connect(5), nullptr);  // the first is serving
    destroyCaptureSession(&handle_);
    {
        CaptureProgram second;
        const int status = second.waitExit(20000ms);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    first->signal(SIGKILL);
    ASSERT_NE(first->waitExit(20000ms), -1);
    first.reset();

    // After a kill -9 (objects left behind) a new start takes over.
    CaptureProgram next;
    ASSERT_NE(connect(5), nullptr);
    ASSERT_TRUE(waitUntil([&] { return host_.frames > 0; }, 20s));
    destroyCaptureSession(&handle_);
    next.signal(SIGTERM);
    const int status = next.waitExit(20000ms);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(objectExists(names_.frameMemory));
    EXPECT_FALSE(objectExists(names_.frameMutex));
}

TEST_F(CaptureProgramTest, AnotherUsersObjectMakesTheProgramExit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing an object to another uid needs root";
    {
        ShmError error;
        ShmObject foreign = ShmObject::create(names_.frameMemory, 4096, error);
        ASSERT_TRUE(foreign.valid());
        ASSERT_EQ(::fchown(foreign.fd(), 65534, 65534), 0);
    }
    CaptureProgram program;
    // The exit comes at start-up, which under a sanitizer on a loaded
    // machine takes seconds.
    const int status = program.waitExit(20000ms);
    ::shm_unlink(names_.frameMemory.c_str());
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST(CaptureProgramFile, LinksNoQt)
{
    const std::string command = "readelf -d '" + std::string(QV_PROGRAM_DIR) + "/VRIXWin10Impl'";
    std::unique_ptr<FILE, int (*)(FILE*)> readelf(::popen(command.c_str(), "r"), &::pclose);
    ASSERT_TRUE(readelf);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, readelf.get()))
        text += line;
    EXPECT_NE(text.find("NEEDED"), std::string::npos);
    EXPECT_EQ(text.find("Qt"), std::string::npos);
}

}  // namespace
