// The start window under Qt's offscreen platform with a recording host and
// hosted network: looks, layout, the client line and its link, the
// no-network path, dragging and keys. Glyph pixels are never compared.
#include "hub/components/null_components.h"
#include "platform/quendra.h"
#include "platform/ylvero.h"
#include "ui/my_button.h"
#include "ui/qr_static.h"
#include "ui/welcome_model.h"
#include "ui/welcome_wnd.h"
#include "ui_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Drives a real WelcomeWnd against two recording fakes, one for the server side and one for the
// hosted network. The fixture sets up a temporary program folder and a config; a test adjusts
// these and the fakes, builds the window, then clicks or paints it and reads back both the window
// and the fakes' counters. Work started by the hosted-network link reports back through the event
// loop, so those tests wait with the QTRY macros. Link areas are read only after a paint of the
// state in question.
class RecordingHost : public WelcomeHost {
public:
    bool isServerRunning() override { return running; }
    // A stopped server reports address 0 whatever `bound` holds, so a test can stop it without
    // clearing the field.
    uint32_t boundAddress() override { return running ? bound : 0; }
    bool startMessageServer(uint32_t address) override
    {
        // Recorded before the outcome is decided, so failed attempts count too; the retry test
        // relies on that.
        started.push_back(address);
        if (!startSucceeds)
            return false;
        // A successful start changes what isServerRunning and boundAddress answer from then on, as
        // the window will see when it asks again.
        running = true;
        bound = address;
        return true;
    }
    void disconnectAll() override { ++disconnects; }
    std::string serverName() override { return "ROOM-PC"; }
    void openSettings() override { ++settingsOpened; }
    void shellOpen(const std::string& file, const std::string& folder) override
    {
        // File and folder are joined into one string, so a single comparison checks both.
        opened.push_back(file + " in " + folder);
    }

    bool running = true;
    uint32_t bound = quendra::string2ip("192.168.1.10");
    bool startSucceeds = true;
    std::vector<uint32_t> started;
    int disconnects = 0;
    int settingsOpened = 0;
    std::vector<std::string> opened;
};

class RecordingHostedNetwork : public components::HostedNetwork {
public:
    // On failure ssid and key are left untouched. The key differs from the one hostedNetworkKey
    // returns, which lets a notice show whether it was built from the opened values or from the
    // settings.
    bool openHostedNetwork(std::string& ssid, std::string& key) override
    {
        ++opens;
        if (!openSucceeds)
            return false;
        ssid = "Room-12";
        key = "opened-key";
        return true;
    }
    std::string hostedNetworkAddress() override
    {
        ++addressQueries;
        // An empty queue answers with an empty string, meaning no address yet.
        if (addresses.empty())
            return "";
        std::string next = addresses.front();
        if (addresses.size() > 1)
            addresses.pop_front();
        return next;
    }
    std::string hostedNetworkSsid() override { return "Room-12"; }
    std::string hostedNetworkKey() override { return "set-key"; }
    bool isHostedNetworkAddress(uint32_t address) override { return address == hostedAddress; }
    void closeHostedNetwork() override {}
    bool waitUnlessStopping(int) override { return false; }
    void stopWaits() override {}

    bool openSucceeds = true;
    int opens = 0;
    int addressQueries = 0;
    std::deque<std::string> addresses;
    // With 0, no nonzero address counts as belonging to the hosted network; set it to host_.bound
    // to get the hosted-network notice.
    uint32_t hostedAddress = 0;
};

