// The camera window on Qt's offscreen platform with the fake camera kit,
// and the V4L2 kit on a folder of stand-in nodes.
#include "platform/fake/fake_camera_kit.h"
#include "tools_fixture.h"
#include "ui/tools/camera_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

class CameraDlgTest : public ::testing::Test {
protected:
    std::unique_ptr<CameraDlg> make(QRect monitor = screenRect(0))
    {
        CameraLinks links;
        links.kit = &kit_;
        links.readInt = [this](const char* key) {
            auto it = profile_.find(key);
            return it == profile_.end() ? 0 : it->second;
        };
        links.writeInt = [this](const char* key, int value) {
            profile_[key] = value;
            ++writes_[key];
        };
        links.screen.monitorRect = [monitor] { return monitor; };
        links.screen.nowMs = [this] { return nowMs_; };
        links.drawing = SdlView::Drawing::softwareSurface;
        return std::make_unique<CameraDlg>(std::move(links));
    }

    FakeCameraKit kit_;
    std::map<std::string, int> profile_{
        {"CAMERAWIDTH", 400}, {"CAMERAHEIGHT", 300}, {"CAMERAX", 10000}, {"CAMERAY", 10000}};
    std::map<std::string, int> writes_;
    int64_t nowMs_ = 100000;
};

}  // namespace

TEST(CameraRules, NameFilterAndPlacement)
{
    struct Name {
        const char* name;
        bool skipped;
    };
    for (const Name& n : {Name{"Virtual Cam", true}, Name{"my virtual cam", false}, Name{"USB Webcam", false},
                          Name{"PGM out", true}, Name{"OBS Screen Capture", true}, Name{"Corel cam", true},
                          Name{"v-cam 2", true}, Name{"", false}})
        EXPECT_EQ(cameraNameSkipped(n.name), n.skipped) << n.name;

    const QRect screen(0, 0, 1920, 1080);
    struct Place {
        int x, y, w, h;
        QPoint at;
    };
    for (const Place& p : {Place{10000, 10000, 400, 300, {1520, 780}}, Place{-50, -1, 400, 300, {0, 0}},
                           Place{100, 50, 2000, 1200, {0, 0}}, Place{300, 200, 400, 300, {300, 200}}})
        EXPECT_EQ(cameraWindowOrigin(screen, p.x, p.y, p.w, p.h), p.at) << p.x << "," << p.y;
    EXPECT_EQ(cameraWindowOrigin(QRect(1920, 0, 2560, 1440), 10000, 0, 400, 300), QPoint(1920 + 2160, 0));
}

TEST_F(CameraDlgTest, RequestsStepThroughUsableCameras)
{
    kit_.names = {"Virtual Cam", "USB Webcam", "pgm out"};
    auto dlg = make();
    EXPECT_TRUE(dlg->nextCamera());
    EXPECT_EQ(dlg->cameraIndex(), 1);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->capturing());
    EXPECT_EQ(dlg->geometry(), QRect(1520, 780, 400, 300));
    ASSERT_TRUE(QTest::qWaitFor([this] { return kit_.maxWaiting() == 1; }, 30000));

    EXPECT_TRUE(dlg->nextCamera());  // 2 is skipped: past the last, hidden
    EXPECT_EQ(dlg->cameraIndex(), -1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->capturing());
    EXPECT_EQ(kit_.stops, std::vector<int>{1});

    EXPECT_TRUE(dlg->nextCamera());
    EXPECT_EQ(dlg->cameraIndex(), 1);
    EXPECT_EQ(kit_.setups, (std::vector<int>{1, 1}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return kit_.maxWaiting() >= 1; }, 30000));

    // The controlling client leaves: stopped and hidden, the index kept.
    dlg->showCamera(false);
    EXPECT_FALSE(dlg->capturing());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->cameraIndex(), 1);
    EXPECT_EQ(kit_.maxWaiting(), 1);  // never two capture loops
}

