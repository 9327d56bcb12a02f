// The screen capture service on the test X server (1920 x 1080): what the
// picture holds, when it grabs, its registrations, the capture library's
// frames and the choice between the two paths.
#include "screen_capture_test_support.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>
// Xlib last: its macros clash with the headers above.
#include "x_paint_window.h"

using namespace std::chrono_literals;

namespace {

class ScreenCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!useTestDisplay())
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
        // The variable belongs to the whole process and several tests overwrite it, so each test
        // is put back to the mode in which creating the library fails.
        setenv("QV_FAKE_VRIX", "null", 1);
    }
};

bool pictureIs(ScreenPictureSource& service, int x, int y, uint32_t rgb)
{
    // A missing picture reads as 0xFFFFFFFF, which no 24-bit colour equals, so the wait also
    // covers the time before the first picture.
    return waitUntil([&] { return pixelAt(service, x, y) == rgb; }, 20s);
}

// Allowing for the scaler's rounding.
bool pictureNear(ScreenPictureSource& service, int x, int y, uint32_t rgb)
{
    // nearColour looks at the low 24 bits alone, so a missing picture passes for white here;
    // expect a colour well away from white.
    return waitUntil([&] { return nearColour(pixelAt(service, x, y), rgb); }, 20s);
}

}  // namespace

TEST_F(ScreenCapture, PictureHoldsWhatIsPaintedOnThePrimaryMonitor)
{
    struct Spot {
        int x, y;
        uint32_t rgb;
    };
    // Four windows end flush with the screen's edges, 1880 + 40 = 1920 and 1040 + 40 = 1080, so a
    // shifted or cropped picture misses a corner. Pure red and pure blue show swapped channels.
    const Spot spots[] = {{0, 0, 0x102030}, {1880, 0, 0xFF0000}, {0, 1040, 0x00FF00},
                          {1880, 1040, 0x0000FF}, {940, 520, 0xABCDEF}};
    std::vector<std::unique_ptr<XPaintWindow>> windows;
    for (const Spot& s : spots)
        windows.push_back(std::make_unique<XPaintWindow>(s.x, s.y, 40, 40, s.rgb));
    ScreenCaptureService service({});
    int64_t id = service.start(20);
    EXPECT_TRUE(service.running());
    EXPECT_FALSE(service.usingLibrary());
    EXPECT_EQ(service.width(), 1920);
    EXPECT_EQ(service.height(), 1080);
    for (const Spot& s : spots)
        EXPECT_TRUE(pictureIs(service, s.x + 20, s.y + 20, s.rgb)) << std::hex << s.rgb;
    ScreenPicture picture = service.lockPicture();
    EXPECT_EQ(picture.linesize, 1920 * 4);
    service.unlockPicture();
    service.stop(id);
}

TEST_F(ScreenCapture, GrabsOnlyWhenSomethingChanged)
{
    XPaintWindow window(300, 300, 100, 100, 0x336699);
    ScreenCaptureService service({});
    int64_t id = service.start(20);
    ASSERT_TRUE(pictureIs(service, 350, 350, 0x336699));
    EXPECT_EQ(service.grabCount(), 1);
    std::atomic<int> told {0};
    service.watchPicture(id, [&] { ++told; });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(service.grabCount(), 1) << "a static screen was grabbed again";
    EXPECT_EQ(told.load(), 0);

    uint64_t generation = generationOf(service);
    window.fill(0x996633);
    EXPECT_TRUE(pictureIs(service, 350, 350, 0x996633));
    EXPECT_EQ(service.grabCount(), 2);
    EXPECT_EQ(told.load(), 1) << "the grab tells its watcher of the new picture";
    EXPECT_GT(generationOf(service), generation);
    // The window's rows changed, not the whole screen; a generation that
    // is current changed nothing, one too old to tell changed everything.
    const uint64_t now = service.lockPicture().generation;
    // Asked under the lock taken for now, so that the generation and the rows belong to the same
    // picture.
    const RowSpan rows = service.changedRowsSince(generation);
    EXPECT_TRUE(service.changedRowsSince(now).empty());
    EXPECT_EQ(service.changedRowsSince(0), (RowSpan {0, 1080}));
    service.unlockPicture();
    // The window covers rows 300 to 399 and the span's end is exclusive, hence 400. The span may
    // be wider than the window but must stay short of the full 1080 rows.
    EXPECT_LE(rows.first, 300);
    EXPECT_GE(rows.end, 400);
    EXPECT_LT(rows.end - rows.first, 1080);
    // A band grabbed alone leaves the rest of the picture as it was.
    XPaintWindow below(900, 800, 50, 50, 0x00FF00);
    EXPECT_TRUE(pictureIs(service, 920, 820, 0x00FF00));
    EXPECT_TRUE(pictureIs(service, 350, 350, 0x996633));
    service.stop(id);
}

