// Files through the running program: a URL of a client ("MsgOpenURL" type
// 2) served over HTTP inside the program's namespace, protocols the client
// may not use, and a file played from a scripted phone that answers the
// program's read and seek requests from a real file, then leaves mid-read.
// Sound goes to SDL's disk driver; the program runs on Qt's offscreen platform.
#include "hub_process_fixture.h"
#include "player_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

class HubPlayerTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        HubProcessTest::SetUp();
        if (IsSkipped())
            return;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", folder_.file("sound.raw").c_str(), 1);
        ASSERT_TRUE(makePlayerFixture(PlayerFixture::videoAudio, folder_.file("av.mp4")));
        movie_ = readWholeFile(folder_.file("av.mp4"));
        startHub();
    }

    // Reads frames until "MsgMediaPlayState" {"state": until} or the time-out,
    // answering the phone-file requests from `phone` while it is set; the
    // states seen, in order.
    std::vector<int> play(TestClient& client, int until, int timeoutMs, const std::vector<uint8_t>* phone)
    {
        std::vector<int> states;
        int64_t position = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            auto frame = client.next(200);
            if (!frame)
                continue;
            const Json::Value& m = frame->message;
            if (frame->className == fullName("MsgMediaPlayState")) {
                states.push_back(m["state"].asInt());
                if (states.back() == until)
                    return states;
            } else if (frame->className == fullName("MsgMediaPlayInfo") && m.isMember("duration")) {
                duration_ = m["duration"].asInt64();
            } else if (frame->className == fullName("MsgMediaPlayer") && phone) {
                ++requests_;
                const int64_t size = int64_t(phone->size());
                Json::Value answer(Json::objectValue);
                answer["session"] = static_cast<Json::Int64>(kSession);
                if (m["action"].asInt() == 1) {
                    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(m["bytes"].asInt64(), size - position));
                    answer["action"] = 2;
                    client.send(fullName("MsgMediaPlayer"), answer, phone->data() + position, int(n));
                    position += n;
                } else if (m["action"].asInt() == 4) {
                    const int whence = m["whence"].asInt();
                    sizeAsked_ = sizeAsked_ || (whence & 0x10000) != 0;
                    const int64_t offset = m["offset"].asInt64();
                    position = (whence & 3) == 0 ? offset : (whence & 3) == 1 ? position + offset : size + offset;
                    answer["action"] = 5;
                    answer["offset"] = static_cast<Json::Int64>(position);
                    client.send(fullName("MsgMediaPlayer"), answer);
                }
            }
        }
        return states;
    }
    bool openUrl(TestClient& client, const std::string& url)
    {
        Json::Value m(Json::objectValue);
        m["resType"] = 2;
        m["url"] = url;
        return client.send(fullName("MsgOpenURL"), m);
    }
    void openPhoneFile(TestClient& client)
    {
        Json::Value m(Json::objectValue);
        m["action"] = 0;
        m["fileName"] = "av.mp4";
        m["fileSize"] = static_cast<Json::Int64>(movie_.size());
        m["session"] = static_cast<Json::Int64>(kSession);
        ASSERT_TRUE(client.send(fullName("MsgMediaPlayer"), m));
    }

    static constexpr int64_t kSession = 31;
    TempFolder folder_;
    std::vector<uint8_t> movie_;
    int64_t duration_ = -1;
    int requests_ = 0;
    bool sizeAsked_ = false;
};

} // namespace