TEST_F(CameraDlgTest, SetUpFailureKeepsTheIndexAndHighIndicesAreUnnamed)
{
    kit_.names = {"cam a", "cam b", "cam c"};
    kit_.failingSetups = {1};
    auto dlg = make();
    ASSERT_TRUE(dlg->nextCamera());
    EXPECT_EQ(dlg->cameraIndex(), 0);
    EXPECT_FALSE(dlg->nextCamera());  // 1 fails: the window keeps its state
    EXPECT_EQ(dlg->cameraIndex(), 1);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->nextCamera());
    EXPECT_EQ(dlg->cameraIndex(), 2);
    dlg->showCamera(false);

    // Names of 20 and more are empty and pass the filter.
    FakeCameraKit many;
    for (int i = 0; i < 22; ++i)
        many.names.push_back(i < 20 ? "Virtual " + std::to_string(i) : "screen " + std::to_string(i));
    EXPECT_EQ(many.deviceName(20), "");
    kit_.names = many.names;
    kit_.failingSetups.clear();
    auto second = make();
    EXPECT_TRUE(second->nextCamera());
    EXPECT_EQ(second->cameraIndex(), 20);
}

TEST_F(CameraDlgTest, NoCameraShowsTheNoticeAndChangesNothing)
{
    auto dlg = make();
    EXPECT_FALSE(dlg->nextCamera());
    EXPECT_EQ(dlg->cameraIndex(), -1);
    EXPECT_TRUE(kit_.setups.empty());
    EXPECT_TRUE(dlg->noticeShown());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->geometry(), QRect(1520, 780, 400, 300));
    const QImage frame = dlg->grab().toImage();
    bool text = false;  // some white glyph pixels in the middle band
    for (int x = 100; x < 300 && !text; ++x)
        text = qRed(frame.pixel(x, 150)) > 128 || qRed(frame.pixel(x, 145)) > 128 || qRed(frame.pixel(x, 155)) > 128;
    EXPECT_TRUE(text);
    EXPECT_TRUE(writes_.empty());
    dlg->endNotice();  // what the 3 s timer does
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(CameraDlgTest, FrameShowsUprightAndStretched)
{
    kit_.names = {"USB Webcam"};
    kit_.frameWidth = 8;
    kit_.frameHeight = 6;
    std::vector<uint8_t> frame(8 * 6 * 3, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &frame[(y * 8 + x) * 3];
            if (x < 2 && y < 2)
                p[2] = 255;  // red marker at the top left (B,G,R)
            else
                p[0] = 255;  // blue elsewhere
        }
    kit_.setFrame(frame);
    auto dlg = make();
    ASSERT_TRUE(dlg->nextCamera());
    ASSERT_TRUE(QTest::qWaitFor([this] { return kit_.framesCopied() >= 1; }, 30000));
    QImage shown;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        shown = dlg->grab().toImage();
        return shown.pixel(10, 10) == qRgb(255, 0, 0);
    }, 30000)) << std::hex << shown.pixel(10, 10);
    EXPECT_EQ(shown.pixel(390, 290), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(390, 10), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(10, 290), qRgb(0, 0, 255));  // not turned upside down
    dlg->showCamera(false);
}

TEST_F(CameraDlgTest, StopReturnsWhileTheCameraDeliversNothing)
{
    kit_.names = {"USB Webcam"};
    kit_.holdFrames(true);
    auto dlg = make();
    ASSERT_TRUE(dlg->nextCamera());
    ASSERT_TRUE(QTest::qWaitFor([this] { return kit_.maxWaiting() == 1; }, 30000));
    dlg->showCamera(false);  // joins: each frame wait ends within its time-out
    EXPECT_FALSE(dlg->capturing());
    EXPECT_EQ(kit_.stops, std::vector<int>{0});
}