TEST_F(ScreenCapture, DrawsTheCursorAtThePointerWhenAsked)
{
    const uint32_t background = 0x204060;
    XPaintWindow window(0, 0, 400, 400, background);
    window.warpPointer(100, 100);
    ScreenCaptureService service({});
    int64_t id = service.start(20);
    // Counts pixels that are not background in the 64 x 64 square around (100, 100), rows and
    // columns 68 to 131. Each pixel takes the lock anew, so one count can mix two pictures; after
    // a change it is therefore polled.
    auto differing = [&] {
        int count = 0;
        for (int y = 68; y < 132; ++y)
            for (int x = 68; x < 132; ++x)
                count += pixelAt(service, x, y) != background;
        return count;
    };
    // Without a picture all 4096 pixels of the square would read as 0xFFFFFFFF and count as
    // differing, so one must be there first.
    ASSERT_TRUE(pictureIs(service, 10, 10, background));
    EXPECT_EQ(differing(), 0) << "the cursor is drawn only when asked";

    service.setDrawCursor(true);
    EXPECT_TRUE(waitUntil([&] { return differing() > 0; }, 20s));
    int64_t grabs = service.grabCount();
    window.warpPointer(300, 300);  // a moved pointer counts as a change
    // Both must hold: a new grab, and the square clean again. The pointer is now outside the
    // square but still on the window, so a cursor left behind would keep the count above 0.
    EXPECT_TRUE(waitUntil([&] { return service.grabCount() > grabs && differing() == 0; }, 20s));
    service.stop(id);
}

