#pragma once
// The player as the AirPlay binding needs it: every openLive that the main
// dialog makes is announced through a LiveOpenSignal, so that the binding's
// first mirrored frame (which carries SPS, PPS and the IDR picture) waits
// until the player is open instead of being dropped by a closed one.
#include "hub/components/media_player.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// A counter of openLive calls. opened() from the UI thread; generation and
// waitBeyond from any thread.
class LiveOpenSignal {
public:
    uint64_t generation() const;
    void opened();
    // True once the count exceeds `seen`; false after `limit`.
    bool waitBeyond(uint64_t seen, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    uint64_t generation_ = 0;
};

// Forwards every call to the wrapped player; openLive announces itself on
// `signal` after it returned, whatever its result. Threads as the wrapped
// player's. `signal` outlives the watch.
class LiveOpenWatch final : public components::MediaPlayer {
public:
    LiveOpenWatch(std::unique_ptr<components::MediaPlayer> player, LiveOpenSignal& signal)
        : player_(std::move(player)), signal_(signal) {}

    bool openLive(bool bgra, int width, int height, int codecIndex) override;
    void pushLivePacket(const void* data, int length) override { player_->pushLivePacket(data, length); }
    void expectLiveOpen(int codecIndex) override { player_->expectLiveOpen(codecIndex); }
    bool openPath(const components::MediaOpenRequest& request) override { return player_->openPath(request); }
    bool openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session, int64_t opener) override
    {
        return player_->openRemote(fileName, fileSize, session, opener);
    }
    void onRemoteData(const void* data, int length, int64_t session, int64_t from) override
    {
        player_->onRemoteData(data, length, session, from);
    }
    void onRemoteSeekResult(int64_t offset, int64_t session, int64_t from) override
    {
        player_->onRemoteSeekResult(offset, session, from);
    }
    void clientRemoved(int64_t connection) override { player_->clientRemoved(connection); }
    bool close() override { return player_->close(); }
    bool isOpen() const override { return player_->isOpen(); }
    void seek(int64_t targetUs) override { player_->seek(targetUs); }
    void setPaused(bool paused) override { player_->setPaused(paused); }
    int64_t getPosition() const override { return player_->getPosition(); }
    int64_t getDuration() const override { return player_->getDuration(); }
    void setRotation(int degrees) override { player_->setRotation(degrees); }

private:
    std::unique_ptr<components::MediaPlayer> player_;
    LiveOpenSignal& signal_;
};
