// The main program's screen capture service with the built capture program
// and library from the program folder, on the test X server: the library
// path carries the screen, a killed capture program hands over to the
// service's own grab, and the service's end leaves no shared object.
#include "media/screen_capture_service.h"
#include "capture/common/capture_link.h"
#include "capture/common/shared_object.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/mman.h>
#include <functional>
#include <thread>
// Xlib last: its macros clash with the headers above.
#include "x_paint_window.h"

namespace {

// The product's object names and port, this run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

using namespace std::chrono_literals;

uint32_t pixelAt(ScreenCaptureService& service, int x, int y)
{
    ScreenPicture picture = service.lockPicture();
    uint32_t rgb = 0xFFFFFFFFu;
    if (picture.data) {
        const uint8_t* p = picture.data + static_cast<size_t>(y) * picture.linesize + static_cast<size_t>(x) * 4;
        rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    service.unlockPicture();
    return rgb;
}

bool objectExists(const std::string& name)
{
    ShmError error;
    ShmObject::open(name, false, 0, error);
    return error != ShmError::missing;
}

class CaptureServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!useTestDisplay())
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
        ScreenCaptureOptions options;
        options.programFolder = QV_PROGRAM_DIR;
        service_ = std::make_unique<ScreenCaptureService>(options);
    }

    std::unique_ptr<ScreenCaptureService> service_;
    const CaptureLinkNames names_ = defaultCaptureLinkNames();
};

TEST_F(CaptureServiceTest, LibraryPathThenOwnGrabAfterTheProgramIsKilled)
{
    XPaintWindow window(300, 200, 120, 80, 0x2468AC);
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(service_->windows8());
    ASSERT_NE(service_->captureProgram(), nullptr);
    const int64_t id = service_->start(10);
    ASSERT_TRUE(service_->usingLibrary());
    EXPECT_TRUE(waitUntil([&] { return pixelAt(*service_, 340, 240) == 0x2468ACu; }, 3s));
    const int64_t grabsBefore = service_->grabCount();

    ASSERT_TRUE(const_cast<ProcessHandle*>(service_->captureProgram())->signal(SIGKILL));
    window.fill(0x13579B);
    EXPECT_TRUE(waitUntil([&] { return pixelAt(*service_, 340, 240) == 0x13579Bu; }, 5s));
    EXPECT_FALSE(service_->usingLibrary());
    EXPECT_GT(service_->grabCount(), grabsBefore);
    service_->stop(id);
    // The killed program could not remove its objects.
    ::shm_unlink(names_.frameMemory.c_str());
    ::shm_unlink(names_.frameMutex.c_str());
}

TEST_F(CaptureServiceTest, ServiceEndEndsTheProgramAndLeavesNoObject)
{
    const int64_t id = service_->start(5);
    ASSERT_TRUE(service_->usingLibrary());
    EXPECT_TRUE(objectExists(names_.frameMemory));
    service_->stop(id);
    service_.reset();
    EXPECT_FALSE(objectExists(names_.frameMemory));
    EXPECT_FALSE(objectExists(names_.frameMutex));
}

}  // namespace
