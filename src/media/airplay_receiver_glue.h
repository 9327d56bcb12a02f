#pragma once
// AirPlayReceiverGlue: the host side of the AirPlay receiver kit. Loads the
// kit's wrapper (libTffAirPlaySDK.so in the program folder, never unloaded),
// starts the receiver with the configuration record of
// platform/airplay_kit_abi.h and turns the kit's events into the player's
// live path and the sound output.
//
// One started glue per process: the kit's slots carry no user pointer, so
// they reach the started glue through a process-wide pointer that start sets
// and stop/destruction clear. The application owns the glue.
//
// Threads: construction, start, stop and destruction on the application
// thread; the slots on the kit's threads (one sender at a time); pullAudio on
// the sound output's thread.
#include "hub/components/media_player.h"
#include "hub/components/services.h"
#include "media/dsound_player.h"
#include "media/pcm_delay_queue.h"
#include "platform/airplay_kit_abi.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class LiveOpenSignal;
class QObject;

struct AirPlayGlueOptions {
    std::filesystem::path programFolder;    // where the wrapper lies
    std::string serverName;                 // SET "srvName", UTF-8
    components::MediaPlayer* player = nullptr;  // the main dialog's player; outlives the glue's stop
    const LiveOpenSignal* playerOpened = nullptr;  // the player's openLive announcements
    std::function<QObject*()> mainWindow;   // receiver of UM_OPEN_LIVE_VIDEO / UM_CLOSE_PLAYER; any thread
    std::chrono::milliseconds kickoutWait{2000};  // between Kickout and Destroy at stop
    std::chrono::milliseconds openWait{3000};     // first frame: longest wait for the player
};

// The configuration record for `serverName`: the name cut to at most 63 bytes
// at a UTF-8 character boundary, "lan0", "720", 1, 1, 0, 0, 60 and the
// binding's 21 slots.
TffReceiverConfig makeReceiverConfig(const std::string& serverName);
// The longest prefix of `text` of at most `maxBytes` bytes that ends at a
// UTF-8 character boundary.
std::string cutUtf8(const std::string& text, size_t maxBytes);

class AirPlayReceiverGlue final : public components::AirPlayReceiver {
public:
    // The pulled sound: at most one second is kept; older bytes are dropped
    // first when the kit delivers faster than the output pulls. Below that
    // cap the queue keeps its own short depth (PcmDelayQueue).
    static constexpr int kMaxPcmBytes = PcmDelayQueue::kMaxBytes;
    static_assert(kMaxPcmBytes == DSoundPlayer::kBytesPerSecond);
    static constexpr int kFramesPerHalf = 2048;
    static constexpr int kSenderRecordBytes = sizeof(TffSenderRecord);

    // Loads the wrapper and looks up its four entry points (each may be
    // missing). Nothing is started.
    explicit AirPlayReceiverGlue(AirPlayGlueOptions options);
    ~AirPlayReceiverGlue() override;
    AirPlayReceiverGlue(const AirPlayReceiverGlue&) = delete;
    AirPlayReceiverGlue& operator=(const AirPlayReceiverGlue&) = delete;

    // False when the wrapper or TFFReceiverInit is missing, another glue is
    // started, or Init returned non-zero.
    bool start() override;
    // When started: Kickout with the sender copy (when one exists), the
    // kickout wait, Destroy, the sound output closed. Missing entry points
    // are skipped.
    void stop() override;

    bool started() const { return started_.load(); }
    bool hasWrapper() const { return module_ != nullptr; }
    // A copy of the connected sender's record; false when none.
    bool senderCopy(TffSenderRecord& out) const;
    bool firstFrameSeen() const { return firstFrameSeen_.load(); }
    bool audioOpen() const;
    int pcmBytes() const;
    // Bytes the queue dropped to keep its delay short, since construction.
    int64_t pcmTrimmedBytes() const;

    // The output's pull: zeros, then up to `bytes` bytes from the front of the
    // FIFO; the FIFO is then kept at its short depth (start-up fill dropped,
    // standing delay trimmed in small steps). Output thread.
    void pullAudio(uint8_t* buffer, int bytes);
    // Appends kit PCM under the FIFO's lock, dropping the oldest bytes beyond
    // kMaxPcmBytes. Kit thread.
    void appendPcm(const uint8_t* data, int length);

    // The slots' work on the started glue; kit threads.
    void* onSenderConnected(const TffSenderRecord* record);
    int onSenderGone(void* handle);
    int onModeChanged(void* handle, int32_t mode);
    int onRotation(int32_t degrees);
    int onVideoFrame(const uint8_t* data, int32_t length, int32_t width, int32_t height);

    // The glue the kit's slots reach; null while none is started.
    static AirPlayReceiverGlue* active() { return active_.load(); }

private:
    void startAudio();
    void closeAudio();
    void postToMainWindow(int message, intptr_t wParam, intptr_t lParam) const;

    AirPlayGlueOptions options_;
    void* module_ = nullptr;  // dlopen handle, never closed
    TffReceiverInitFn init_ = nullptr;
    TffReceiverDestroyFn destroy_ = nullptr;
    TffReceiverKickoutFn kickout_ = nullptr;
    TffReceiverRepublishFn republish_ = nullptr;  // looked up, never called

    std::atomic<bool> firstFrameSeen_{false};
    std::atomic<bool> started_{false};

    mutable std::mutex senderLock_;  // guards sender_
    std::unique_ptr<TffSenderRecord> sender_;

    mutable std::mutex audioLock_;  // open and close of audio_, audioOpen_, trimmedLogged_
    DSoundPlayer audio_;
    bool audioOpen_ = false;
    int64_t trimmedLogged_ = 0;  // trimmed PCM bytes already reported in the log

    // Mirrored PCM between the kit and the output: appended on the kit's
    // thread (slot 7), pulled on the sound output's thread, emptied by
    // startAudio on the kit's video thread. Owned by the glue; every access
    // under pcmLock_.
    mutable std::mutex pcmLock_;
    PcmDelayQueue pcmFifo_;

    static std::atomic<AirPlayReceiverGlue*> active_;
};
