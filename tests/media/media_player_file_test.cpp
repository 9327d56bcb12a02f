// The player with files made by ffmpeg, under Qt's offscreen platform and
// SDL's disk sound driver: what opens and how it ends, seeking, pausing,
// the URL whitelist against a local HTTP server, and a file played from a
// scripted phone that answers on its own thread.
#include "media/media_player.h"
#include "media/video_static.h"
#include "platform/logger.h"
#include "platform/window_message.h"
#include "dispatch/http_test_servers.h"
#include "net/netns.h"
#include "fixture_cache.h"
#include "player_fixtures.h"
#include "video_test_support.h"

#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace {

const char* kPlayState = "com.vantrel.tq.msg.MsgMediaPlayState";
const char* kRemoteClass = "com.vantrel.tq.msg.MsgMediaPlayer";

// The clients as the player sees them. A message to one connection goes to
// `phone` when set.
struct Clients : PlayerClients {
    std::mutex lock;
    std::vector<std::pair<std::string, Json::Value>> sent;
    std::function<void(int64_t, const Json::Value&)> phone;

    void sendToAll(const std::string& c, const Json::Value& m) override { record(c, m); }
    void sendToControllingClient(const std::string& c, const Json::Value& m) override { record(c, m); }
    void sendToClient(int64_t to, const std::string& c, const Json::Value& m) override
    {
        record(c, m);
        if (phone && c == kRemoteClass)
            phone(to, m);
    }
    std::string controllingTag() override { return {}; }
    void record(const std::string& c, const Json::Value& m)
    {
        std::lock_guard<std::mutex> locker(lock);
        sent.emplace_back(c, m);
    }
    std::vector<int> states()
    {
        std::lock_guard<std::mutex> locker(lock);
        std::vector<int> out;
        for (const auto& [c, m] : sent)
            if (c == kPlayState)
                out.push_back(m["state"].asInt());
        return out;
    }
    std::vector<Json::Value> named(const std::string& c)
    {
        std::lock_guard<std::mutex> locker(lock);
        std::vector<Json::Value> out;
        for (const auto& [name, m] : sent)
            if (name == c)
                out.push_back(m);
        return out;
    }
};

// A phone holding `bytes`: answers read and seek requests on its own thread,
// as connection `id`, until told to stop answering.
class ScriptedPhone {
public:
    static constexpr int64_t kSession = 4242;
    ScriptedPhone(std::vector<uint8_t> bytes, int64_t id) : bytes_(std::move(bytes)), id_(id)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPhone()
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void attach(MediaPlayer* player) { player_ = player; }
    void request(const Json::Value& m)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            pending_.push_back(m);
            ++requests_;
        }
        wake_.notify_all();
    }
    // From now on requests go unanswered.
    void silence() { silent_.store(true); }
    // Reads from `offset` on go unanswered; when the first of them came.
    void silenceFrom(int64_t offset) { silentFrom_.store(offset); }
    std::optional<std::chrono::steady_clock::time_point> firstUnanswered()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return firstUnanswered_;
    }
    int requests()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return requests_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> locker(lock_);
        for (;;) {
            wake_.wait(locker, [this] { return stop_ || !pending_.empty(); });
            if (stop_)
                return;
            const Json::Value m = pending_.front();
            pending_.pop_front();
            locker.unlock();
            if (!silent_.load())
                answer(m);
            locker.lock();
        }
    }
    void answer(const Json::Value& m)
    {
        const int64_t size = int64_t(bytes_.size());
        if (m["action"].asInt() == 1) {
            if (position_ >= silentFrom_.load()) {
                std::lock_guard<std::mutex> locker(lock_);
                if (!firstUnanswered_)
                    firstUnanswered_ = std::chrono::steady_clock::now();
                return;
            }
            const int64_t n = std::min<int64_t>(m["bytes"].asInt64(), size - position_);
            player_->onRemoteData(bytes_.data() + position_, int(std::max<int64_t>(n, 0)), kSession, id_);
            position_ += std::max<int64_t>(n, 0);
        } else if (m["action"].asInt() == 4) {
            const int whence = m["whence"].asInt() & 0xFFFF; // without the force flag
            const int64_t offset = m["offset"].asInt64();
            position_ = whence == 0 ? offset : whence == 1 ? position_ + offset : size + offset;
            player_->onRemoteSeekResult(position_, kSession, id_);
        }
    }

    const std::vector<uint8_t> bytes_;
    const int64_t id_;
    MediaPlayer* player_ = nullptr;
    int64_t position_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Json::Value> pending_;
    int requests_ = 0;
    bool stop_ = false;
    std::atomic<bool> silent_{false};
    std::atomic<int64_t> silentFrom_{INT64_MAX};
    std::optional<std::chrono::steady_clock::time_point> firstUnanswered_; // guarded by lock_
    std::thread thread_;
};

