// The AirPlay binding with the stand-in kit of the program folder and the
// real player: a simulated sender drives it over the kit's socket, the kit
// calls the binding on its own thread, and a stand-in main dialog opens and
// closes the player as the hub's does.
#include "live_player_adapter.h"
#include "media/airplay_player_watch.h"
#include "media/airplay_receiver_glue.h"
#include "media/airplay_standin/standin_sender.h"
#include "media/media_player.h"
#include "media/video_static.h"
#include "media_fixtures.h"
#include "video_test_support.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;
using airplay_standin::KitReport;
using airplay_standin::SimulatedSender;

namespace {

// How long what must happen may take: the kit is a process of its own, and
// a loaded two-core machine under a sanitizer runs it and the player late.
constexpr int kWaitMs = 30000;
constexpr std::chrono::milliseconds kWait{kWaitMs};

struct SilentClients : PlayerClients {
    void sendToAll(const std::string&, const Json::Value&) override {}
    void sendToControllingClient(const std::string&, const Json::Value&) override {}
    void sendToClient(int64_t, const std::string&, const Json::Value&) override {}
    std::string controllingTag() override { return {}; }
};

// The main dialog's part: UM_OPEN_LIVE_VIDEO opens the live path (closing
// first), UM_CLOSE_PLAYER closes it. Records every message.
struct DialogStandIn : QObject {
    struct Received { int message; intptr_t wParam, lParam; };
    components::MediaPlayer* player = nullptr;
    std::vector<Received> received;

    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        const auto* m = static_cast<WindowMessage*>(e);
        received.push_back({m->message(), m->wParam(), m->lParam()});
        if (m->message() == UM_OPEN_LIVE_VIDEO) {
            player->close();
            player->openLive((m->lParam() & 1) != 0, int(m->wParam() & 0xFFFF), int((m->wParam() >> 16) & 0xFFFF), 0);
        } else if (m->message() == UM_CLOSE_PLAYER) {
            player->close();
        }
        return true;
    }
    int count(int message) const
    {
        int n = 0;
        for (const Received& r : received)
            n += r.message == message;
        return n;
    }
};

class AirPlayStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication("offscreen");
        const std::string path = folder().file("grey.h264");
        ASSERT_TRUE(makeVideoFixture(path, "h264", "testsrc2=s=320x240:r=30"));
        packets() = readPackets(path);
        ASSERT_EQ(packets().size(), 30u);
        // The kit's socket in a runtime folder of this test alone.
        runtime().emplace();
        ::setenv("XDG_RUNTIME_DIR", runtime()->path().c_str(), 1);
    }
    static TempFolder& folder() { static TempFolder f; return f; }
    static std::optional<TempFolder>& runtime() { static std::optional<TempFolder> f; return f; }
    static std::vector<PacketBytes>& packets() { static std::vector<PacketBytes> p; return p; }

    void SetUp() override
    {
        MediaPlayerLinks links;
        links.clients = &clients;
        links.primaryScreen = [] { return QRect(0, 0, 640, 480); };
        links.closeSleepMs = 0;
        MediaPlayerOptions options;
        options.closeSleepMs = 0;
        window = std::make_unique<::MediaPlayer>(links, options);
        watch = std::make_unique<LiveOpenWatch>(std::make_unique<LivePlayerAdapter>(*window), opened);
        dialog.player = watch.get();

        AirPlayGlueOptions glueOptions;
        glueOptions.programFolder = QV_PROGRAM_DIR;
        glueOptions.serverName = "Room";
        glueOptions.player = watch.get();
        glueOptions.playerOpened = &opened;
        glueOptions.mainWindow = [this] { return &dialog; };
        glueOptions.kickoutWait = 150ms;
        glue = std::make_unique<AirPlayReceiverGlue>(glueOptions);
        ASSERT_TRUE(glue->start());
        std::string error;
        ASSERT_TRUE(sender.attach(kWait, error)) << error;
        record = airplay_standin::makeSenderRecord("198.18.0.7", "02:00:00:00:00:07", "Pad of Ada");
        ASSERT_TRUE(sender.connect(record));
        ASSERT_TRUE(QTest::qWaitFor([this] {
            TffSenderRecord copy;
            return glue->senderCopy(copy);
        }, kWaitMs));
    }
    void TearDown() override
    {
        glue->stop();
        glue.reset();
        window->close();
    }

    void sendFrame(size_t index)
    {
        const PacketBytes& p = packets()[index];
        ASSERT_TRUE(sender.frame(p.data(), p.size(), int64_t(index) * 3000, 320, 240));
    }

    SilentClients clients;
    LiveOpenSignal opened;
    std::unique_ptr<::MediaPlayer> window;
    std::unique_ptr<LiveOpenWatch> watch;
    DialogStandIn dialog;
    std::unique_ptr<AirPlayReceiverGlue> glue;
    SimulatedSender sender;
    TffSenderRecord record{};
};

}  // namespace