class WelcomeWndTest : public ::testing::Test {
protected:
    // Widgets need a QApplication, so it is made before the first fixture object.
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        folder_ = makeTempFolder();
        config_.programDir = folder_.string();
        config_.productName = "Quorvane";
        // Short periods, in milliseconds, so that tests which go through several looks for an
        // address finish quickly.
        config_.hostedWaitPeriodMs = 30;
        config_.hostedWaitDelayMs = 10;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The content is a dummy: the tests depend only on whether the file exists. Add it before
    // makeWindow, as the tests do.
    void addProgramFile(const char* relative)
    {
        fs::create_directories((folder_ / relative).parent_path());
        std::ofstream(folder_ / relative) << "x";
    }
    // Set config_ and the fakes first. The window works with the fixture's fakes, so it must be
    // destroyed before the fixture; a local unique_ptr in the test body ensures that.
    std::unique_ptr<WelcomeWnd> makeWindow()
    {
        return std::make_unique<WelcomeWnd>(host_, hosted_, config_);
    }
    // grab() renders a widget that was never shown, so most tests here need no visible window.
    static QImage painted(QWidget& window) { return window.grab().toImage(); }
    static void click(QWidget& window, QPointF at)
    {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }

    fs::path folder_;
    WelcomeConfig config_;
    RecordingHost host_;
    RecordingHostedNetwork hosted_;
};

// Each pass builds a new window, because the scale and the help file are set up before
// construction.
TEST_F(WelcomeWndTest, ButtonsAndQrFollowHelpAndScale)
{
    for (double scale : {1.0, 1.25}) {
        for (bool help : {true, false}) {
            if (help)
                addProgramFile("data/index.html");
            else
                fs::remove_all(folder_ / "data");
            // At 1.25 the window is 550 x 696 pixels: 557 x 1.25 = 696.25 loses its fraction.
            config_.uiScale = scale;
            auto window = makeWindow();
            EXPECT_EQ(window->size(), QSize(scaledLength(440, scale), scaledLength(557, scale)));
            const WelcomeLayout expected = welcomeLayout(window->width(), scale, help);
            EXPECT_EQ(window->button(kWelcomeClose)->geometry(), expected.close);
            EXPECT_EQ(window->button(kWelcomeSettings)->geometry(), expected.settings);
            EXPECT_EQ(window->qrControl()->geometry(), expected.qr);
            // The window itself is not shown, so isVisible would be false for every child;
            // isVisibleTo tells whether the button would appear together with its window.
            EXPECT_EQ(window->button(kWelcomeHelp)->isVisibleTo(window.get()), help);
            EXPECT_EQ(window->helpAvailable(), help);
            // Without help the settings button sits 30 (times s) left of close.
            if (!help) {
                // At 1.25 this is 505 - 468 = 37, the truncated 37.5.
                EXPECT_EQ(expected.close.x() - expected.settings.x(), scaledLength(30, scale));
            }
        }
    }
}

// The band covers rows 0 to 61 at scale 1, so row 61 still has the edition colour and row 62 is
// white. An unknown edition falls back to #4c81d1. The companion file is present for every case,
// which shows that it does not bring up the Miracast button for editions other than telm.
TEST_F(WelcomeWndTest, EditionColoursTheBandAndTheTiles)
{
    addProgramFile("Tolvana");
    struct Case { const char* edition; const char* colour; bool miracast; };
    const Case cases[] = {
        {"hwk", "#e95513", false}, {"qarl", "#59a833", false}, {"telm", "#fe7146", true},
        {"marlo", "#4c81d1", false}, {"other", "#4c81d1", false},
    };
    for (const Case& c : cases) {
        config_.edition = c.edition;
        auto window = makeWindow();
        const QImage image = painted(*window);
        EXPECT_EQ(colourName(image.pixel(5, 5)), c.colour) << c.edition;
        EXPECT_EQ(colourName(image.pixel(5, 61)), c.colour) << c.edition;
        EXPECT_EQ(colourName(image.pixel(5, 62)), "#ffffff") << c.edition;
        // The tiles have no edge: their corner is the band colour too.
        const QRect close = window->button(kWelcomeClose)->geometry();
        EXPECT_EQ(colourName(image.pixel(close.topLeft())), c.colour) << c.edition;
        EXPECT_EQ(window->button(kWelcomeMiracast)->isVisibleTo(window.get()), c.miracast) << c.edition;
    }
    // telm without the companion keeps the Miracast button hidden.
    fs::remove(folder_ / "Tolvana");
    config_.edition = "telm";
    EXPECT_FALSE(makeWindow()->button(kWelcomeMiracast)->isVisibleTo(nullptr));
}