// A TCP listener on 198.18.0.2 that accepts and never answers.
class StallingServer {
public:
    StallingServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("198.18.0.2");
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~StallingServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class PlayerFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", folder().file("sound.raw").c_str(), 1);
        ensureApplication("offscreen");
        logger() = std::make_unique<Logger>(folder().path() / "log.txt", true);
        setAppLogger(logger().get());
        // Made once for all the processes of this program (fixture_cache.h).
        const auto made = [](const std::string& name, const std::function<bool(const std::string&)>& make) {
            return cachedFixture(name, folder().file(name), make);
        };
        const std::pair<PlayerFixture, const char*> kinds[] = {
            {PlayerFixture::videoAudio, "av.mp4"}, {PlayerFixture::mp3, "tone.mp3"},
            {PlayerFixture::mp3Cover, "cover.mp3"}, {PlayerFixture::videoOnly, "video.mp4"},
            {PlayerFixture::garbage, "garbage.mp4"}};
        for (const auto& [kind, name] : kinds)
            ASSERT_TRUE(made(name, [kind = kind](const std::string& to) { return makePlayerFixture(kind, to); }))
                << name;
        ASSERT_TRUE(made("long.mp4", [](const std::string& to) {
            return makePlayerFixture(PlayerFixture::videoAudio, to, 6.0);
        }));
        ASSERT_TRUE(made("short.mp3", [](const std::string& to) {
            return makePlayerFixture(PlayerFixture::mp3, to, 0.3);
        }));
        // Sound whose format changes halfway (the decoder's frames change with it).
        ASSERT_TRUE(made("surround-mono.aac", [](const std::string& to) {
            return makeJoinedAacTone(to, {{6, 44100}, {1, 44100}}, 1.5);
        }));
        ASSERT_TRUE(made("44k-48k.aac", [](const std::string& to) {
            return makeJoinedAacTone(to, {{2, 44100}, {2, 48000}}, 1.5);
        }));
    }
    static void TearDownTestSuite()
    {
        setAppLogger(nullptr);
        logger().reset();
    }
    static TempFolder& folder() { static TempFolder f; return f; }
    static std::unique_ptr<Logger>& logger() { static std::unique_ptr<Logger> l; return l; }
    static std::string log()
    {
        const std::vector<uint8_t> bytes = readWholeFile(folder().file("log.txt"));
        return std::string(bytes.begin(), bytes.end());
    }

    void SetUp() override { make(); }
    void make(MediaPlayerOptions options = {})
    {
        player_.reset();
        options.closeSleepMs = 20;
        MediaPlayerLinks links;
        links.clients = &clients_;
        links.primaryScreen = [] { return QRect(0, 0, 640, 480); };
        player_ = std::make_unique<MediaPlayer>(links, options);
    }
    // Runs the event loop until the player has closed itself.
    bool waitForClose(int ms) { return QTest::qWaitFor([this] { return !player_->isOpen(); }, ms); }

    Clients clients_;
    std::mutex lock_; // guards stamps_, which the picture hook fills
    std::vector<int64_t> stamps_;
    std::unique_ptr<MediaPlayer> player_; // last: gone before what its threads reach
};

} // namespace