TEST_F(AirPlayStandInTest, MirroringSessionShowsEveryFrameAndLeavesWithTheSender)
{
    ASSERT_TRUE(sender.mode(8));
    ASSERT_TRUE(sender.mode(8));  // unchanged: ignored
    // Only the first frame (SPS, PPS, IDR): it must wait for the player,
    // which opens on the next turn of this thread's event loop.
    sendFrame(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->livePictures() >= 1; }, kWaitMs));
    EXPECT_TRUE(glue->firstFrameSeen());
    EXPECT_TRUE(glue->audioOpen());
    ASSERT_EQ(dialog.count(UM_OPEN_LIVE_VIDEO), 1);
    EXPECT_EQ(dialog.received.front().wParam, 320 + (240 << 16));
    EXPECT_EQ(dialog.received.front().lParam, 1);

    ASSERT_TRUE(sender.rotation(90));
    ASSERT_TRUE(sender.mode(8));
    for (size_t i = 1; i < packets().size(); ++i)
        sendFrame(i);
    std::vector<uint8_t> pcm(8192, 0x11);
    ASSERT_TRUE(sender.pcm(pcm.data(), pcm.size()));
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->livePictures() >= packets().size(); }, kWaitMs))
        << window->livePictures();
    EXPECT_EQ(window->surface()->rotation(), 90);
    EXPECT_EQ(dialog.count(UM_OPEN_LIVE_VIDEO), 1);  // armed once
    EXPECT_TRUE(window->isOpen());

    // Gone without a mode 0 report.
    ASSERT_TRUE(sender.gone());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isOpen(); }, kWaitMs));
    EXPECT_EQ(dialog.count(UM_CLOSE_PLAYER), 1);
    EXPECT_FALSE(glue->audioOpen());
    TffSenderRecord copy;
    EXPECT_FALSE(glue->senderCopy(copy));
}

TEST_F(AirPlayStandInTest, SecondMirroringKeepsOneOutputAndExitKicksOutTheSender)
{
    ASSERT_TRUE(sender.mode(8));
    sendFrame(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->livePictures() >= 1; }, kWaitMs));
    ASSERT_TRUE(sender.mode(0));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isOpen(); }, kWaitMs));
    EXPECT_TRUE(glue->audioOpen());  // mode 0 leaves the sound to the sender's departure
    ASSERT_TRUE(sender.mode(8));
    sendFrame(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->livePictures() >= 2; }, kWaitMs));
    EXPECT_EQ(dialog.count(UM_OPEN_LIVE_VIDEO), 2);
    EXPECT_TRUE(glue->audioOpen());

    // Ignored frames: sizes that do not fit 16 bits, or none.
    const PacketBytes& p = packets()[1];
    for (auto [w, h] : {std::pair{0, 240}, {320, 0}, {65536, 240}, {320, 70000}, {-5, 240}})
        ASSERT_TRUE(sender.frame(p.data(), p.size(), 0, w, h));
    EXPECT_FALSE(QTest::qWaitFor([this] { return window->livePictures() > 2; }, 500));

    // Exit with the sender connected: Kickout gets the record, Destroy the
    // kickout wait later; both reported on the sender's socket.
    glue->stop();
    EXPECT_FALSE(glue->audioOpen());
    std::optional<KitReport> kicked = sender.nextReport(kWait);
    std::optional<KitReport> destroyed = sender.nextReport(kWait);
    ASSERT_TRUE(kicked && destroyed);
    EXPECT_EQ(kicked->type, airplay_standin::kKickedOut);
    ASSERT_EQ(kicked->record.size(), sizeof record);
    EXPECT_EQ(std::memcmp(kicked->record.data(), &record, sizeof record), 0);
    EXPECT_EQ(destroyed->type, airplay_standin::kDestroyed);
    EXPECT_GE(destroyed->monotonicNs - kicked->monotonicNs, 150'000'000);
}

// The kit's lines (its start among them) go to the log once, not to the
// terminal.
TEST_F(AirPlayStandInTest, TheKitsStartLineGoesToTheLogNotToTheTerminal)
{
    static constexpr const char* kLine = "stand-in kit: waiting for a simulated sender";
    glue->stop();
    glue.reset();
    const std::string logPath = folder().file("kit-log.txt");
    const std::string outPath = folder().file("kit-stdout.txt");
    Logger logger(logPath, true);
    setAppLogger(&logger);
    const auto logged = [&] {
        const std::vector<uint8_t> bytes = readWholeFile(logPath);
        const std::string text(bytes.begin(), bytes.end());
        size_t count = 0;
        for (size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at + 1))
            ++count;
        return count;
    };
    // Standard output into a file while the kit starts.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(out, 0);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    AirPlayGlueOptions options;
    options.programFolder = QV_PROGRAM_DIR;
    options.serverName = "Room";
    options.mainWindow = [this] { return &dialog; };
    options.kickoutWait = 150ms;
    glue = std::make_unique<AirPlayReceiverGlue>(options);
    const bool started = glue->start();
    const bool seen = QTest::qWaitFor([&] { return logged() > 0; }, kWaitMs);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    setAppLogger(nullptr);
    ASSERT_TRUE(started);
    EXPECT_TRUE(seen);
    EXPECT_EQ(logged(), 1u);
    const std::vector<uint8_t> terminal = readWholeFile(outPath);
    EXPECT_EQ(std::string(terminal.begin(), terminal.end()).find(kLine), std::string::npos);
}
