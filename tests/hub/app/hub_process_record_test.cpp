// The lesson recording of the running program on the test X server, driven
// by scripted clients and the UDP commands: the state broadcasts, the file
// and its streams, one recording at a time, the classroom server's notices,
// and the screenshots sent back to every client.
#include "hub_process_fixture.h"
#include "../../wait_until.h"
#include "platform/local_message_channel.h"
#include "platform/window_message.h"
#include "recorder_test_support.h"
#include "x_paint_window.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace {

class HubRecordTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        display_ = std::getenv("QV_TEST_DISPLAY");
        if (!display_ || !*display_)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        HubProcessTest::SetUp();
    }

    void startRecordingHub(const std::string& extraSet = "")
    {
        HubOptions options;
        options.display = display_;
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nRECORD_FRAME_RATE=10\n" + extraSet +
                          "[Interop]\nTRKHWND=" + std::to_string(kClassroomChannel) + "\n";
        startHub(options);
    }

    // The next "MsgMediaRecordState" state a client hears; -99 when none comes.
    static int nextState(TestClient& client, int timeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            auto frame = client.next(500);
            if (frame && frame->className == fullName("MsgMediaRecordState"))
                return frame->message["state"].asInt();
        }
        return -99;
    }

    static Json::Value record(int action)
    {
        Json::Value m(Json::objectValue);
        m["action"] = action;
        return m;
    }

    static constexpr uint32_t kClassroomChannel = 424242;
    const char* display_ = nullptr;
};

// What the test's classroom-server channel received.
class ClassroomChannel {
public:
    ClassroomChannel()
        : server_(std::set<int>{UM_RECORDING_STATE, UM_AUTO_LOGIN}, [this](const LocalMessage& m) {
              std::lock_guard<std::mutex> lock(mutex_);
              received_.push_back(std::to_string(m.message) + "," + std::to_string(m.wParam) + "," +
                                  std::to_string(m.lParam));
          })
    {
    }
    bool start(uint32_t id) { return server_.start(id); }
    bool waitFor(const std::string& entry, int timeoutMs = 30000)
    {
        return waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return std::find(received_.begin(), received_.end(), entry) != received_.end();
        }, std::chrono::milliseconds(timeoutMs));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> received_;
    LocalMessageServer server_;
};

TEST_F(HubRecordTest, ClientsStartAndStopOneRecordingAtATime)
{
    startRecordingHub();
    ClassroomChannel classroom;
    ASSERT_TRUE(classroom.start(kClassroomChannel));
    auto a = registered(true, "teacher");
    auto b = registered(false, "viewer");

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(1)));
    EXPECT_EQ(1, nextState(*a));
    EXPECT_EQ(1, nextState(*b));
    const std::string first = hub_.profileString("SET", "lastfile");
    ASSERT_TRUE(b->send(fullName("MsgMediaRecord"), record(1)));  // one recording at a time
    EXPECT_EQ(-1, nextState(*a));
    EXPECT_EQ(-1, nextState(*b));
    // The refused start's name was taken and given back.
    EXPECT_NE(first, hub_.profileString("SET", "lastfile"));
    EXPECT_FALSE(std::filesystem::exists(hub_.profileString("SET", "lastfile")));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(0)));
    EXPECT_EQ(0, nextState(*a));
    const double between = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(0, nextState(*b));
    EXPECT_TRUE(classroom.waitFor("1366,1,0"));

    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find("/Record/"), std::string::npos);
    Json::Value info = probeStreams(first);
    ASSERT_EQ(2u, info["streams"].size()) << first;
    EXPECT_EQ("h264", info["streams"][0]["codec_name"].asString());
    EXPECT_EQ("yuv420p", info["streams"][0]["pix_fmt"].asString());
    EXPECT_EQ("aac", info["streams"][1]["codec_name"].asString());
    EXPECT_EQ("44100", info["streams"][1]["sample_rate"].asString());
    EXPECT_EQ(2, info["streams"][1]["channels"].asInt());
    EXPECT_EQ("", decodeErrors(first));
    // It ran through the 3 s between the answers to start and stop, and no
    // longer than from the start's request to the stop's answer.
    const double duration = std::stod(info["format"]["duration"].asString());
    EXPECT_GE(duration, 3.0 - 0.3);
    EXPECT_LE(duration, between + 0.3);

    // Start, stop and start again within a second: a second file beside the first.
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(1)));
    EXPECT_EQ(1, nextState(*a));
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(0)));
    EXPECT_EQ(0, nextState(*a));
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(1)));
    EXPECT_EQ(1, nextState(*a));
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(0)));
    EXPECT_EQ(0, nextState(*a));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(first).parent_path()))
        files += entry.path().extension() == ".MP4";
    EXPECT_EQ(3u, files);

    // Nothing running: the classroom server hears that nothing was stopped.
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), record(0)));
    EXPECT_EQ(0, nextState(*a));
    EXPECT_TRUE(classroom.waitFor("1366,0,0"));
}