TEST_F(PlayerFileTest, OutcomeOfEachKindOfFile)
{
    // counted: an ADTS file, whose length is counted from its frames (3 s),
    // not the demuxer's guess from the first frames' bit rate.
    struct Row { const char* name; bool opens; bool shown; bool counted = false; };
    const Row rows[] = {
        {"av.mp4", true, true},
        {"tone.mp3", true, false},
        {"cover.mp3", true, false}, // a cover picture does not show the window
        {"video.mp4", true, true},
        {"surround-mono.aac", true, false, true}, // 5.1, then mono
        {"44k-48k.aac", true, false, true},       // 44.1 kHz, then 48 kHz
        {"garbage.mp4", false, false},
        {"missing.mp4", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = folder().file(r.name);
        const uint64_t picturesBefore = player_->filePictures();
        clients_.sent.clear();
        ASSERT_EQ(player_->openPath(path, MediaSource::ownFile), r.opens);
        EXPECT_EQ(player_->isVisible(), r.shown);
        if (!r.opens) {
            EXPECT_FALSE(player_->isOpen());
            EXPECT_NE(log().find("open failed: " + path), std::string::npos);
            continue;
        }
        const ProbedMedia probed = probeMedia(path);
        if (r.counted)
            EXPECT_NEAR(double(player_->getDuration()), 3e6, 1e5); // within a few frames of priming
        else
            EXPECT_EQ(player_->getDuration(), probed.durationUs);
        std::vector<int64_t> positions;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            positions.push_back(player_->getPosition());
            return !player_->isOpen();
        }, 8000));
        EXPECT_GT(*std::max_element(positions.begin(), positions.end()), probed.durationUs / 2);
        EXPECT_EQ(player_->getPosition(), 0);
        EXPECT_EQ(clients_.states(), std::vector<int>{0});
        if (std::string(r.name) == "video.mp4") { // every picture, the decoder's last ones too
            EXPECT_EQ(int64_t(player_->filePictures() - picturesBefore), probed.videoFrames);
        }
    }
}

TEST_F(PlayerFileTest, SeekShowsTheKeyFrameAtOrBeforeTheTarget)
{
    std::mutex& lock = lock_;
    std::vector<int64_t>& stamps = stamps_;
    player_->setPictureHook([this](int64_t stamp, int64_t) {
        std::lock_guard<std::mutex> locker(lock_);
        stamps_.push_back(stamp);
    });
    const std::string path = folder().file("long.mp4");
    ASSERT_TRUE(player_->openPath(path, MediaSource::ownFile));
    const int64_t duration = player_->getDuration();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->getPosition() > 300000; }, 30000));
    player_->seek(duration);    // ignored
    player_->seek(-1);          // ignored
    player_->seek(2'500'000);
    size_t before = 0;
    {
        std::lock_guard<std::mutex> locker(lock);
        before = stamps.size();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->getPosition() >= 2'000'000; }, 30000));
    // The first picture far from the previous ones is the key frame at 2 s;
    // a loaded machine shows it some time after the clock got there.
    const auto farPicture = [&] {
        return std::find_if(stamps.begin() + static_cast<std::ptrdiff_t>(before), stamps.end(),
                            [](int64_t s) { return s >= 1'900'000; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::lock_guard<std::mutex> locker(lock);
        return farPicture() != stamps.end();
    }, 30000));
    std::lock_guard<std::mutex> locker(lock);
    auto jump = farPicture();
    ASSERT_NE(jump, stamps.end());
    EXPECT_EQ(*jump, 2'000'000);
    EXPECT_GE(player_->getPosition(), 2'000'000);
}

TEST_F(PlayerFileTest, PauseHoldsThePositionAndResumeMovesItOn)
{
    ASSERT_TRUE(player_->openPath(folder().file("long.mp4"), MediaSource::ownFile));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->getPosition() > 200000; }, 3000));
    player_->setPaused(true);
    // Paused once two looks 10 ms apart read the same position.
    int64_t held = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const int64_t now = player_->getPosition();
        const bool still = now == held;
        held = now;
        return still;
    }, 5000));
    // A quiet window: nothing is to happen in it.
    QTest::qWait(600);
    EXPECT_EQ(player_->getPosition(), held);
    player_->setPaused(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player_->getPosition() > held + 200000; }, 2000));
}

TEST_F(PlayerFileTest, AnEndedFilesCloseRequestLeavesTheNextOpenAlone)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(player_->openPath(folder().file("short.mp3"), MediaSource::ownFile));
        // The short file ends and its waiter asks for a close while no event is handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(player_->openPath(folder().file("long.mp4"), MediaSource::ownFile));
        QTest::qWait(150);  // a quiet window: the stale close request is handled in it, or not at all
        ASSERT_TRUE(player_->isOpen()) << "round " << i;
    }
}

