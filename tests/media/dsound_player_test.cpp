#include "media/dsound_player.h"
#include "media_test_support.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Records when each pull came and fills it with a running byte counter, so
// what reaches a device can be compared with what was handed out.
struct PullRecorder {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    std::vector<int> sizes;
    std::vector<uint8_t> handedOut;
    uint32_t counter = 0;

    static void pull(uint8_t* data, int bytes, void* user)
    {
        auto* self = static_cast<PullRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->times.push_back(Clock::now());
        self->sizes.push_back(bytes);
        for (int i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>((self->counter++ * 7) >> 3);
        self->handedOut.insert(self->handedOut.end(), data, data + bytes);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
};

void useAudioDriver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }

} // namespace

TEST(DSoundPlayer, ClockWithoutDeviceFollowsItsScheduleWithoutDrift)
{
    DSoundPlayer player;
    PullRecorder recorder;
    player.prepareWithoutDevice(&recorder, &PullRecorder::pull, 4096);
    const auto started = Clock::now();
    player.start();
    player.setPaused(true); // no device: the clock keeps pulling
    std::this_thread::sleep_for(std::chrono::seconds(10));
    player.close();

    const double half = 4096.0 / 44100.0; // about 92.88 ms
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_GE(recorder.times.size(), 100u);
    EXPECT_LE(recorder.times.size(), 108u);
    // A busy machine may wake the clock late now and then; a pull that
    // came late does not put the next ones off their times.
    std::vector<double> lateness;
    int behind = 0;
    for (size_t k = 0; k < recorder.times.size(); ++k) {
        EXPECT_EQ(recorder.sizes[k], 16384);
        double at = std::chrono::duration<double>(recorder.times[k] - started).count();
        double late = at - (k + 1) * half;
        lateness.push_back(late);
        EXPECT_GE(late, -0.002) << "pull " << k << " came early";
        behind += late >= half;
    }
    EXPECT_LE(behind, 5) << "pulls more than one half behind";
    // No drift: the last pulls are as close to their times as the first
    // (medians of ten, so one late wake-up does not count).
    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double early = medianOf({lateness.begin(), lateness.begin() + 10});
    double late = medianOf({lateness.end() - 10, lateness.end()});
    EXPECT_LT(std::abs(late - early), 0.005) << "first " << early << " s, last " << late << " s";
}

// A clock kept by the pull is read with its own hand-over: never while the
// pull that marked it still runs (the reader would take the new clock with
// the previous half's hand-over time, one half ahead).
TEST(DSoundPlayer, APullsMarkIsReadOnlyOnceThePullReturned)
{
    struct Marker {
        DSoundPlayer player;
        std::atomic<int> pulls{0};
        std::atomic<int> seenInside{0};
        static void pull(uint8_t* data, int bytes, void* user)
        {
            auto* self = static_cast<Marker*>(user);
            std::memset(data, 0, size_t(bytes));
            const int n = ++self->pulls;
            self->player.markPull(n);
            if (self->player.handed().mark == n)
                ++self->seenInside;
        }
    } marker;
    EXPECT_EQ(marker.player.handed().mark, 0);
    marker.player.prepareWithoutDevice(&marker, &Marker::pull, 1024);
    marker.player.start();
    ASSERT_TRUE(waitUntil([&] { return marker.player.handed().mark >= 3; }, std::chrono::seconds(30)));
    marker.player.close();
    EXPECT_EQ(marker.seenInside.load(), 0);
    EXPECT_EQ(marker.player.handed().mark, 0) << "close forgets the mark";
}

TEST(DSoundPlayer, DiskDriverReceivesThePulledSamplesUnchanged)
{
    TempFolder temp;
    const std::string out = temp.file("out.raw");
    useAudioDriver("disk");
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);

    DSoundPlayer player;
    PullRecorder recorder;
    ASSERT_TRUE(player.open(&recorder, nullptr, &PullRecorder::pull, 2048)) << SDL_GetError();
    EXPECT_TRUE(player.hasDevice());
    EXPECT_EQ(player.bufferedSeconds(), 0.0) << "nothing handed to SDL yet";
    player.start();
    player.start(); // a second start changes nothing
    // Ten blocks pulled before the pause, however late a loaded machine runs
    // the device's thread: the file is then known to hold at least nine.
    ASSERT_TRUE(waitUntil([&] { return recorder.count() >= 10; }, std::chrono::seconds(30))) << "pulls begin";
    double buffered = player.bufferedSeconds();
    EXPECT_GE(buffered, 0.0);
    EXPECT_LE(buffered, 2048.0 / 44100.0);

    player.setPaused(true);
    size_t atPause = recorder.count();
    double frozen = player.bufferedSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(recorder.count(), atPause) << "no pulls while paused";
    EXPECT_EQ(player.bufferedSeconds(), frozen);
    player.setPaused(false);
    EXPECT_TRUE(waitUntil([&] { return recorder.count() > atPause; }, std::chrono::seconds(30))) << "pulls resume";
    player.close();
    player.close();

    std::vector<uint8_t> written = readWholeFile(out);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (int size : recorder.sizes)
        EXPECT_EQ(size, 8192);
    ASSERT_EQ(written.size() % 8192, 0u);
    // SDL plays silence while the device is paused; every other block of
    // the file is the next pulled block, unchanged and in order. At most the
    // last pull may not have reached the file when the device closed.
    const std::vector<uint8_t> silence(8192, 0);
    size_t matched = 0, silent = 0;
    for (size_t at = 0; at < written.size(); at += 8192) {
        auto block = written.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::equal(silence.begin(), silence.end(), block)) {
            ++silent;
            continue;
        }
        ASSERT_LT((matched + 1) * 8192, recorder.handedOut.size() + 1);
        ASSERT_TRUE(std::equal(block, block + 8192, recorder.handedOut.begin() + matched * 8192))
            << "block " << at / 8192;
        ++matched;
    }
    EXPECT_GE(matched + 1, recorder.sizes.size());
    EXPECT_GE(matched, 8u);
    EXPECT_LE(silent, 8u) << "silence only while paused";
}

TEST(DSoundPlayer, FailedOpenThenClockAndRepeatedCloseAreHarmless)
{
    useAudioDriver("qv-no-such-driver");
    DSoundPlayer player;
    PullRecorder recorder;
    EXPECT_FALSE(player.open(&recorder, nullptr, &PullRecorder::pull, 2048));
    EXPECT_FALSE(player.hasDevice());
    EXPECT_EQ(player.halfBytes(), 8192);
    player.close(); // after a failed open
    player.close();

    player.prepareWithoutDevice(&recorder, &PullRecorder::pull, 2048);
    const auto clockStarted = Clock::now();
    player.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(player.bufferedSeconds(), 0.0);
    player.close();
    // Against the time the clock really ran: the sleep may last longer on a busy machine.
    const double ranMs = std::chrono::duration<double, std::milli>(Clock::now() - clockStarted).count();
    size_t pulls = recorder.count();
    EXPECT_GE(pulls, 5u); // every 46.4 ms
    EXPECT_LE(pulls, size_t(ranMs / 46.4) + 1) << ranMs << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(recorder.count(), pulls) << "close ended the clock";

    // A closed record opens again.
    useAudioDriver("dummy");
    EXPECT_TRUE(player.open(&recorder, nullptr, &PullRecorder::pull, 2048)) << SDL_GetError();
    player.start();
    EXPECT_TRUE(waitUntil([&] { return recorder.count() > pulls; }, std::chrono::seconds(30)));
    closeSoundOutput(&player);
}
