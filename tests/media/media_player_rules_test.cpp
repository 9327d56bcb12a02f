// The player's pure rules (pacing, the screen delay's estimate, frame rate,
// read-ahead cap, names in the log) and the phone-file link against a
// scripted phone on another thread.
#include "media/media_player_remote.h"
#include "media/media_player_rules.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

using namespace player_rules;

TEST(PlayerRules, PaceSleepFollowsTheAudioReference)
{
    const int64_t interval = 40000, delay = 30000;
    struct Row { int64_t diff; int64_t sleep; };
    const Row rows[] = {
        {300001, interval + 2 * delay}, // far ahead: the outer row stays
        {300000, 2 * interval},         // inside: until the reference reaches the stamp, at most two intervals
        {150001, 2 * interval},
        {60000, 60000},
        {25000, 25000},
        {0, 0},
        {-1, 0},                        // late: no sleep, the picture is still shown
        {-300000, 0},
        {-300001, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(paceSleepUs(r.diff, delay, interval), r.sleep) << r.diff;
}

TEST(PlayerRules, ScreenDelayIsTheMedianOfTheRecentPictures)
{
    struct Row {
        std::vector<int64_t> samples;
        int64_t estimate;
    };
    const Row rows[] = {
        {{}, 0},                                            // nothing measured: aimed at the hand-over
        {{30000}, 30000},
        {{30000, 31000, 250000, 32000, 29000}, 31000},      // one slow paint does not move it
        {{-5000}, 0},                                       // taken as 0 to 200 ms
        {{900000, 900000, 900000}, ScreenDelayEstimate::kMaxUs},
        // The last nine count: after ten of 60 ms the earlier 20 ms are gone.
        {{20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 60000, 60000, 60000, 60000, 60000,
          60000, 60000, 60000, 60000, 60000},
         60000},
        // Half of the window at a new value: the median follows once it is the common case.
        {{20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 50000, 50000, 50000, 50000}, 20000},
        {{20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 50000, 50000, 50000, 50000, 50000}, 50000},
    };
    for (const Row& r : rows) {
        ScreenDelayEstimate estimate;
        for (int64_t sample : r.samples)
            estimate.add(sample);
        EXPECT_EQ(estimate.us(), r.estimate) << r.samples.size() << " samples";
    }
}

TEST(PlayerRules, FrameRateAndInterval)
{
    EXPECT_DOUBLE_EQ(frameRate(25, 1, 0, 1, 1, 0), 25.0);
    EXPECT_DOUBLE_EQ(frameRate(0, 1, 100, 1, 1000, 4000), 25.0); // 100 frames over 4 s
    // The fallback only with positive terms: an unknown duration or count gives 0.
    EXPECT_EQ(frameRate(0, 1, 0, 1, 1000, 4000), 0.0);
    EXPECT_EQ(frameRate(0, 1, 100, 1, 1000, AV_NOPTS_VALUE), 0.0);
    EXPECT_EQ(frameRate(0, 1, 100, 0, 1000, 4000), 0.0);
    EXPECT_EQ(pictureIntervalUs(25.0), 40000);
    EXPECT_EQ(pictureIntervalUs(0.0), 100000);
    EXPECT_EQ(pictureIntervalUs(1.0), 100000);
}

TEST(PlayerRules, ReadAheadCapAndMp3Names)
{
    EXPECT_EQ(readAheadByteCap(true, true, 128000), 256000);
    EXPECT_EQ(readAheadByteCap(true, true, 0), 64ll << 20); // unknown bit rate keeps the cap
    EXPECT_EQ(readAheadByteCap(true, false, 128000), 64ll << 20);
    EXPECT_EQ(readAheadByteCap(false, true, 128000), 64ll << 20);
    EXPECT_TRUE(isMp3Name("/a/b.song.Mp3"));
    EXPECT_FALSE(isMp3Name("/a/mp3"));
    EXPECT_FALSE(isMp3Name("/a/b.mp3.mp4"));
}

TEST(PlayerRules, LoggedUrlsLoseCredentialsAndQuery)
{
    const std::pair<const char*, const char*> rows[] = {
        {"https://user:secret@host:8443/v/a.mp4?token=abc#t=1", "https://host:8443/v/a.mp4"},
        {"http://host/a.mp4", "http://host/a.mp4"},
        {"http://u@host?x=1", "http://host"},
        {"/home/me/file.mp4", "/home/me/file.mp4"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(redactForLog(in), out);
}

namespace {

// The far end of the link: records every request; answers on its own
// thread when told how.
class LinkFixture : public ::testing::Test {
protected:
    static constexpr int64_t kSession = 77, kOpener = 5, kOther = 6;

    void SetUp() override { begin(6000); }
    void TearDown() override
    {
        link_->end();
        if (answerer_.joinable())
            answerer_.join();
    }
    void begin(int64_t timeoutMs)
    {
        RemoteLinkOptions options;
        options.timeout = timeoutMs;
        link_ = std::make_unique<RemoteFileLink>(options);
        link_->begin(kSession, 123456, kOpener, [this](int64_t to, const Json::Value& m) {
            {
                std::lock_guard<std::mutex> locker(lock_);
                requests_.push_back({to, m});
            }
            requested_.notify_all();
        });
    }
    // Runs `answer` on another thread once the next request has gone out
    // (none within 30 s: no answer, and the read's own time-out tells).
    void answerNextRequest(std::function<void()> answer)
    {
        const size_t before = requestCount();
        answerer_ = std::thread([this, before, answer] {
            std::unique_lock<std::mutex> locker(lock_);
            if (!requested_.wait_for(locker, std::chrono::seconds(30), [&] { return requests_.size() != before; }))
                return;
            locker.unlock();
            answer();
        });
    }
    size_t requestCount()
    {
        std::lock_guard<std::mutex> locker(lock_);
        return requests_.size();
    }

    std::unique_ptr<RemoteFileLink> link_;
    std::mutex lock_;
    std::condition_variable requested_;  // a request was added
    std::vector<std::pair<int64_t, Json::Value>> requests_;  // added under lock_
    std::thread answerer_;
};

int64_t msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST_F(LinkFixture, ReadAsksTheOpenerAndCutsALongAnswer)
{
    std::vector<uint8_t> answer(70000, 0xAB);
    answerNextRequest([&] { link_->onRemoteData(answer.data(), int(answer.size()), kSession, kOpener); });
    std::vector<uint8_t> buffer(65536 + 16, 0);
    EXPECT_EQ(link_->remoteRead(buffer.data(), 65536), 65536);
    EXPECT_EQ(buffer[65535], 0xAB);
    EXPECT_EQ(buffer[65536], 0); // nothing beyond the request
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].first, kOpener);
    EXPECT_EQ(requests_[0].second["action"].asInt(), 1);
    EXPECT_EQ(requests_[0].second["bytes"].asInt(), 65536);
    EXPECT_EQ(requests_[0].second["session"].asInt64(), kSession);
}

TEST_F(LinkFixture, AnswersFromElsewhereAreIgnoredAndTheReadTimesOutAsEndOfFile)
{
    begin(150);
    const uint8_t byte = 1;
    struct Row { const char* what; int length; int64_t session; int64_t from; };
    const Row rows[] = {
        {"another session", 1, kSession + 1, kOpener},
        {"another connection", 1, kSession, kOther},
    };
    for (const Row& r : rows) {
        answerNextRequest([&] { link_->onRemoteData(&byte, r.length, r.session, r.from); });
        uint8_t buffer[16];
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF) << r.what;
        EXPECT_GE(msSince(start), 150) << r.what;
        answerer_.join();
    }
}

TEST_F(LinkFixture, TheEndOfTheFileIsReadWithoutWaitingForTheTimeOut)
{
    uint8_t buffer[16];
    // The phone's empty answer ends the read at once.
    answerNextRequest([&] { link_->onRemoteData(nullptr, 0, kSession, kOpener); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF);
    EXPECT_LT(msSince(start), 3000) << "of a 6 s time-out";
    answerer_.join();
    // A read from the announced size asks nothing, whether a seek or the
    // bytes read brought it there.
    answerNextRequest([&] { link_->onRemoteSeekResult(123456, kSession, kOpener); });
    EXPECT_EQ(link_->remoteSeek(0, 2), 123456);
    answerer_.join();
    size_t asked = requestCount();
    EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF);
    EXPECT_EQ(requestCount(), asked);
    answerNextRequest([&] { link_->onRemoteSeekResult(123450, kSession, kOpener); });
    EXPECT_EQ(link_->remoteSeek(-6, 2), 123450);
    answerer_.join();
    const uint8_t tail[6] = {1, 2, 3, 4, 5, 6};
    answerNextRequest([&] { link_->onRemoteData(tail, 6, kSession, kOpener); });
    EXPECT_EQ(link_->remoteRead(buffer, 16), 6);
    answerer_.join();
    asked = requestCount();
    EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF);
    EXPECT_EQ(requestCount(), asked);
}

TEST_F(LinkFixture, ALateAnswerDoesNotFeedTheNextRead)
{
    begin(100);
    uint8_t buffer[16];
    EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF); // nobody answers
    const uint8_t stale[4] = {9, 9, 9, 9};
    link_->onRemoteData(stale, 4, kSession, kOpener); // arrives after the time-out
    const uint8_t fresh[2] = {1, 2};
    answerNextRequest([&] { link_->onRemoteData(fresh, 2, kSession, kOpener); });
    EXPECT_EQ(link_->remoteRead(buffer, 16), 2);
    EXPECT_EQ(buffer[0], 1);
}