// The player's side lives in a network namespace at 198.18.0.1, the LAN's
// servers in another at 198.18.0.2.
// Serves `path` with byte ranges ("Range: bytes=N-" answered with 206).
ScriptedHttpServer::Answer rangedFile(const std::string& path)
{
    return [path](int fd, const std::string& request, const std::atomic<bool>& stop) {
        const std::vector<uint8_t> bytes = readWholeFile(path);
        size_t from = 0;
        const size_t range = request.find("Range: bytes=");
        if (range != std::string::npos)
            from = std::min<size_t>(std::stoull(request.substr(range + 13)), bytes.size());
        const std::string body(bytes.begin() + static_cast<long>(from), bytes.end());
        std::string head = range == std::string::npos ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
        if (range != std::string::npos)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/"
                    + std::to_string(bytes.size()) + "\r\n";
        head += "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        ScriptedHttpServer::sendAll(fd, head + body, stop);
    };
}

class PlayerNetworkTest : public PlayerFileTest {
protected:
    void SetUp() override
    {
        std::string why;
        if (!ns_.create(why) || !ns_.addPair(0))
            GTEST_SKIP() << why;
        hub_ = std::make_unique<NetNamespaces::Enter>(ns_.serverNs());
        PlayerFileTest::SetUp();
    }
    void TearDown() override
    {
        player_.reset();
        hub_.reset();
    }
    template <typename Make>
    auto onLan(Make make)
    {
        NetNamespaces::Enter lan(ns_.clientNs());
        return make();
    }
    NetNamespaces ns_;
    std::unique_ptr<NetNamespaces::Enter> hub_;
};

