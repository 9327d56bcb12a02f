// The classroom cards on an X server of the test's own without a compositing
// manager, under openbox: the rounded corners show the desktop behind the
// card, not black, and the card itself is light up to its rounded edge.
// Writes tests/classroom_card_x11.png (the card and its surroundings).
#include "platform/screen_grab.h"
#include "ui/classroom/card_wnd.h"
#include "ui/classroom/classroom_card.h"
#include "ui/classroom/classroom_windows.h"
#include "ui/welcome_host.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

// Xlib's macros (Status, CursorShape, None) last, after the Qt headers.
#include "../hub/app/x_screen_probe.h"

namespace {

constexpr unsigned long kDesktop = 0x336699;

class NoServerHost : public WelcomeHost {
public:
    bool isServerRunning() override { return false; }
    uint32_t boundAddress() override { return 0; }
    bool startMessageServer(uint32_t) override { return false; }
    void disconnectAll() override {}
    void openSettings() override {}
    void shellOpen(const std::string&, const std::string&) override {}
    std::string serverName() override { return "Room 4"; }
};

class ClassroomX11Test : public ::testing::Test {
protected:
    // One X server and one application for the program: the application
    // ends before the server does.
    static void SetUpTestSuite()
    {
        server_ = new PrivateXServer;
        if (!server_->start(false, why_) || !server_->startWindowManager(why_))
            return;
        Display* d = server_->display();
        XSetWindowBackground(d, DefaultRootWindow(d), kDesktop);
        XClearWindow(d, DefaultRootWindow(d));
        XSync(d, False);
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        static int argc = 1;
        static char name[] = "classroom_x11_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app_;
        app_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!app_)
            GTEST_SKIP() << "no private X server: " << why_;
    }

    // The card's top left corner on the root window, once X has it mapped
    // where the window manager put it.
    static QPoint rootOrigin(QWidget& w)
    {
        Display* d = server_->display();
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, Window(w.winId()), DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return {x, y};
    }

    static PrivateXServer* server_;
    static QApplication* app_;
    static std::string why_;
    NoServerHost host_;
};

PrivateXServer* ClassroomX11Test::server_ = nullptr;
QApplication* ClassroomX11Test::app_ = nullptr;
std::string ClassroomX11Test::why_;

TEST_F(ClassroomX11Test, CornersShowTheDesktopWithoutACompositor)
{
    ClassroomWindowsUi windows(host_, WelcomeWnd2Config{}, 1.0);
    windows.showName("Ada");
    RandomWnd* card = windows.nameCard();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->isTranslucent()) << "the private server runs no compositing manager";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card, 30000));  // a loaded server maps it late
    Display* d = server_->display();
    const long light = long(kCardLight.rgb() & 0xFFFFFF);
    struct Probe {
        int x, y;  // from the card's top left corner
        long rgb;
        const char* what;
    };
    const int right = kCardWidth - 1, bottom = kCardHeight - 1;
    const Probe probes[] = {
        {0, 0, long(kDesktop), "top left corner"},
        {1, 1, long(kDesktop), "top left corner"},
        {right - 1, 1, long(kDesktop), "top right corner"},
        {1, bottom - 1, long(kDesktop), "bottom left corner"},
        {right, bottom, long(kDesktop), "bottom right corner"},
        {kCardWidth / 2, 1, light, "middle of the top edge"},
        {6, 6, light, "inside the top left curve"},
        {right - 6, bottom - 6, light, "inside the bottom right curve"},
        {0, kCardHeight / 2, light, "left edge"},
    };
    // The window manager may still move the card after its first exposure,
    // and a loaded server paints it in pieces: the picture is judged once
    // it has settled where the card is, within a deadline.
    QPoint at;
    const auto allMatch = [&] {
        at = rootOrigin(*card);
        for (const Probe& p : probes)
            if (!closeTo(rootRgb(d, at.x() + p.x, at.y() + p.y), p.rgb, 3))
                return false;
        return true;
    };
    if (!QTest::qWaitFor(allMatch, 30000)) {
        for (const Probe& p : probes)
            EXPECT_TRUE(closeTo(rootRgb(d, at.x() + p.x, at.y() + p.y), p.rgb, 3))
                << p.what << " at " << p.x << "," << p.y << " of the card at " << at.x() << "," << at.y() << ": "
                << std::hex << rootRgb(d, at.x() + p.x, at.y() + p.y);
    }
    const QImage screen = grabPrimaryMonitor();
    screen.copy(QRect(at - QPoint(40, 40), QSize(kCardWidth + 80, kCardHeight + 80)))
        .save(QStringLiteral(QV_BINARY_DIR "/tests/classroom_card_x11.png"));
    windows.closeName();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
