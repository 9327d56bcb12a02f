/*
 * Calls the owner's pull at the pace of playback, from SDL's audio thread through deviceCallback
 * or from clockThread when there is no device; both then go through publishPull, which the clock
 * readers rely on. The owner calls open, or prepareWithoutDevice, then start, and finally close.
 * While a device is open, watchThread may replace it, so device_ changes there under deviceMutex_,
 * which is taken before the SDL audio lock. stopRequested_ with stopEvent_ ends both of the
 * record's own threads.
 */
#include "media/dsound_player.h"

#include "platform/logger.h"
#include "platform/sdl_audio_lock.h"

#include <SDL.h>

#include <chrono>
#include <system_error>
#include <vector>

namespace {

// Held here around opening and closing the subsystem and its devices, but not around pausing or
// status queries.
std::mutex& sdlAudioMutex() { return sdlAudioLock(); }

constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr auto kReopenInterval = std::chrono::milliseconds(1000);

// Time of the k-th half after the clock's start, exact in integer
// nanoseconds (no accumulated rounding): k x frames / 44100 s.
int64_t halfScheduleNs(int64_t k, int frames)
{
    // Whole seconds are split off first because totalFrames x 1000000000 would overflow 64 bits
    // after about 58 hours of sound. For k = 44 and 1024 frames: 45056 frames are 1 s and 956
    // frames, giving 1021678004 ns.
    int64_t totalFrames = k * frames;
    int64_t seconds = totalFrames / DSoundPlayer::kSampleRate;
    int64_t rest = totalFrames % DSoundPlayer::kSampleRate;
    return seconds * 1000000000LL + rest * 1000000000LL / DSoundPlayer::kSampleRate;
}

} // namespace

int64_t DSoundPlayer::nowNs()
{
    // The steady clock does not jump when the system time is set, which would distort the time
    // since the last pull.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DSoundPlayer::open(void* user, void* /*window*/, SoundPull pull, int frames)
{
    // Ends the threads of an earlier use before the fields they read are changed.
    close();
    pull_ = pull;
    user_ = user;
    halfBytes_ = frames * kBlockBytes;
    // SDL counts the frames of one callback in 16 bits.
    if (!pull || frames <= 0 || frames > 0xFFFF)
        return false;
    {
        std::lock_guard<std::mutex> lock(sdlAudioMutex());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            logout("DSoundPlayer: no audio subsystem: %s", SDL_GetError());
            return false;
        }
        // Remembers that close owes SDL one matching quit, which it then does exactly once.
        audioSubsystem_ = true;
    }
    frames_ = frames;
    // SDL opens a device paused, so no pull comes before start.
    const uint32_t device = openDevice();
    if (device == 0) {
        logout("DSoundPlayer: cannot open the sound device: %s", SDL_GetError());
        close();
        pull_ = pull;
        user_ = user;
        halfBytes_ = frames * kBlockBytes;
        return false;
    }
    device_.store(device);
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = false;
    }
    watch_ = std::thread(&DSoundPlayer::watchThread, this);
    return true;
}

uint32_t DSoundPlayer::openDevice()
{
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = kChannels;
    // open has limited the count to 1 to 65535, so the cast loses nothing.
    wanted.samples = static_cast<Uint16>(frames_);
    wanted.callback = &DSoundPlayer::deviceCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts for the device and always asks for
    // exactly `frames` frames in our format.
    std::lock_guard<std::mutex> lock(sdlAudioMutex());
    // A null name selects the default device, so a reopen after a loss may land on a different
    // one.
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
}