TEST_F(PlayerNetworkTest, ClientUrlsUseNetworkProtocolsOnly)
{
    std::ofstream(folder().file("local.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:"
                                               << folder().file("av.mp4") << "\n#EXT-X-ENDLIST\n";
    auto http = onLan([&] { return std::make_unique<PythonHttpServer>(folder().path(), "198.18.0.2"); });
    ASSERT_NE(http->port(), 0);
    const std::string port = std::to_string(http->port());
    const std::string base = "http://198.18.0.2:" + port + "/";
    std::ofstream(folder().file("lan.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
                                             << base << "av.mp4\n#EXT-X-ENDLIST\n";
    MediaPlayerOptions quick;
    quick.openTimeoutMs = 3000;
    make(quick);

    const std::string file = folder().file("av.mp4");
    const std::pair<std::string, bool> rows[] = {
        {base + "av.mp4", true},
        {base + "tone.mp3", true},
        {"http://user:secret@198.18.0.2:" + port + "/av.mp4?token=abc", true},
        {base + "lan.m3u8", true},  // a playlist whose segment is on the LAN
        {"file:" + file, false},
        {file, false},
        {"concat:" + file + "|" + file, false},
        {"subfile:,start,0,end,0,:" + file, false},
        {"data:video/mp4;base64,AAAA", false},
        {base + "local.m3u8", false}, // a playlist over http naming a local file
    };
    for (const auto& [url, plays] : rows) {
        EXPECT_EQ(player_->openPath(url, MediaSource::clientUrl), plays) << url;
        player_->close();
    }
    EXPECT_EQ(log().find("secret"), std::string::npos);
    EXPECT_EQ(log().find("token"), std::string::npos);
}

// Nothing on the player's own machine is reached, directly, by name, through
// a LAN host's redirect or from a LAN playlist; the LAN's files seek and play.
TEST_F(PlayerNetworkTest, NothingOnThisMachineIsReached)
{
    std::atomic<int> served{0};
    ScriptedHttpServer local("::", [&](int fd, const std::string&, const std::atomic<bool>& stop) {
        ++served;
        ScriptedHttpServer::sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n", stop);
    });
    ASSERT_NE(local.port(), 0);
    const std::string port = std::to_string(local.port());
    auto redirect = onLan([&] {
        return std::make_unique<ScriptedHttpServer>("198.18.0.2", [port](int fd, const std::string&, const std::atomic<bool>& stop) {
            ScriptedHttpServer::sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port
                                                + "/av.mp4\r\nContent-Length: 0\r\n\r\n", stop);
        });
    });
    std::ofstream(folder().file("back.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:"
                                              << port << "/av.mp4\n#EXT-X-ENDLIST\n";
    auto http = onLan([&] { return std::make_unique<PythonHttpServer>(folder().path(), "198.18.0.2"); });
    ASSERT_NE(http->port(), 0);
    MediaPlayerOptions quick;
    quick.openTimeoutMs = 3000;
    make(quick);
    const std::string rows[] = {
        "http://127.0.0.1:" + port + "/av.mp4",
        "http://localhost:" + port + "/av.mp4",
        "http://[::1]:" + port + "/av.mp4",
        "http://0x7f000001:" + port + "/av.mp4",
        "http://198.18.0.1:" + port + "/av.mp4",
        "HTTP://0.0.0.0:" + port + "/av.mp4",
        "http://198.18.0.2:" + std::to_string(redirect->port()) + "/av.mp4",
        "http://198.18.0.2:" + std::to_string(http->port()) + "/back.m3u8",
    };
    for (const std::string& url : rows) {
        EXPECT_FALSE(player_->openPath(url, MediaSource::clientUrl)) << url;
        player_->close();
    }
    EXPECT_EQ(local.connections(), 0);
    EXPECT_GE(redirect->connections(), 1);
    EXPECT_NE(log().find("outbound connection refused: a loopback address (127.0.0.1 port " + port + ")"),
              std::string::npos);
    EXPECT_NE(log().find("outbound connection refused: a loopback address (::1 port " + port + ")"),
              std::string::npos);
    EXPECT_NE(log().find("outbound connection refused: an address of this machine (198.18.0.1 port " + port + ")"),
              std::string::npos);

    // A LAN file plays, and a seek asks the server for the rest.
    auto ranged = onLan([&] { return std::make_unique<ScriptedHttpServer>("198.18.0.2", rangedFile(folder().file("long.mp4"))); });
    ASSERT_TRUE(player_->openPath("http://198.18.0.2:" + std::to_string(ranged->port()) + "/long.mp4",
                                  MediaSource::clientUrl));
    player_->seek(player_->getDuration() / 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player_->getPosition() > player_->getDuration() / 2; }, 30000));
    EXPECT_GE(ranged->connections(), 2);
    player_->close();
}

// An MP4 whose index follows its media data, from a server that ignores
// byte ranges: the demuxer finds the index but cannot go back for the
// samples. The player ends and its log says why, not only that it closed.
TEST_F(PlayerNetworkTest, AFileThatCannotBeReadBackEndsWithItsReasonLogged)
{
    const std::string path = folder().file("long.mp4");
    auto whole = onLan([&] {
        return std::make_unique<ScriptedHttpServer>("198.18.0.2", [path](int fd, const std::string&,
                                                                          const std::atomic<bool>& stop) {
            const std::vector<uint8_t> bytes = readWholeFile(path);
            ScriptedHttpServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                                                "\r\nConnection: close\r\n\r\n" +
                                                std::string(bytes.begin(), bytes.end()),
                                        stop);
        });
    });
    const size_t before = log().size();
    if (player_->openPath("http://198.18.0.2:" + std::to_string(whole->port()) + "/long.mp4", MediaSource::clientUrl))
        EXPECT_TRUE(waitForClose(10000));
    const std::string added = log().substr(before);
    EXPECT_TRUE(added.find("the input ended with an error: ") != std::string::npos ||
                added.find("avformat_open_input failed: ") != std::string::npos)
        << added;
    EXPECT_EQ(player_->filePictures(), 0u) << "nothing of the file could be read";
}

TEST_F(PlayerNetworkTest, AStallingServerFailsTheOpenInTime)
{
    auto stalling = onLan([] { return std::make_unique<StallingServer>(); });
    MediaPlayerOptions quick;
    quick.openTimeoutMs = 500;
    make(quick);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(player_->openPath("http://198.18.0.2:" + std::to_string(stalling->port()) + "/a.mp4",
                                   MediaSource::clientUrl));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const auto closing = std::chrono::steady_clock::now();
    player_->close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(500));
}

TEST_F(PlayerFileTest, APhoneHeldFilePlaysThroughItsRequests)
{
    const std::string path = folder().file("av.mp4");
    const std::vector<uint8_t> bytes = readWholeFile(path);
    ScriptedPhone phone(bytes, 9);
    phone.attach(player_.get());
    clients_.phone = [&](int64_t to, const Json::Value& m) {
        EXPECT_EQ(to, 9);
        phone.request(m);
    };
    ASSERT_TRUE(player_->openRemote(u"av.mp4", int64_t(bytes.size()), ScriptedPhone::kSession, 9));
    EXPECT_TRUE(player_->isVisible());
    EXPECT_EQ(player_->getDuration(), probeMedia(path).durationUs);
    EXPECT_TRUE(waitForClose(10000));
    // The pictures came through the phone's answers: shown, or skipped as
    // late behind the sound where the machine could not keep up.
    EXPECT_GT(player_->filePictures() + player_->skippedPictures(), 30u);
    for (const Json::Value& m : clients_.named(kRemoteClass))
        EXPECT_FALSE(m["action"].asInt() == 4 && (m["whence"].asInt() & 0x10000)) << "asked the phone for the size";
}

TEST_F(PlayerFileTest, APhoneHeldFileWhoseSoundChangesFormatPlaysToTheEnd)
{
    for (const char* name : {"surround-mono.aac", "44k-48k.aac"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readWholeFile(folder().file(name));
        ScriptedPhone phone(bytes, 9);
        make();
        phone.attach(player_.get());
        clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
        const std::u16string fileName(name, name + std::strlen(name));
        ASSERT_TRUE(player_->openRemote(fileName, int64_t(bytes.size()), ScriptedPhone::kSession, 9));
        int64_t furthest = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            furthest = std::max(furthest, player_->getPosition());
            return !player_->isOpen();
        }, 12000));
        EXPECT_GT(furthest, 2'250'000) << "of 3 s"; // the demuxer's duration is a guess from the bit rate
        clients_.phone = nullptr;
        player_.reset(); // before the phone it reads from
    }
}

