// The classroom cards, the picture viewer and the second start window under
// Qt's offscreen platform, with a hand-driven clock for the timer.
#include "platform/ylvero.h"
#include "ui/classroom/card_wnd.h"
#include "ui/classroom/classroom_card.h"
#include "ui/classroom/classroom_windows.h"
#include "ui/classroom/simple_photo_wnd.h"
#include "ui/classroom/welcome_wnd2.h"
#include "ui/my_button.h"
#include "ui/qr_static.h"
#include "ui/welcome_model.h"
#include "ui_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stands in for the application: it claims a running server by default, ignores most requests and
// counts how often the settings are opened.
class QuietHost : public WelcomeHost {
public:
    bool isServerRunning() override { return running; }
    // The address is returned in network byte order, and 0 means that no server is bound.
    uint32_t boundAddress() override { return running ? htonl(0xC0A80105) : 0; }
    bool startMessageServer(uint32_t) override { return false; }
    void disconnectAll() override {}
    void openSettings() override { ++settingsOpened; }
    void shellOpen(const std::string&, const std::string&) override {}
    std::string serverName() override { return "Room 4"; }
    bool running = true;
    int settingsOpened = 0;
};

// The clock, the host and the list of opened links live in the fixture, so they outlast the
// windows each test builds on its stack, whose callbacks refer to them.
class ClassroomWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // Lets deleteLater run.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Milliseconds. Time moves only when a test adds to this, and a timer card notices it at its
    // next tick().
    int64_t nowMs = 1'000'000;
    QuietHost host;
    std::vector<std::string> opened;
    // The two links differ in scheme on purpose: one is https, the other a file: link that must
    // not be opened. openUrl records into `opened` instead of starting a browser, and its lambda
    // holds the fixture's `this`.
    WelcomeWnd2Config secondConfig()
    {
        WelcomeWnd2Config config;
        config.programDir = QV_PROGRAM_DIR;
        config.serverName = "Room 4";
        config.apkUrl = "https://example.invalid/app.apk";
        config.winUrl = "file:///etc/passwd";
        config.openUrl = [this](const std::string& url) { opened.push_back(url); };
        return config;
    }
};

// Samples every second pixel in each direction, which is enough for the card's large digits. The
// light background does not count as red, since its green and blue are as high as its red.
bool hasRed(const QImage& card)
{
    for (int y = 0; y < card.height(); y += 2)
        for (int x = 0; x < card.width(); x += 2) {
            const QColor c = card.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                return true;
        }
    return false;
}

}  // namespace

// Elapsed time is passed in, so no clock is needed. Red follows the time left, not the time shown:
// after 2 s a count-up shows 00:02 either way, but is red with a 5 s duration (3 s left) and not
// with 60 s (58 s left). In the last row 5'999 s gives 99:59.
TEST(TimerText, ShownTimeAndColour)
{
    struct Case {
        int64_t duration, elapsed;
        bool reverse;
        const char* text;
        bool red;
    } cases[] = {
        {90'000, 0, true, "01:30", false},
        {90'000, 200, true, "01:29", false},      // counting down floors
        {90'000, 80'500, true, "00:09", true},
        {90'000, 80'000, true, "00:10", true},    // the last ten seconds include 00:10
        {90'000, 79'000, true, "00:11", false},
        {5'000, 2'000, false, "00:02", true},     // up: less than 10 s to go
        {60'000, 2'000, false, "00:02", false},
        {90'000, 95'000, true, "00:00", true},    // past the end
        {5'000, 9'000, false, "00:05", true},     // counting up stops at the duration
        {6'000'000 - 1000, 0, true, "99:59", false},
    };
    for (const Case& c : cases) {
        const TimerText shown = timerText(c.duration, c.elapsed, c.reverse);
        EXPECT_EQ(shown.text.toStdString(), c.text) << c.duration << " " << c.elapsed;
        EXPECT_EQ(shown.red, c.red) << c.duration << " " << c.elapsed;
    }
}

TEST_F(ClassroomWindowsTest, CountdownTurnsRedEndsAndClosesThreeSecondsLater)
{
    ClassroomWindowsUi windows(host, secondConfig(), 1.0, [this] { return nowMs; });
    // One minute and 30 seconds, counting down: 90'000 ms in all.
    windows.showTimer(1, 30, true);
    TimerWnd* timer = windows.timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isVisible());
    EXPECT_EQ(timer->size(), QSize(kCardWidth, kCardHeight));
    EXPECT_FALSE(hasRed(timer->card()));
    // The corners outside the rounded rectangle stay transparent.
    EXPECT_EQ(qAlpha(timer->card().pixel(0, 0)), 0);
    EXPECT_EQ(timer->card().pixelColor(400, 20), QColor::fromRgba(0xFFF5F5F5));

    // Leaves 10 s, the first moment that counts as red. The clock alone redraws nothing, so tick()
    // is called by hand.
    nowMs += 80'000;
    timer->tick();
    EXPECT_TRUE(hasRed(timer->card()));
    EXPECT_TRUE(timer->isTicking());

    // Now all 90 s have passed. Ticking stops at once, but the card stays up in its closing state.
    nowMs += 10'000;
    timer->tick();
    EXPECT_FALSE(timer->isTicking());
    EXPECT_TRUE(timer->isClosing());
    // Timer 101 closes the card: it is hidden and deleted, the pointer cleared.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle();
        // The hand-driven clock stands still here, so the closing has to come from a real timer in
        // the event loop. The extra 30 s are slack for a busy machine and are not used up when the
        // card closes on time.
        return windows.timer() == nullptr;
    }, TimerWnd::kCloseDelayMs + 30000));
}