// Alternates between two states: while the device works it checks the status every 500 ms, and
// once it is lost it tries to open one every 1000 ms.
void DSoundPlayer::watchThread()
{
    std::unique_lock<std::mutex> lock(stopMutex_);
    bool lost = false;
    while (!stopEvent_.wait_for(lock, lost ? kReopenInterval : kWatchInterval, [this] { return stopRequested_; })) {
        // Released during the SDL calls so that close can set stopRequested_ at once; the next
        // wait sees it without sleeping.
        lock.unlock();
        {
            // Held for the whole pass, so setPaused meets either a usable device or 0, never one
            // that is being closed.
            std::lock_guard<std::mutex> device(deviceMutex_);
            const uint32_t id = device_.load();
            // A started device that SDL no longer plays nor holds paused was
            // disconnected (SDL stops its callbacks for good then).
            if (!lost && id != 0 && started_ && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED) {
                logout("DSoundPlayer: the sound device was lost; opening it again");
                // Cleared before the close, so hasDevice and bufferedSeconds stop counting on the
                // dead device right away.
                device_.store(0);
                std::lock_guard<std::mutex> sdl(sdlAudioMutex());
                SDL_CloseAudioDevice(id); // joins SDL's thread of that device
                lost = true;
            } else if (lost) {
                if (const uint32_t reopened = openDevice(); reopened != 0) {
                    // The old hand-over time belongs to the lost device; at 0, bufferedSeconds
                    // waits for the first pull of the new one.
                    lastPullNs_.store(0);
                    device_.store(reopened);
                    // The new device starts out paused and takes over the owner's state. started_
                    // needs no test, as only a started device is ever marked lost.
                    SDL_PauseAudioDevice(reopened, paused_ ? 1 : 0);
                    reopened_.fetch_add(1);
                    logout("DSoundPlayer: the sound device is back");
                    lost = false;
                }
            }
        }
        lock.lock();
    }
}

void DSoundPlayer::prepareWithoutDevice(void* user, SoundPull pull, int frames)
{
    pull_ = pull;
    user_ = user;
    halfBytes_ = frames * kBlockBytes;
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopRequested_ = false;
    prepared_ = true;
}

void DSoundPlayer::start()
{
    if (started_)
        return;
    if (device_.load() != 0) {
        std::lock_guard<std::mutex> device(deviceMutex_);
        // From here on the watch checks this device for loss; it ignores one that was not started.
        started_ = true;
        paused_ = false;
        if (const uint32_t id = device_.load(); id != 0)
            SDL_PauseAudioDevice(id, 0);
    } else if (prepared_ && pull_ && halfBytes_ > 0) {
        try {
            thread_ = std::thread([this] {
                // An exception that left the thread's function would end the whole process.
                try {
                    clockThread();
                } catch (const std::exception& e) {
                    logout("DSoundPlayer: clock thread ended: %s", e.what());
                }
            });
            // Set only once the thread exists, so after a failure start can be called again.
            started_ = true;
        } catch (const std::system_error& e) {
            logout("DSoundPlayer: cannot start the clock thread: %s", e.what());
        }
    }
}

void DSoundPlayer::setPaused(bool paused)
{
    std::lock_guard<std::mutex> device(deviceMutex_);
    // The watch thread runs for as long as a device was opened, even between a loss and the reopen
    // when device_ is 0, so a pause made in that gap is still recorded.
    if (!watch_.joinable())
        return; // no device
    paused_ = paused;
    const uint32_t id = device_.load();
    if (id == 0)
        return; // lost: the reopen takes the pause over
    // Asking SDL makes a repeated pause or resume harmless: a second pause does not overwrite the
    // frozen value.
    bool playing = SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING;
    if (paused && playing) {
        SDL_PauseAudioDevice(id, 1); // returns once no callback runs
        pausedBuffered_.store(bufferedSeconds());
    } else if (!paused && !playing) {
        // Moves the hand-over time forward by the length of the pause. With a 4096-byte half (23.2
        // ms) paused at 10 ms left, 13.2 ms had played, so the time becomes now minus 13.2 ms and
        // the count goes on from 10 ms. Before the first pull there is no time to move.
        double left = pausedBuffered_.exchange(-1.0);
        if (left >= 0 && lastPullNs_.load() != 0) {
            double playedSeconds = static_cast<double>(halfBytes_) / kBytesPerSecond - left;
            lastPullNs_.store(nowNs() - static_cast<int64_t>(playedSeconds * 1e9));
        }
        // Resuming a device that was never started starts it, and a later start then does nothing.
        started_ = true;
        SDL_PauseAudioDevice(id, 0);
    }
}