TEST_F(PlayerFileTest, APhoneHeldMp3WithACoverShowsIt)
{
    const std::vector<uint8_t> bytes = readWholeFile(folder().file("cover.mp3"));
    ScriptedPhone phone(bytes, 9);
    phone.attach(player_.get());
    clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
    ASSERT_TRUE(player_->openRemote(u"cover.mp3", int64_t(bytes.size()), ScriptedPhone::kSession, 9));
    EXPECT_TRUE(player_->isVisible()); // a local one stays hidden (see the outcome table)
    EXPECT_TRUE(QTest::qWaitFor([&] { return player_->filePictures() > 0; }, 3000));
}

TEST_F(PlayerFileTest, ThePhoneLeavingMidReadClosesThePlayer)
{
    const std::vector<uint8_t> bytes = readWholeFile(folder().file("long.mp4"));
    ScriptedPhone phone(bytes, 9);
    phone.attach(player_.get());
    clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
    const size_t logBefore = log().size();
    ASSERT_TRUE(player_->openRemote(u"long.mp4", int64_t(bytes.size()), ScriptedPhone::kSession, 9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->filePictures() > 5; }, 3000));
    phone.silence();
    const int asked = phone.requests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.requests() > asked; }, 6000)); // a read now waits
    const auto start = std::chrono::steady_clock::now();
    player_->clientRemoved(8); // another connection: nothing
    player_->clientRemoved(9);
    EXPECT_TRUE(waitForClose(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(log().find("timeout", logBefore), std::string::npos);
}

TEST_F(PlayerFileTest, CloseDuringAPhoneReadReturnsAtOnce)
{
    const std::vector<uint8_t> bytes = readWholeFile(folder().file("long.mp4"));
    ScriptedPhone phone(bytes, 9);
    phone.attach(player_.get());
    clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
    ASSERT_TRUE(player_->openRemote(u"long.mp4", int64_t(bytes.size()), ScriptedPhone::kSession, 9));
    phone.silence();
    const int asked = phone.requests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.requests() > asked; }, 6000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(player_->close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(PlayerFileTest, WithoutASoundDeviceOnlyTheLocalFilePlays)
{
    setenv("SDL_AUDIODRIVER", "bogus", 1);
    const std::vector<uint8_t> bytes = readWholeFile(folder().file("av.mp4"));
    ScriptedPhone phone(bytes, 9);
    phone.attach(player_.get());
    clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
    const bool remote = player_->openRemote(u"av.mp4", int64_t(bytes.size()), ScriptedPhone::kSession, 9);
    const std::vector<int> statesAfterRemote = clients_.states();
    const bool local = player_->openPath(folder().file("av.mp4"), MediaSource::ownFile);
    const bool moving = local && QTest::qWaitFor([&] { return player_->getPosition() > 300000; }, 3000);
    player_->close();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    EXPECT_FALSE(remote);
    EXPECT_TRUE(statesAfterRemote.empty());
    EXPECT_TRUE(local);
    EXPECT_TRUE(moving) << "the device-less clock keeps the position moving";
}

namespace {

// Ten seconds of each kind a phone may hold.
bool makeTenSeconds(const std::string& name, const std::string& to)
{
    constexpr double kSeconds = 10.0;
    if (name == "ten.mp3")
        return makePlayerFixture(PlayerFixture::mp3, to, kSeconds);
    if (name == "ten.aac")
        return makeJoinedAacTone(to, {{2, 44100}}, kSeconds);
    if (name == "ten.mp4")
        return makePlayerFixture(PlayerFixture::videoAudio, to, kSeconds);
    return makePlayerFixture(PlayerFixture::videoAudioTs, to, kSeconds);
}

class PhoneHeldFileEnd : public PlayerFileTest, public ::testing::WithParamInterface<const char*> {};

} // namespace

// The phone answers the reads past the end with empty payloads: the file
// closes soon after its sound has played out, whatever its kind. Judged on
// the player's own clock, which follows the sound actually played: on a
// loaded machine (or under a sanitizer) the ten seconds may take longer to
// play, but the close still follows the end, and no read waits for its
// time-out. The time-out is a minute here, so that a loaded machine's close
// (which takes a few seconds under the race checker) stays far from it.
TEST_P(PhoneHeldFileEnd, ClosesSoonAfterItsEnd)
{
    constexpr int kReadTimeoutMs = 60000;
    MediaPlayerOptions options;
    options.remote.timeout = kReadTimeoutMs;
    make(options);
    const std::string name = GetParam();
    ASSERT_TRUE(cachedFixture(name, folder().file(name), [&](const std::string& to) { return makeTenSeconds(name, to); }));
    const std::vector<uint8_t> bytes = readWholeFile(folder().file(name));
    ScriptedPhone phone(bytes, 9);
    phone.attach(player_.get());
    clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
    const size_t logBefore = log().size();
    ASSERT_TRUE(player_->openRemote(std::u16string(name.begin(), name.end()), int64_t(bytes.size()),
                                    ScriptedPhone::kSession, 9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->getPosition() > 0; }, 30000));
    // The furthest position, and when the clock last moved on.
    int64_t furthest = 0;
    auto lastMoved = std::chrono::steady_clock::now();
    const auto closed = [&] {
        if (const int64_t at = player_->getPosition(); at > furthest) {
            furthest = at;
            lastMoved = std::chrono::steady_clock::now();
        }
        const std::vector<int> states = clients_.states();
        return std::find(states.begin(), states.end(), 0) != states.end() && !player_->isVisible();
    };
    ASSERT_TRUE(QTest::qWaitFor(closed, 60000 + kReadTimeoutMs)) << "still open at " << furthest << " us";
    const auto afterTheEnd = std::chrono::steady_clock::now() - lastMoved;
    EXPECT_GT(furthest, 9'500'000) << "played to its end (of 10 s)";
    // Well under the phone's read time-out, which a read past the end must
    // not wait for.
    EXPECT_LT(afterTheEnd, std::chrono::milliseconds(kReadTimeoutMs / 4)) << "closed long after the sound ended";
    EXPECT_EQ(log().find("timeout", logBefore), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachKind, PhoneHeldFileEnd, ::testing::Values("ten.mp3", "ten.aac", "ten.mp4", "ten.ts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             return n.substr(n.find('.') + 1);
                         });

// A phone that stops answering: the read waits the time-out and reads as
// the end of the file, and the player closes after playing what it has.
TEST_F(PlayerFileTest, APhoneThatStopsAnsweringEndsTheFileAtTheTimeOut)
{
    constexpr int kTimeoutMs = 800;
    MediaPlayerOptions options;
    options.remote.timeout = kTimeoutMs;
    make(options);
    ASSERT_TRUE(cachedFixture("ten.mp3", folder().file("ten.mp3"),
                              [](const std::string& to) { return makeTenSeconds("ten.mp3", to); }));
    const std::vector<uint8_t> bytes = readWholeFile(folder().file("ten.mp3"));
    ScriptedPhone phone(bytes, 9);
    phone.silenceFrom(int64_t(bytes.size()) / 2); // more than one read in
    phone.attach(player_.get());
    clients_.phone = [&](int64_t, const Json::Value& m) { phone.request(m); };
    const size_t logBefore = log().size();
    ASSERT_TRUE(player_->openRemote(u"ten.mp3", int64_t(bytes.size()), ScriptedPhone::kSession, 9));
    ASSERT_TRUE(waitForClose(15000));
    const auto closedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone.firstUnanswered().has_value());
    EXPECT_GE(closedAt - *phone.firstUnanswered(), std::chrono::milliseconds(kTimeoutMs));
    EXPECT_NE(log().find("timeout", logBefore), std::string::npos);
}