TEST_F(ClassroomWindowsTest, CountUpStopsAtItsEndAndASecondShowRestarts)
{
    ClassroomWindowsUi windows(host, secondConfig(), 1.0, [this] { return nowMs; });
    windows.showTimer(0, 5, false);
    TimerWnd* timer = windows.timer();
    // Two seconds past the end of a 5 s count-up, so the end is found even when no tick falls
    // exactly on it.
    nowMs += 7'000;
    timer->tick();
    EXPECT_FALSE(timer->isTicking());
    EXPECT_TRUE(timer->isClosing());

    // Shown again while the close is pending: the restart has to call that close off, or the
    // running timer would vanish.
    windows.showTimer(0, 30, true);
    EXPECT_EQ(windows.timer(), timer);  // the same window, restarted
    EXPECT_TRUE(timer->isTicking());
    EXPECT_FALSE(timer->isClosing());
    // The finished count-up had no time left and so counted as red; with 30 s to go the card must
    // have been redrawn without it.
    EXPECT_FALSE(hasRed(timer->card()));  // the new direction from the first draw

    windows.closeTimer();
    settle();
    EXPECT_EQ(windows.timer(), nullptr);
    windows.closeTimer();  // nothing to close
}

TEST_F(ClassroomWindowsTest, ASecondNameReplacesTheTextOnTheSameCard)
{
    ClassroomWindowsUi windows(host, secondConfig(), 1.0);
    windows.showName("张三");
    RandomWnd* card = windows.nameCard();
    ASSERT_NE(card, nullptr);
    // A copy of the image, so it keeps the first name's picture when the card is repainted.
    const QImage first = card->card();
    windows.showName("李四");
    EXPECT_EQ(windows.nameCard(), card);
    EXPECT_EQ(card->name(), QString::fromUtf8("李四"));
    EXPECT_NE(card->card(), first);
    windows.closeName();
    settle();
    EXPECT_EQ(windows.nameCard(), nullptr);
}