TEST_F(ScreenCapture, RatesAndRegistrations)
{
    ScreenCaptureService service({});
    EXPECT_EQ(service.rate(), 5.0f);
    int64_t first = service.start(20);
    int64_t second = service.start(10);
    int64_t third = service.start(10);  // within the same millisecond as the second, as often as not
    EXPECT_NE(second, third);
    // Were the two ids the same, this stop would take the second consumer with it and the table's
    // first row would not find two.
    service.stop(third);
    struct Step {
        const char* what;
        std::function<void()> act;
        float rate;
        size_t consumers;
        bool running;
    };
    // The rows run in order on one service, each building on the one before. The rate is the
    // highest among those still registered, 20 of {20, 10} and then 10, and falls back to 5 with
    // none.
    const Step steps[] = {
        {"20 then 10", [] {}, 20.0f, 2, true},
        {"an unknown id", [&] { service.stop(987654321); }, 20.0f, 2, true},
        {"the first leaves", [&] { service.stop(first); }, 10.0f, 1, true},
        {"the first again", [&] { service.stop(first); }, 10.0f, 1, true},
        {"the last leaves", [&] { service.stop(second); }, 5.0f, 0, false},
        {"the last again", [&] { service.stop(second); }, 5.0f, 0, false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(service.rate(), step.rate) << step.what;
        EXPECT_EQ(service.consumerCount(), step.consumers) << step.what;
        EXPECT_EQ(service.running(), step.running) << step.what;
        ScreenPicture picture = service.lockPicture();
        // No wait comes before this, so a running service must offer a picture buffer from start
        // on. Once stopped it gives null, and the lock is still paired with an unlock.
        EXPECT_EQ(picture.data != nullptr, step.running) << step.what;
        service.unlockPicture();
        EXPECT_EQ(service.width(), step.running ? 1920 : 0) << step.what;
    }
    int64_t again = service.start(15);  // reads the size again
    EXPECT_EQ(service.width(), 1920);
    EXPECT_EQ(service.rate(), 15.0f);
    EXPECT_TRUE(waitUntil([&] { return service.grabCount() > 0; }, 20s));
    service.stop(again);
}

TEST_F(ScreenCapture, LibraryFramesAreCopiedOrScaledWhenTheyAreSound)
{
    StandInFolder folder;
    folder.addCaptureProgram();
    folder.addLibrary();
    setenv("QV_FAKE_VRIX", "silent", 1);
    ScreenCaptureOptions options;
    options.programFolder = folder.path();
    // The library sends nothing by itself in this mode, so the timeout is long enough that the
    // service does not leave it for the grab midway.
    options.frameTimeoutMs = 60000;
    ScreenCaptureService service(options);
    int64_t id = service.start(20);
    ASSERT_TRUE(service.usingLibrary());
    // Told of every frame taken, on the library's thread (here this one).
    std::atomic<int> told {0};
    service.watchPicture(id, [&] { ++told; });

    const int w = 1920, h = 1080;
    struct Case {
        const char* what;
        int width, height, linesize;
        bool data;
        bool taken;
    };
    const Case cases[] = {
        {"tight rows", w, h, w * 4, true, true},
        {"padded rows", w, h, w * 4 + 256, true, true},
        {"a smaller frame, scaled", 960, 540, 960 * 4 + 32, true, true},
        {"rows shorter than the width", w, h, w * 4 - 4, true, false},
        {"width 0", 0, h, w * 4, true, false},
        {"no data", w, h, w * 4, false, false},
    };
    uint32_t colour = 0x010203;
    for (const Case& c : cases) {
        colour += 0x101010;
        // Each row gets the colour plus its row number in blue's place when
        // the frame is at screen size, so a row copied from the wrong place shows.
        std::vector<uint8_t> frame(static_cast<size_t>(std::max(c.linesize, 4)) * std::max(c.height, 1), 0x77);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width && (x + 1) * 4 <= c.linesize; ++x) {
                // Rows are linesize apart, not width x 4, and padding keeps its 0x77. The loop's
                // bound on linesize keeps a short row from running into the next.
                uint8_t* p = frame.data() + static_cast<size_t>(y) * c.linesize + x * 4;
                // The row number wraps at 256: row 200 gives 200 and the last row, 1079, gives 55.
                p[0] = c.width == w ? uint8_t(y) : uint8_t(colour);
                p[1] = uint8_t(colour >> 8);
                p[2] = uint8_t(colour >> 16);
                p[3] = 0xFF;
            }
        uint32_t before = pixelAt(service, 5, 200);
        uint64_t generation = generationOf(service);
        const int toldBefore = told.load();
        // Called as the library does, with the service as the user pointer. The picture is ready
        // when it returns, so the checks need no wait.
        ScreenCaptureService::onFrame(c.width, c.height, c.linesize, c.data ? frame.data() : nullptr, &service);
        // At screen size blue is the row, so the first case gives 0x1112C8; the scaled third keeps
        // its plain colour, 0x313233. A refused frame must leave the earlier pixel.
        uint32_t expected = c.taken ? (colour & 0xFFFF00) | (c.width == w ? 200u : (colour & 0xFF)) : before;
        EXPECT_TRUE(nearColour(pixelAt(service, 5, 200), expected)) << c.what << std::hex << ": "
                                                                      << pixelAt(service, 5, 200);
        EXPECT_EQ(generationOf(service) > generation, c.taken) << c.what;
        EXPECT_EQ(told.load() - toldBefore, c.taken ? 1 : 0) << c.what;
        if (c.taken && c.width == w) {
            EXPECT_EQ(pixelAt(service, w - 1, h - 1) & 0xFF, uint32_t((h - 1) & 0xFF)) << c.what;
        }
    }
    // A consumer that left is told nothing more; the others still are.
    std::atomic<int> toldOther {0};
    // Registered before the first one leaves, so the service never drops to no consumers, which
    // would stop it.
    const int64_t other = service.start(10);
    service.watchPicture(other, [&] { ++toldOther; });
    service.stop(id);
    const int toldBefore = told.load();
    std::vector<uint8_t> frame(size_t(w) * h * 4, 0x55);
    ScreenCaptureService::onFrame(w, h, w * 4, frame.data(), &service);
    EXPECT_EQ(told.load(), toldBefore);
    EXPECT_EQ(toldOther.load(), 1);
    service.stop(other);
}