// The primary monitor away from the desktop's origin: the place is stored
// from its corner, so the window comes back where it was left.
TEST_F(CameraDlgTest, APlaceOnAMonitorAwayFromTheOriginComesBackWhereItWas)
{
    kit_.names = {"USB Webcam"};
    const QRect monitor(1920, 200, 1280, 1024);
    auto dlg = make(monitor);
    ASSERT_TRUE(dlg->nextCamera());
    EXPECT_EQ(dlg->geometry(), QRect(1920 + 1280 - 400, 200 + 1024 - 300, 400, 300));
    dlg->move(1920 + 100, 200 + 120);
    EXPECT_EQ(profile_["CAMERAX"], 100);
    EXPECT_EQ(profile_["CAMERAY"], 120);
    dlg->showCamera(false);
    dlg->showCamera(true);
    EXPECT_EQ(dlg->pos(), QPoint(1920 + 100, 200 + 120));
}

TEST_F(CameraDlgTest, SizeAndPlaceAreStoredOutsideFullScreenAndTheToggleQuiet)
{
    kit_.names = {"USB Webcam"};
    auto dlg = make();
    dlg->resize(300, 200);  // no camera shown: nothing stored
    EXPECT_TRUE(writes_.empty());
    ASSERT_TRUE(dlg->nextCamera());
    writes_.clear();

    dlg->resize(100, 100);  // the minimum holds
    EXPECT_EQ(dlg->size(), QSize(200, 150));
    dlg->resize(500, 320);
    EXPECT_EQ(profile_["CAMERAWIDTH"], 500);
    EXPECT_EQ(profile_["CAMERAHEIGHT"], 320);
    dlg->move(100, 120);
    EXPECT_EQ(profile_["CAMERAX"], 100);
    EXPECT_EQ(profile_["CAMERAY"], 120);

    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(50, 50), QPointF(150, 170), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &click);
    EXPECT_TRUE(dlg->isFullScreen());
    EXPECT_EQ(dlg->geometry(), screenRect(0));
    EXPECT_EQ(profile_["CAMERAWIDTH"], 500);  // full screen stores nothing

    QMouseEvent back(QEvent::MouseButtonDblClick, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &back);
    EXPECT_FALSE(dlg->isFullScreen());
    EXPECT_EQ(dlg->geometry(), QRect(100, 120, 500, 320));  // same client size: no drift
    nowMs_ += 400;
    dlg->move(700, 500);  // within 500 ms of the toggle
    EXPECT_EQ(profile_["CAMERAX"], 100);
    nowMs_ += 200;
    dlg->move(710, 510);
    EXPECT_EQ(profile_["CAMERAX"], 710);

    // A press moves the window by hand where no window manager takes it.
    auto mouse = [&](QEvent::Type type, QPoint local, QPoint global) {
        QMouseEvent e(type, local, global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &e);
    };
    mouse(QEvent::MouseButtonPress, {100, 100}, {810, 610});
    mouse(QEvent::MouseMove, {130, 90}, {840, 600});
    mouse(QEvent::MouseButtonRelease, {130, 90}, {840, 600});
    EXPECT_EQ(dlg->pos(), QPoint(740, 500));
    // A press at the bottom-right edge resizes, never below the minimum.
    mouse(QEvent::MouseButtonPress, {498, 318}, {1238, 818});
    mouse(QEvent::MouseMove, {0, 0}, {500, 300});
    mouse(QEvent::MouseButtonRelease, {0, 0}, {500, 300});
    EXPECT_EQ(dlg->size(), QSize(200, 150));
    dlg->showCamera(false);
}

TEST(V4l2CameraKit, FolderWithoutDevicesListsNothing)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::FILE* f = std::fopen((folder + "/video0").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::mkfifo((folder + "/video1").c_str(), 0600), 0);
    auto kit = makeV4l2CameraKit(folder);
    EXPECT_EQ(kit->listDevices(), 0);  // returns: the FIFO is never opened
    EXPECT_EQ(kit->deviceName(0), "");
    EXPECT_FALSE(kit->setupDevice(0));
    EXPECT_FALSE(kit->isFrameNew(0, 0));
    EXPECT_EQ(makeV4l2CameraKit(folder + "/absent")->listDevices(), 0);
}
