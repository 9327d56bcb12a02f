#include "media/dsound_player.h"

#include "platform/logger.h"
#include "platform/sdl_audio_lock.h"

#include <SDL.h>

#include <chrono>
#include <system_error>
#include <vector>

namespace {

// Time of the k-th half after the clock's start, exact in integer
// nanoseconds (no accumulated rounding): k x frames / 44100 s.
int64_t halfScheduleNs(int64_t k, int frames)
{
    int64_t totalFrames = k * frames;
    int64_t seconds = totalFrames / DSoundPlayer::kSampleRate;
    int64_t rest = totalFrames % DSoundPlayer::kSampleRate;
    return seconds * 1000000000LL + rest * 1000000000LL / DSoundPlayer::kSampleRate;
}

} // namespace

int64_t DSoundPlayer::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DSoundPlayer::open(void* user, void* /*window*/, SoundPull pull, int frames)
{
    close();
    pull_ = pull;
    user_ = user;
    halfBytes_ = frames * kBlockBytes;
    // SDL counts the frames of one callback in 16 bits.
    if (!pull || frames <= 0 || frames > 0xFFFF)
        return false;
    // Outputs are opened from several owners' threads (the player's, the
    // mirroring kit's, a client's sound): SDL's init and open under one lock.
    std::unique_lock<std::mutex> sdlLock(sdlAudioLock());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        logout("DSoundPlayer: no audio subsystem: %s", SDL_GetError());
        return false;
    }
    audioSubsystem_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = kChannels;
    wanted.samples = static_cast<Uint16>(frames);
    wanted.callback = &DSoundPlayer::deviceCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts for the device and always asks for
    // exactly `frames` frames in our format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0)
        logout("DSoundPlayer: cannot open the sound device: %s", SDL_GetError());
    sdlLock.unlock();
    if (device_ == 0) {
        close();
        pull_ = pull;
        user_ = user;
        halfBytes_ = frames * kBlockBytes;
        return false;
    }
    return true;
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
    if (device_ != 0) {
        started_ = true;
        SDL_PauseAudioDevice(device_, 0);
    } else if (prepared_ && pull_ && halfBytes_ > 0) {
        try {
            thread_ = std::thread([this] {
                try {
                    clockThread();
                } catch (const std::exception& e) {
                    logout("DSoundPlayer: clock thread ended: %s", e.what());
                }
            });
            started_ = true;
        } catch (const std::system_error& e) {
            logout("DSoundPlayer: cannot start the clock thread: %s", e.what());
        }
    }
}

void DSoundPlayer::setPaused(bool paused)
{
    if (device_ == 0)
        return;
    bool playing = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
    if (paused && playing) {
        SDL_PauseAudioDevice(device_, 1); // returns once no callback runs
        pausedBuffered_.store(bufferedSeconds());
    } else if (!paused && !playing) {
        double left = pausedBuffered_.exchange(-1.0);
        if (left >= 0 && lastPullNs_.load() != 0) {
            double playedSeconds = static_cast<double>(halfBytes_) / kBytesPerSecond - left;
            lastPullNs_.store(nowNs() - static_cast<int64_t>(playedSeconds * 1e9));
        }
        started_ = true;
        SDL_PauseAudioDevice(device_, 0);
    }
}

void DSoundPlayer::close()
{
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_); // joins SDL's audio thread
        device_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = true;
    }
    stopEvent_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (audioSubsystem_) {
        std::lock_guard<std::mutex> lock(sdlAudioLock());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioSubsystem_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = false;
    }
    prepared_ = false;
    started_ = false;
    lastPullNs_.store(0);
    pausedBuffered_.store(-1.0);
}

double DSoundPlayer::bufferedSeconds() const
{
    if (device_ == 0)
        return 0.0;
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
    player->pull_(stream, bytes, player->user_);
    player->lastPullNs_.store(nowNs());
}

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
        lock.unlock();
        pull_(scratch.data(), halfBytes_, user_);
        lock.lock();
    }
}

void closeSoundOutput(DSoundPlayer* player)
{
    if (player)
        player->close();
}