TEST_F(HubPlayerTest, ClientUrlsPlayOverHttpOnly)
{
    // The LAN's HTTP server runs in the clients' namespace; another on every
    // address of the program's own machine must never be asked.
    auto serve = [&](int ns, const char* address) {
        NetNamespaces::Enter inside(ns);
        SpawnRequest request;
        request.program = "/usr/bin/python3";  // the system one, which the set-up installs
        request.arguments = {"-m", "http.server", "--bind", address, "--directory", folder_.path().string(), "8080"};
        return spawnProcess(request);
    };
    std::unique_ptr<ProcessHandle> server = serve(ns_.clientNs(), "198.18.0.2");
    std::unique_ptr<ProcessHandle> own = serve(ns_.serverNs(), "0.0.0.0");
    ASSERT_TRUE(server);
    ASSERT_TRUE(own);
    auto client = registered(true, "PHONE");
    const std::string http = "http://user:pw1234@198.18.0.2:8080/av.mp4";
    std::vector<int> states;
    const auto serving = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (states != std::vector<int>{1} && std::chrono::steady_clock::now() < serving) { // until the server serves
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(openUrl(*client, http));
        states = play(*client, 1, 3000, nullptr);
        if (states.empty() || states.back() != 1)
            states.clear();
        else
            states = {1};
    }
    ASSERT_EQ(states, std::vector<int>{1}) << hub_.log();
    EXPECT_EQ(play(*client, 0, 10000, nullptr), std::vector<int>{0}); // plays to its end
    EXPECT_EQ(duration_, probeMedia(folder_.file("av.mp4")).durationUs); // sent right after state 1

    for (const std::string& refused : {"file:" + folder_.file("av.mp4"), folder_.file("av.mp4"),
                                       "concat:" + folder_.file("av.mp4"), std::string("http://127.0.0.1:8080/av.mp4"),
                                       std::string("http://localhost:8080/av.mp4"), std::string("http://[::1]:8080/av.mp4"),
                                       std::string("http://0x7f000001:8080/av.mp4"),
                                       std::string("http://198.18.0.1:8080/av.mp4")}) {
        ASSERT_TRUE(openUrl(*client, refused));
        EXPECT_EQ(play(*client, -1, 5000, nullptr), std::vector<int>{-1}) << refused;
    }
    EXPECT_TRUE(hub_.waitForLog("outbound connection refused: a loopback address (127.0.0.1 port 8080)"));
    EXPECT_TRUE(hub_.waitForLog("outbound connection refused: an address of this machine (198.18.0.1 port 8080)"));
    EXPECT_EQ(hub_.countInLog("pw1234"), 0u);
    for (auto* process : {server.get(), own.get()}) {
        process->signal(SIGTERM);
        process->waitFor(kInfiniteWait);
    }
}

TEST_F(HubPlayerTest, APhoneFilePlaysThroughAndItsOpenerAloneIsAsked)
{
    auto phone = registered(true, "PHONE");
    auto other = registered(false, "OTHER");
    openPhoneFile(*phone);
    const std::vector<int> states = play(*phone, 0, 30000, &movie_);
    EXPECT_EQ(states, (std::vector<int>{1, 0})) << hub_.log();
    EXPECT_EQ(duration_, probeMedia(folder_.file("av.mp4")).durationUs);
    EXPECT_GT(requests_, 0);
    EXPECT_FALSE(sizeAsked_);
    // The other client heard the states but no request.
    bool otherAsked = false;
    while (auto frame = other->next(300))
        otherAsked = otherAsked || frame->className == fullName("MsgMediaPlayer");
    EXPECT_FALSE(otherAsked);
}

TEST_F(HubPlayerTest, ThePhoneLeavingMidReadClosesThePlayer)
{
    auto viewer = registered(false, "VIEWER");
    auto phone = registered(false, "PHONE");
    openPhoneFile(*phone);
    // Answer for a while, then stop answering (a read now waits) and leave.
    ASSERT_EQ(play(*phone, 1, 5000, &movie_), std::vector<int>{1}) << hub_.log();
    play(*phone, 99, 500, &movie_);
    play(*phone, 99, 500, nullptr);
    phone.reset();
    EXPECT_TRUE(hub_.waitForLog("player cleared", 3000)) << hub_.log();
    EXPECT_EQ(hub_.countInLog("timeout"), 0u);
}