TEST_F(LinkFixture, SeeksAskTheOpenerExceptForTheSize)
{
    EXPECT_EQ(link_->remoteSeek(0, RemoteFileLink::kSizeQuery), 123456);
    EXPECT_EQ(requestCount(), 0u); // the size costs no round trip
    answerNextRequest([&] { link_->onRemoteSeekResult(4096, kSession, kOpener); });
    EXPECT_EQ(link_->remoteSeek(4096, 0), 4096);
    answerer_.join();
    EXPECT_EQ(requests_[0].second["action"].asInt(), 4);
    EXPECT_EQ(requests_[0].second["whence"].asInt(), 0);
    // A negative answer or size is an input error, not a position.
    answerNextRequest([&] { link_->onRemoteSeekResult(-5, kSession, kOpener); });
    EXPECT_EQ(link_->remoteSeek(10, 1), AVERROR(EIO));
    answerer_.join();
    link_->begin(kSession, -1, kOpener, [](int64_t, const Json::Value&) {});
    EXPECT_EQ(link_->remoteSeek(0, RemoteFileLink::kSizeQuery), AVERROR(EIO));
}

TEST_F(LinkFixture, AbortAndTheOpenersDepartureEndTheWaitAtOnce)
{
    for (const bool departure : {false, true}) {
        begin(6000);
        std::chrono::steady_clock::time_point endedAt;
        std::thread ender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            endedAt = std::chrono::steady_clock::now();
            if (departure) {
                EXPECT_FALSE(link_->clientRemoved(kOther));
                EXPECT_TRUE(link_->clientRemoved(kOpener));
            } else {
                link_->abort();
            }
        });
        uint8_t buffer[16];
        EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF);
        const auto readEnded = std::chrono::steady_clock::now();
        ender.join();
        // Measured from the end, not from the read: the ender may start late on a busy machine.
        EXPECT_LT(readEnded - endedAt, std::chrono::milliseconds(1000)) << departure;
        // Later calls do not wait either.
        EXPECT_EQ(link_->remoteRead(buffer, 16), AVERROR_EOF);
        EXPECT_EQ(link_->remoteSeek(0, 0), AVERROR(EIO));
    }
}