// A name keeps the card's 144-pixel letters when it fits; a longer one is
// made smaller until it fits, so that no letter is cut off at the sides.
TEST(ClassroomCard, ANameTooWideForTheCardIsMadeToFit)
{
    // This test has no fixture, and fonts need the application object.
    ensureApplication();
    struct Case {
        const char* name;
        bool fullSize;
    };
    const Case cases[] = {{"张三", true}, {"Ann", true}, {"Ada Lovelace", false},
                          {"Maximilian Alexander Featherstonehaugh", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        // Both sides are booleans: the size must be exactly 144 for names that fit and anything
        // else for those that do not.
        EXPECT_EQ(cardFont(name, 1.0).pixelSize() == 144, c.fullSize);
        const QImage card = paintCard(name, kCardTextGrey, 1.0);
        // Both start outside the card, so the first dark pixel sets them. If no text was drawn,
        // `right` stays at -1 and the assertion below stops the case.
        int left = card.width(), right = -1;
        // Rows clear of the rounded corners, whose pixels are transparent.
        for (int y = kCardCornerRadius; y < card.height() - kCardCornerRadius; ++y)
            for (int x = 0; x < card.width(); ++x)
                if (card.pixelColor(x, y).red() < 160) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "no text drawn";
        // Letters may reach into the outer margin on either side, but no further than half of it.
        EXPECT_GE(left, kCardTextMargin / 2);
        EXPECT_LT(right, card.width() - kCardTextMargin / 2);
    }
}

// With a compositing manager a card is translucent and unmasked; without
// one it is opaque and its mask leaves the rounded corners out. The answer
// is asked for each card made.
TEST_F(ClassroomWindowsTest, CardsAreMaskedOnlyWithoutACompositor)
{
    for (const bool compositing : {false, true}) {
        SCOPED_TRACE(compositing ? "compositing" : "no compositing");
        int asked = 0;
        // The last argument is the question whether a compositor runs; it counts its calls so the
        // test can tell when it is asked.
        ClassroomWindowsUi windows(host, secondConfig(), 1.0, [this] { return nowMs; }, [&] {
            ++asked;
            return compositing;
        });
        windows.showTimer(0, 30, true);
        windows.showName("张三");
        // One question for the timer card and one for the name card.
        EXPECT_EQ(asked, 2);
        // The element type is spelled out because the two pointers have different classes and
        // share only the base CardWnd.
        for (CardWnd* card : std::initializer_list<CardWnd*>{windows.timer(), windows.nameCard()}) {
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->isTranslucent(), compositing);
            EXPECT_EQ(card->testAttribute(Qt::WA_TranslucentBackground), compositing);
            const QRegion mask = card->mask();
            if (compositing) {
                // Qt returns an empty region for a widget without a mask.
                EXPECT_TRUE(mask.isEmpty());
                continue;
            }
            // Corner pixels out, the rounded edge and the middle in.
            for (QPoint out : {QPoint(0, 0), QPoint(2, 2), QPoint(kCardWidth - 1, 0), QPoint(0, kCardHeight - 1),
                               QPoint(kCardWidth - 3, kCardHeight - 3)})
                EXPECT_FALSE(mask.contains(out)) << out.x() << "," << out.y();
            // These points mirror the ones above: 6 pixels in from a corner on both axes is inside
            // the rounding, 2 pixels is not. kCardWidth - 7 is the counterpart of 6 on the right
            // side.
            for (QPoint in : {QPoint(6, 6), QPoint(kCardWidth / 2, 0), QPoint(0, kCardHeight / 2),
                              QPoint(kCardWidth - 7, kCardHeight - 7), QPoint(kCardWidth / 2, kCardHeight / 2)})
                EXPECT_TRUE(mask.contains(in)) << in.x() << "," << in.y();
            // Inside the mask the card shows its own light colour up to the edge.
            const QImage shown = card->grab().toImage();
            // A pixel this close to the rounding must be plain card colour. A blend with the
            // transparent corner would show as a dark fringe, since an opaque window has nothing
            // behind it to blend with.
            EXPECT_EQ(shown.pixelColor(6, 6), kCardLight);
            EXPECT_EQ(shown.pixelColor(kCardWidth / 2, 0), kCardLight);
        }
        windows.closeTimer();
        windows.closeName();
        // The old cards have to be gone first, because showName() on a living card only changes
        // its text and would ask nothing.
        settle();
        windows.showName("李四");
        // The third question belongs to the new card; the answer given for the earlier ones is not
        // reused.
        EXPECT_EQ(asked, 3);
        windows.closeName();
        settle();
    }
}

TEST_F(ClassroomWindowsTest, ViewerShowsThePictureAndClosesFromItsSquare)
{
    const fs::path folder = makeTempFolder();
    const std::string png = writeSolidPng(folder, "red.png", 40, 20, Qt::red);
    ClassroomWindowsUi windows(host, secondConfig(), 1.0);

    // Neither failure may leave an empty viewer behind.
    EXPECT_FALSE(windows.showPicture((folder / "missing.png").string()));
    EXPECT_FALSE(windows.showPicture(folder.string()));  // a folder is no picture
    EXPECT_EQ(windows.viewer(), nullptr);

    ASSERT_TRUE(windows.showPicture(png));
    SimplePhotoWnd* viewer = windows.viewer();
    ASSERT_NE(viewer, nullptr);
    // The window's width is not fixed by the test, so the positions below are counted from its
    // right edge.
    const int w = viewer->width();
    EXPECT_GT(w, 64);
    const QImage shot = viewer->grab().toImage();
    EXPECT_EQ(shot.pixelColor(w / 2, viewer->height() / 2), QColor(Qt::red));

    // The square is 64 by 64 pixels in the top right corner: x from w - 64 to w - 1 and y from 0
    // to 63. The four points sit just inside and just outside its edges.
    EXPECT_TRUE(viewer->isInCloseSquare(QPoint(w - 64, 0)));
    EXPECT_TRUE(viewer->isInCloseSquare(QPoint(w - 1, 63)));
    EXPECT_FALSE(viewer->isInCloseSquare(QPoint(w - 65, 10)));
    EXPECT_FALSE(viewer->isInCloseSquare(QPoint(w - 10, 64)));

    // One pixel left of the square, a release leaves the viewer open. No press is sent, so the
    // release alone decides.
    QTest::mouseRelease(viewer, Qt::LeftButton, {}, QPoint(w - 65, 10));
    EXPECT_EQ(windows.viewer(), viewer);
    QTest::mouseRelease(viewer, Qt::LeftButton, {}, QPoint(w - 64, 10));
    // The pointer is already cleared when the release returns; settle() then runs any deletion
    // still waiting.
    EXPECT_EQ(windows.viewer(), nullptr);
    settle();
    fs::remove_all(folder);
}

