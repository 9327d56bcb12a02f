/*
 * Plays a mono 16-bit clip on a background thread through SDL's audio queue. play() runs one
 * worker at a time, with busy_ telling whether the last one is still at work, and stop_ lets the
 * destructor cut a clip short. The shared audio lock covers starting the subsystem, opening the
 * device and quitting, but not the playback between them, so other users of the lock need not wait
 * for a whole clip.
 */
#include "platform/sound_clip.h"

#include "platform/logger.h"
#include "platform/sdl_audio_lock.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

class SdlSoundClipPlayer : public SoundClipPlayer {
public:
    ~SdlSoundClipPlayer() override
    {
        // Set before the join, so the worker leaves its wait loop at the next 10 ms step instead
        // of playing to the end.
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }

    void play(std::shared_ptr<const SoundClip> clip) override
    {
        // A clip that arrives while another plays is dropped, not queued.
        if (!clip || clip->samples.empty() || clip->sampleRateHz <= 0 || busy_.load())
            return;
        // A finished worker is still joinable, and assigning over a joinable std::thread would end
        // the program.
        if (worker_.joinable())
            worker_.join();
        // Set before the thread starts; otherwise the worker's own reset could come first and be
        // overwritten, and later clips would be dropped.
        busy_ = true;
        try {
            worker_ = std::thread([this, clip] {
                playClip(*clip);
                busy_ = false;
            });
        } catch (const std::system_error& e) {
            busy_ = false;
            logout("sound clip: no worker thread: %s", e.what());
        }
    }

private:
    // Worker thread. SDL's queued audio: the whole clip is queued at once and
    // the device is closed once it has been handed to the device.
    void playClip(const SoundClip& clip)
    {
        std::unique_lock<std::mutex> sdlLock(sdlAudioLock());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            logFailure("no audio subsystem");
            return;
        }
        SDL_AudioSpec wanted{};
        wanted.freq = clip.sampleRateHz;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 1;
        wanted.samples = 1024;
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        sdlLock.unlock();
        if (device == 0) {
            logFailure("no sound device");
        } else {
            const auto bytes = static_cast<Uint32>(clip.samples.size() * sizeof(int16_t));
            if (SDL_QueueAudio(device, clip.samples.data(), bytes) == 0) {
                SDL_PauseAudioDevice(device, 0);
                // 44100 samples at 22050 Hz give 2000 ms, so the wait ends after 3000 ms even if
                // the device stops draining its queue.
                const int64_t clipMs = int64_t(clip.samples.size()) * 1000 / clip.sampleRateHz;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(clipMs + 1000);
                while (!stop_ && SDL_GetQueuedAudioSize(device) > 0 && std::chrono::steady_clock::now() < deadline)
                    SDL_Delay(10);
                // The device's own buffer (1024 frames) still holds the tail.
                if (!stop_)
                    SDL_Delay(Uint32(1024 * 1000 / clip.sampleRateHz + 40));
            }
            SDL_CloseAudioDevice(device);
        }
        std::lock_guard<std::mutex> quitLock(sdlAudioLock());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Once per player: a missing device is the normal case on a server.
    void logFailure(const char* what)
    {
        if (!loggedFailure_.exchange(true))
            logout("sound clip: %s: %s", what, SDL_GetError());
    }

    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> loggedFailure_{false};
};

}  // namespace

std::unique_ptr<SoundClipPlayer> makeSdlSoundClipPlayer() { return std::make_unique<SdlSoundClipPlayer>(); }