TEST_F(WelcomeWndTest, QrShowsTheConnectTextOfTheBoundAddress)
{
    auto window = makeWindow();
    CQRStatic* qr = window->qrControl();
    ASSERT_TRUE(qr->hasCode());
    EXPECT_TRUE(qr->isVisibleTo(window.get()));
    QrCode expected;
    // The expected text is spelled out instead of calling connectText, so this also checks the
    // exact bytes encoded, including the final newline.
    ASSERT_TRUE(encodeQrText("{\"action\":\"connect\",\"data\":\"tcp://192.168.1.10:37373\"}\n", expected));
    EXPECT_EQ(qr->code().modules, expected.modules);
    EXPECT_TRUE(window->notice().isEmpty());

    // Bound to the hosted network: the notice names the SSID and the key setting.
    hosted_.hostedAddress = host_.bound;
    window = makeWindow();
    EXPECT_EQ(window->notice().toStdString(), "开启虚拟AP: \"Room-12\", 密码: \"set-key\"");
    EXPECT_FALSE(window->noticeIsError());
}

TEST_F(WelcomeWndTest, ClientLineOffersADisconnectLink)
{
    auto window = makeWindow();
    painted(*window);
    EXPECT_TRUE(window->disconnectLinkArea().isEmpty());

    window->setClientAddress(quendra::string2ip("10.0.0.5"));
    painted(*window);
    const QRectF link = window->disconnectLinkArea();
    ASSERT_FALSE(link.isEmpty());
    // Right of the centred client line, on that line.
    EXPECT_GT(link.left(), window->width() / 2.0);
    // In the 557 pixel high window the link has to lie between rows 503 and 527.
    EXPECT_GT(link.top(), window->height() - 54);
    EXPECT_LT(link.bottom(), window->height() - 30);
    // 30 pixels left of the link is still on the client line but outside the link, so nothing is
    // disconnected.
    click(*window, QPointF(link.left() - 30, link.center().y()));
    EXPECT_EQ(host_.disconnects, 0);
    click(*window, link.center());
    EXPECT_EQ(host_.disconnects, 1);

    // The main dialog clears the address when the controlling client has gone.
    window->setClientAddress(0);
    painted(*window);
    EXPECT_TRUE(window->disconnectLinkArea().isEmpty());
    // Clicks where the link used to be: once the address is cleared, the old area must no longer
    // react, and the count stays at 1.
    click(*window, link.center());
    EXPECT_EQ(host_.disconnects, 1);
}

// Follows one window through a failed open, a successful open and the wait for an address. The
// second click reuses the link rectangle measured before the first.
TEST_F(WelcomeWndTest, NoNetworkOpensTheHostedNetworkAndWaitsForItsAddress)
{
    host_.running = false;
    auto window = makeWindow();
    EXPECT_FALSE(window->qrControl()->isVisibleTo(window.get()));
    const QImage image = painted(*window);
    const QRectF link = window->hostedNetworkLinkArea();
    ASSERT_FALSE(link.isEmpty());
    EXPECT_NEAR(link.center().x(), window->width() / 2.0, 1.0);
    EXPECT_EQ(colourName(image.pixel(window->qrControl()->geometry().center())), "#ffffff");

    // A failed open: a red notice, and the link still works.
    hosted_.openSucceeds = false;
    click(*window, link.center());
    EXPECT_EQ(hosted_.opens, 1);
    QTRY_COMPARE(window->notice().toStdString(), std::string("打开虚拟AP失败"));  // the result is queued back
    EXPECT_TRUE(window->noticeIsError());
    EXPECT_FALSE(window->isHostedNetworkWaitRunning());

    // An open, then a link-local address (ignored), then a usable one.
    hosted_.openSucceeds = true;
    // The empty answer and both link-local ones must be passed over without an attempt to start
    // the server, so exactly one start is expected, with the fourth answer.
    hosted_.addresses = {"", "169.254.3.4", "169.254.3.4", "198.18.0.1"};
    click(*window, link.center());
    EXPECT_EQ(hosted_.opens, 2);
    // The result is queued back; the wait then runs until the usable address.
    QTRY_VERIFY_WITH_TIMEOUT(!host_.started.empty() && !window->isHostedNetworkWaitRunning(), 5000);
    // A lower bound only, since the last address repeats and further queries do no harm.
    EXPECT_GE(hosted_.addressQueries, 4);
    ASSERT_EQ(host_.started.size(), 1u);
    EXPECT_EQ(quendra::ip2string(host_.started[0]), "198.18.0.1");
    EXPECT_TRUE(window->qrControl()->isVisibleTo(window.get()));
    QrCode expected;
    ASSERT_TRUE(encodeQrText(connectText(quendra::string2ip("198.18.0.1")), expected));
    EXPECT_EQ(window->qrControl()->code().modules, expected.modules);
    // The notice shows what the network was opened with.
    EXPECT_EQ(window->notice().toStdString(), "开启虚拟AP: \"Room-12\", 密码: \"opened-key\"");
    EXPECT_FALSE(window->noticeIsError());
}