TEST_F(HubRecordTest, TheClientsVoiceIsRecordedAndACutOffFileStaysReadable)
{
    TempFolder folder;
    ASSERT_TRUE(makeAacTone(folder.file("voice.aac"), 1000, 2.0, 2));
    const auto voice = adtsPackets(readWholeFile(folder.file("voice.aac")));
    startRecordingHub();
    auto a = registered(true, "teacher");
    Json::Value start = record(1);
    start["enableClientVoice"] = true;
    ASSERT_TRUE(a->send(fullName("MsgMediaRecord"), start));
    EXPECT_EQ(1, nextState(*a));
    const std::string file = hub_.profileString("SET", "lastfile");
    auto next = std::chrono::steady_clock::now();
    for (const auto& p : voice) {
        ASSERT_TRUE(a->send(fullName("MsgVoiceData"), Json::Value(Json::objectValue), p.data(), int(p.size())));
        next += std::chrono::microseconds(1024 * 1000000LL / 44100);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));  // 12 s in all
    hub_.kill();  // SIGKILL: no trailer, the last fragment lost

    EXPECT_EQ("", decodeErrors(file));
    Json::Value info = probeStreams(file);
    ASSERT_EQ(2u, info["streams"].size());
    EXPECT_GE(streamEnd(file, "v:0"), 5.0);
    std::vector<int16_t> sound = decodeSound(file, folder.file("sound.raw"));
    // The voice lies where it reached the recording, which a busy machine
    // may put off a little: some whole second of the file carries it.
    double strongest = 0;
    for (size_t t = 0; t + 44100 <= sound.size(); t += 4410)
        strongest = std::max(strongest, toneLevel(sound, t, t + 44100, 1000));
    EXPECT_GT(strongest, 0.05);
}

TEST_F(HubRecordTest, UdpCommandsFromThisMachineRecord)
{
    startRecordingHub();
    auto a = registered(true, "teacher");
    // The answer comes once the recorder has started (or stopped and written
    // its file), which a sanitizer build on a busy machine takes seconds for.
    constexpr int kAnswerMs = 30000;
    auto started = udpAsk(ns_.serverNs(), "198.18.0.1", "start-record", kAnswerMs);
    ASSERT_TRUE(started);
    EXPECT_EQ("recorder-started", started->data);
    EXPECT_EQ(1, nextState(*a));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto stopped = udpAsk(ns_.serverNs(), "198.18.0.1", "stop-record", kAnswerMs);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(0, nextState(*a));
    EXPECT_EQ(2u, probeStreams(hub_.profileString("SET", "lastfile"))["streams"].size());
}

TEST_F(HubRecordTest, ScreenshotsAndTheClassroomLogin)
{
    startRecordingHub();
    ClassroomChannel classroom;
    ASSERT_TRUE(classroom.start(kClassroomChannel));
    auto a = registered(true, "teacher");
    auto b = registered(false, "viewer");

    Json::Value request(Json::objectValue);
    request["tag"] = "shot-1";
    ASSERT_TRUE(b->send(fullName("MsgRequestScreenshot"), request));
    for (TestClient* client : {a.get(), b.get()}) {
        std::optional<ReceivedFrame> frame;
        for (int i = 0; i < 20 && !(frame && frame->className == fullName("MsgResponseScreenshot")); ++i)
            frame = client->next(1000);
        ASSERT_TRUE(frame && frame->className == fullName("MsgResponseScreenshot"));
        EXPECT_EQ("shot-1", frame->message["tag"].asString());
        EXPECT_GT(frame->payloadLength, 1000);
    }

    setenv("DISPLAY", display_, 1);
    XPaintWindow red(0, 0, 4000, 4000, 0xE01010);  // covers the screen
    ASSERT_TRUE(red.ok());
    waitUntil([&] { return red.rootPixel(960, 540) == 0xE01010; }, std::chrono::seconds(30));  // on the screen
    ASSERT_EQ(red.rootPixel(960, 540), 0xE01010);
    ASSERT_TRUE(a->send(fullName("MsgScreenshot"), Json::Value(Json::objectValue)));
    const std::string docDir = hub_.profileString("SET", "DOC_DIR");
    std::filesystem::path shot;
    waitUntil([&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(docDir + "/Snapshot", error))
            if (entry.path().extension() == ".jpg")
                shot = entry.path();
        return !shot.empty();
    }, std::chrono::seconds(30));
    ASSERT_FALSE(shot.empty());
    // Wait until the file is complete, then read the colour it shows.
    QImage picture;
    waitUntil([&] {
        picture = QImage(QString::fromStdString(shot.string()));
        return !picture.isNull();
    }, std::chrono::seconds(30));
    ASSERT_FALSE(picture.isNull());
    const std::vector<uint8_t> jpeg = readWholeFile(shot.string());
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(0xFF, jpeg[0]);
    EXPECT_EQ(0xD8, jpeg[1]);
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(qRed(centre), 200);
    EXPECT_LT(qGreen(centre), 50);
    EXPECT_LT(qBlue(centre), 50);

    Json::Value login(Json::objectValue);
    login["user"] = "t1";
    login["token"] = "secret";
    ASSERT_TRUE(a->send(fullName("MsgPelmoraAutoLogin"), login));
    EXPECT_TRUE(classroom.waitFor("1367,0,0"));
    const std::string conf = (std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Vantrel" / "LumivexServer.conf").string();
    struct stat st {};
    ASSERT_EQ(0, ::stat(conf.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const std::vector<uint8_t> text = readWholeFile(conf);
    EXPECT_NE(std::string(text.begin(), text.end()).find("token"), std::string::npos);
    EXPECT_EQ(0u, hub_.countInLog("secret"));
}

}  // namespace