// The code is centred both ways: for 1920 x 1080, (1920 - 144) / 2 = 888 and (1080 - 144) / 2 =
// 468. The settings button ends 10 pixels from the right edge (1920 - 120 - 10 = 1790) and starts
// 100 above the middle (540 - 100 = 440). The links keep their x positions and start 36 above the
// bottom (1080 - 36 = 1044).
TEST(WelcomeWnd2Layout, PlacesTheControlsForTheScreenSize)
{
    struct Case {
        int w, h;
        QRect qr, settings, android, windows;
    } cases[] = {
        {1920, 1080, {888, 468, 144, 144}, {1790, 440, 120, 40}, {80, 1044, 144, 24}, {240, 1044, 144, 24}},
        {1280, 720, {568, 288, 144, 144}, {1150, 260, 120, 40}, {80, 684, 144, 24}, {240, 684, 144, 24}},
    };
    for (const Case& c : cases) {
        // 120 and 40 are the settings button's width and height, which the layout takes as given.
        const WelcomeWnd2Layout layout = welcomeWnd2Layout(c.w, c.h, 120, 40);
        EXPECT_EQ(layout.qr, c.qr);
        EXPECT_EQ(layout.settings, c.settings);
        EXPECT_EQ(layout.androidLink, c.android);
        EXPECT_EQ(layout.windowsLink, c.windows);
    }
}

TEST_F(ClassroomWindowsTest, SecondStartWindowShowsTheConnectCodeAndOpensOnlyWebLinks)
{
    ClassroomWindowsUi windows(host, secondConfig(), 1.0);
    windows.showSecondStartWindow(false);
    EXPECT_EQ(windows.secondStartWindow(), nullptr);  // a hide creates nothing
    windows.showSecondStartWindow(true);
    WelcomeWnd2* second = windows.secondStartWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    // The fixture's host reports a running server with a non-zero address, so there is something
    // to connect to.
    EXPECT_TRUE(second->qrControl()->hasCode());

    // The links' rectangles are in the window's coordinates, so the mouse events go to the window
    // and not to a child widget.
    const QRect android = second->androidLink().rect();
    const QRect win = second->windowsLink().rect();
    QTest::mousePress(second, Qt::LeftButton, {}, android.center());
    QTest::mouseRelease(second, Qt::LeftButton, {}, android.center());
    QTest::mousePress(second, Qt::LeftButton, {}, win.center());
    QTest::mouseRelease(second, Qt::LeftButton, {}, win.center());
    // Stops the test if the count is wrong, since the next line reads the first entry.
    ASSERT_EQ(opened.size(), 1u);  // the file: link is logged, not opened
    EXPECT_EQ(opened[0], "https://example.invalid/app.apk");

    // The settings button carries its label and the program folder's icon.
    const MyButtonStyle& look = second->settingsButton()->style(MyButtonState::normal);
    // The untranslated source text, which holds only while no language file is loaded.
    EXPECT_EQ(look.text, QStringLiteral("设置"));
    EXPECT_TRUE(look.icon && !look.icon->isNull());
    QTest::mouseClick(second->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(host.settingsOpened, 1);
    windows.showSecondStartWindow(false);
    EXPECT_FALSE(second->isVisible());
}

TEST_F(ClassroomWindowsTest, SecondStartWindowInEnglishShowsNoChinese)
{
    // Loaded before the window is made, so that its texts are looked up in English from the start.
    ASSERT_TRUE(loadLanguage(QV_SOURCE_DIR "/resources/language/Quorvane3.en-US.xml"));
    ClassroomWindowsUi windows(host, secondConfig(), 1.0);
    windows.showSecondStartWindow(true);
    WelcomeWnd2* second = windows.secondStartWindow();
    ASSERT_NE(second, nullptr);
    const WelcomeWnd2Texts t = second->texts();
    std::vector<QString> shown = {t.title, t.device, t.stepsHeading, t.steps[0], t.steps[1], t.steps[2],
                                  second->settingsButton()->style(MyButtonState::normal).text};
    // The link labels are not part of texts(), so they are collected from the buttons.
    for (SkinButton* link : {&second->androidLink(), &second->windowsLink()})
        shown.push_back(link->style(SkinButtonState::normal).text);
    for (const QString& text : shown) {
        EXPECT_FALSE(text.isEmpty());
        // The range runs from CJK punctuation through kana to the common ideographs; "设", for
        // example, is U+8BBE. An untranslated text would be caught by its first such character.
        for (QChar c : text)
            EXPECT_FALSE(c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) << text.toStdString();
    }
    // The server's name is filled into the translated sentence, so the translation has to keep its
    // place for it.
    EXPECT_TRUE(t.device.contains(QStringLiteral("Room 4")));
    // The loaded texts are shared by the whole process, and other tests here expect the Chinese
    // originals.
    clearLanguage();
}