void DSoundPlayer::close()
{
    {
        // Set under the mutex so that a thread between testing the flag and going to sleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = true;
    }
    stopEvent_.notify_all();
    // Must come before the device is closed, or the watch could open a new one afterwards that
    // nobody closes.
    if (watch_.joinable())
        watch_.join();
    if (const uint32_t id = device_.exchange(0); id != 0) {
        std::lock_guard<std::mutex> sdl(sdlAudioMutex());
        SDL_CloseAudioDevice(id); // joins SDL's audio thread
    }
    if (thread_.joinable())
        thread_.join();
    if (audioSubsystem_) {
        std::lock_guard<std::mutex> lock(sdlAudioMutex());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioSubsystem_ = false;
    }
    {
        // Lowered only after both threads are joined; earlier, one of them could miss the stop and
        // keep close waiting.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = false;
    }
    prepared_ = false;
    started_ = false;
    paused_ = false;
    lastPullNs_.store(0);
    pausedBuffered_.store(-1.0);
    std::lock_guard<std::mutex> lock(handLock_);
    pendingMark_ = 0;
    mark_ = 0;
}

double DSoundPlayer::bufferedSeconds() const
{
    if (device_.load() == 0)
        return 0.0;
    // The frozen value comes first, because lastPullNs_ keeps ageing during a pause. When playing,
    // a 23.2 ms half handed over 10 ms ago gives 13.2 ms, and one from 30 ms ago gives 0.
    double frozen = pausedBuffered_.load();
    if (frozen >= 0)
        return frozen;
    int64_t last = lastPullNs_.load();
    if (last == 0)
        return 0.0;
    double left = static_cast<double>(halfBytes_) / kBytesPerSecond - (nowNs() - last) / 1e9;
    return left > 0 ? left : 0.0;
}

void DSoundPlayer::deviceCallback(void* self, uint8_t* stream, int bytes)
{
    auto* player = static_cast<DSoundPlayer*>(self);
    // Runs with no lock of this record held, so the owner's pull may itself read handed().
    player->pull_(stream, bytes, player->user_);
    player->publishPull(true);
}

// A pull that sets no new mark publishes the previous one again. Without a device the time stays
// 0, so bufferedSeconds has nothing to count from.
void DSoundPlayer::publishPull(bool withDevice)
{
    std::lock_guard<std::mutex> lock(handLock_);
    mark_ = pendingMark_;
    if (withDevice)
        lastPullNs_.store(nowNs());
}

DSoundPlayer::Handed DSoundPlayer::handed() const
{
    // bufferedSeconds reads only atomics, so calling it with handLock_ held cannot deadlock.
    std::lock_guard<std::mutex> lock(handLock_);
    return Handed{mark_, bufferedSeconds()};
}

// Each deadline is counted from the origin, not from the previous pull, so a slow pull does not
// shift the later ones: overdue halves follow one another without a wait until the schedule is met
// again. k starts at 1, so with 1024 frames the first pull comes 23.2 ms after the start.
void DSoundPlayer::clockThread()
{
    std::vector<uint8_t> scratch(static_cast<size_t>(halfBytes_));
    const int frames = halfBytes_ / kBlockBytes;
    const auto origin = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(stopMutex_);
    for (int64_t k = 1;; ++k) {
        auto due = origin + std::chrono::nanoseconds(halfScheduleNs(k, frames));
        if (stopEvent_.wait_until(lock, due, [this] { return stopRequested_; }))
            return;
        // Unlocked during the pull, so close can raise the flag meanwhile; its join then waits for
        // this pull to return.
        lock.unlock();
        pull_(scratch.data(), halfBytes_, user_);
        publishPull(false);
        lock.lock();
    }
}

void closeSoundOutput(DSoundPlayer* player)
{
    // A null pointer is accepted and does nothing.
    if (player)
        player->close();
}