TEST_F(ScreenCapture, PathChoice)
{
    XPaintWindow window(500, 500, 60, 60, 0x445566);
    struct Case {
        const char* what;
        bool library;
        const char* mode;
        bool usingLibrary;
        uint32_t pixel;  // at the window's centre
    };
    // The window's colour can only come from a grab and the frames' colours only from the library.
    // In the first row the mode is set, but there is no library to act on it.
    const Case cases[] = {
        {"no library", false, "frames 1920 1080 ff112233 0", false, 0x445566},
        {"VRIX_Create fails", true, "null", false, 0x445566},
        {"the library delivers", true, "frames 1920 1080 ff112233 0", true, 0x112233},
        {"a smaller frame from the library", true, "frames 640 360 ff224466 0", true, 0x224466},
    };
    for (const Case& c : cases) {
        StandInFolder folder;
        folder.addCaptureProgram();
        if (c.library)
            folder.addLibrary();
        setenv("QV_FAKE_VRIX", c.mode, 1);
        ScreenCaptureService service({folder.path()});
        // True when the library file is there, even in the second case, where creating it fails
        // and the grab is used.
        EXPECT_EQ(service.windows8(), c.library) << c.what;
        int64_t id = service.start(20);
        EXPECT_EQ(service.usingLibrary(), c.usingLibrary) << c.what;
        EXPECT_TRUE(pictureNear(service, 530, 530, c.pixel)) << c.what;
        EXPECT_EQ(service.grabCount() > 0, !c.usingLibrary) << c.what;
        service.stop(id);
    }
}

TEST_F(ScreenCapture, FramesThatStopHandOverToTheGrab)
{
    XPaintWindow window(500, 500, 60, 60, 0x445566);
    StandInFolder folder;
    folder.addCaptureProgram();
    folder.addLibrary();
    // The library's frames until they are seen, then none: after 3 s without
    // one the grab takes over (a span that holds for frames coming unevenly
    // on a loaded machine under the thread checker).
    const std::string stop = folder.path() + "/stop-frames";
    setenv("QV_FAKE_VRIX", ("frames 1920 1080 ff112233 0 " + stop).c_str(), 1);
    ScreenCaptureOptions options;
    options.programFolder = folder.path();
    options.frameTimeoutMs = 3000;
    ScreenCaptureService service(options);
    int64_t id = service.start(20);
    EXPECT_TRUE(pictureIs(service, 530, 530, 0x112233));
    std::ofstream(stop).put('\n');
    EXPECT_TRUE(waitUntil([&] { return !service.usingLibrary(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pictureIs(service, 530, 530, 0x445566));
    EXPECT_GT(service.grabCount(), 0);
    service.stop(id);
}

TEST_F(ScreenCapture, DestroyEndsTheCaptureProgram)
{
    struct Case {
        const char* what;
        bool orvento;
    };
    for (const Case c : {Case {"by its handle", false}, Case {"through Orvento and its handle", true}}) {
        StandInFolder folder;
        folder.addCaptureProgram();
        folder.addLibrary();
        if (c.orvento)
            folder.addOrvento();
        pid_t pid = 0;
        {
            ScreenCaptureService service({folder.path()});
            ASSERT_TRUE(service.captureProgram()) << c.what;
            pid = service.captureProgram()->pid();
            EXPECT_EQ(kill(pid, 0), 0) << c.what;
        }
        errno = 0;
        // A child that has ended but was not waited for keeps its pid, and kill would return 0.
        // ESRCH therefore shows both the end and the reaping.
        EXPECT_EQ(kill(pid, 0), -1) << c.what << ": not ended or not reaped";
        EXPECT_EQ(errno, ESRCH) << c.what;
        if (c.orvento) {
            EXPECT_EQ(folder.read("orvento.args"), "-kill-one vrixwin10impl.exe");
        }
    }
}

TEST_F(ScreenCapture, ConsumersComeAndGoWhileFramesFlow)
{
    StandInFolder folder;
    folder.addCaptureProgram();
    folder.addLibrary();
    setenv("QV_FAKE_VRIX", "frames 1280 720 ff102030 0", 1);
    ScreenCaptureService service({folder.path()});
    // The two threads overlap by chance, so the service is started, shared and stopped in changing
    // orders while frames arrive. The lock is released even when there was no picture.
    auto consumer = [&](float fps) {
        for (int i = 0; i < 30; ++i) {
            int64_t id = service.start(fps);
            ScreenPicture picture = service.lockPicture();
            if (picture.data) {
                EXPECT_GE(picture.linesize, 4);
            }
            service.unlockPicture();
            service.stop(id);
        }
    };
    std::thread a(consumer, 10.0f), b(consumer, 20.0f);
    a.join();
    b.join();
    EXPECT_EQ(service.consumerCount(), 0u);
    EXPECT_FALSE(service.running());
}