// The single address repeats, so every look finds a usable one while each start fails. A second
// recorded start proves that the wait goes on after a failure. The window is then destroyed with
// the wait still running.
TEST_F(WelcomeWndTest, AServerThatDoesNotStartKeepsTheWaitGoing)
{
    host_.running = false;
    host_.startSucceeds = false;
    hosted_.addresses = {"198.18.0.1"};
    auto window = makeWindow();
    painted(*window);
    click(*window, window->hostedNetworkLinkArea().center());
    QTRY_VERIFY_WITH_TIMEOUT(host_.started.size() >= 2, 5000);
    EXPECT_TRUE(window->isHostedNetworkWaitRunning());
    EXPECT_FALSE(window->qrControl()->isVisibleTo(window.get()));
}

// One window lives through a series of server states, and serverStateChanged is called after each
// change to the fake. Code, visibility and link must match the current state, whatever the step
// before was.
TEST_F(WelcomeWndTest, TheCodeFollowsTheServerAfterTheWindowWasMade)
{
    // No network at start, and a hosted-network open that failed.
    host_.running = false;
    hosted_.openSucceeds = false;
    auto window = makeWindow();
    painted(*window);
    click(*window, window->hostedNetworkLinkArea().center());
    QTRY_VERIFY(window->noticeIsError());

    struct Step {
        const char* what;
        bool running;
        const char* bound;
    } steps[] = {
        {"started late", true, "198.18.0.1"},
        {"on another address", true, "198.18.1.1"},
        {"running without an address", true, "0.0.0.0"},
        {"stopped", false, "198.18.1.1"},
        {"started again", true, "198.18.0.1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        host_.running = step.running;
        host_.bound = quendra::string2ip(step.bound);
        // The fake sends no signal of its own; this call is what makes the window look at the host
        // again.
        window->serverStateChanged();
        // Both parts matter: "running without an address" has a server but nothing to encode,
        // while "stopped" keeps a nonzero `bound` that must be ignored.
        const bool code = step.running && host_.bound != 0;
        CQRStatic* qr = window->qrControl();
        EXPECT_EQ(qr->isVisibleTo(window.get()), code);
        EXPECT_EQ(qr->hasCode(), code);
        if (code) {
            QrCode expected;
            ASSERT_TRUE(encodeQrText(connectText(host_.bound), expected));
            EXPECT_EQ(qr->code().modules, expected.modules);
        }
        // The view goes with the code: the hosted-network link only without one.
        painted(*window);
        EXPECT_EQ(window->hostedNetworkLinkArea().isEmpty(), code);
    }
    // hostedAddress is still 0, so no hosted-network notice replaces the failure text and an empty
    // notice is the right end state.
    EXPECT_TRUE(window->notice().isEmpty()) << "the failed open's notice stayed under a code";
}

TEST_F(WelcomeWndTest, WithoutAHostedNetworkTheLinkReportsItsFailure)
{
    host_.running = false;
    // Declared before the window, so it is destroyed after it; the window must not outlive the
    // network it was given.
    auto absent = components::makeNullHostedNetwork();
    WelcomeWnd window(host_, *absent, config_);
    painted(window);
    click(window, window.hostedNetworkLinkArea().center());
    QTRY_COMPARE(window.notice().toStdString(), std::string("打开虚拟AP失败"));
    EXPECT_TRUE(window.noticeIsError());
    EXPECT_FALSE(window.isHostedNetworkWaitRunning());
    EXPECT_TRUE(host_.started.empty());
}

// A press at scaled y 61 lies in the title band and one at 63 below it; at 1.25 these are rows 76
// and 78. The x of 200 keeps clear of the buttons on the right.
TEST_F(WelcomeWndTest, TitleBandDragsTheWindow)
{
    for (double scale : {1.0, 1.25}) {
        config_.uiScale = scale;
        auto window = makeWindow();
        window->showWelcome(true);
        ASSERT_TRUE(window->isVisible());
        struct Case { int y; bool moves; };
        for (Case c : {Case{scaledLength(61, scale), true}, Case{scaledLength(63, scale), false}}) {
            window->move(100, 100);
            const QPoint start(200, c.y);
            QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, start);
            // The global position is worked out before the event is sent, while the window is
            // still at (100, 100). Left is given as the held button, since a move has no button of
            // its own. A shift of (30, 20) must put the window at (130, 120).
            QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 20)),
                             QPointF(window->mapToGlobal(start) + QPoint(30, 20)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &move);
            QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(30, 20));
            EXPECT_EQ(window->pos() == QPoint(130, 120), c.moves) << scale << " y " << c.y;
            // Together with the line above, this rules out a partial move: the window is either
            // fully shifted or exactly where it was.
            EXPECT_EQ(window->pos() == QPoint(100, 100), !c.moves) << scale << " y " << c.y;
        }
    }
}

TEST_F(WelcomeWndTest, ButtonsKeysAndShowing)
{
    addProgramFile("data/index.html");
    auto window = makeWindow();
    window->showWelcome(true);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(0, 0));  // the primary monitor's origin

    // Neither Escape nor Return may dismiss the window; only the close button does that in this
    // test.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());

    QTest::mouseClick(window->button(kWelcomeSettings), Qt::LeftButton);
    EXPECT_EQ(host_.settingsOpened, 1);
    QTest::mouseClick(window->button(kWelcomeHelp), Qt::LeftButton);
    ASSERT_EQ(host_.opened.size(), 1u);
    EXPECT_EQ(host_.opened[0], config_.programDir + "/data/index.html in " + config_.programDir);

    // Close hides the window but does not destroy it, so the same object can be shown again below.
    QTest::mouseClick(window->button(kWelcomeClose), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    window->showWelcome(false);  // already hidden: nothing
    window->showWelcome(true);
    EXPECT_TRUE(window->isVisible());
}

// Writes a picture for viewing by eye. Only the size is checked, and the result of save is
// ignored, so a picture that cannot be written does not fail the test.
TEST_F(WelcomeWndTest, Screenshot)
{
    addProgramFile("data/index.html");
    config_.edition = "marlo";
    auto window = makeWindow();
    window->setClientAddress(quendra::string2ip("10.0.0.5"));
    const QImage image = painted(*window);
    EXPECT_EQ(image.size(), QSize(440, 557));
    image.save(QStringLiteral(QV_BINARY_DIR "/tests/start_window_offscreen.png"));
}

}  // namespace

namespace {

TEST_F(WelcomeWndTest, TextsComeFromTheLanguageFile)
{
    ASSERT_TRUE(loadLanguage(QV_SOURCE_DIR "/resources/language/Quorvane3.en-US.xml"));
    hosted_.hostedAddress = host_.bound;
    auto window = makeWindow();
    // The language is state shared by the whole process and other tests expect the Chinese texts,
    // so it is cleared at once. The notice was composed while the file was loaded and keeps its
    // English text.
    clearLanguage();
    EXPECT_EQ(window->notice().toStdString(), "Hosted Wi-Fi network: \"Room-12\", key: \"set-key\"");
}

}  // namespace
