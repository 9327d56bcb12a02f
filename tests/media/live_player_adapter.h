/*
 * Passes the live-video calls, rotation and closing straight on to the wrapped player and keeps no
 * state of its own.
 */
#pragma once
// The player window behind the hub's player interface, live video only (the
// mirroring tests and benchmark). File and phone calls do nothing.
#include "hub/components/media_player.h"
#include "media/media_player.h"

class LivePlayerAdapter final : public components::MediaPlayer {
public:
    // The adapter only borrows the player, which must outlive it. The leading :: is needed because
    // plain MediaPlayer means the base interface inside this class.
    explicit LivePlayerAdapter(::MediaPlayer& player) : player_(player) {}
    bool openLive(bool bgra, int w, int h, int codec) override { return player_.openLive(bgra, w, h, codec); }
    void pushLivePacket(const void* data, int length) override { player_.pushLivePacket(data, length); }
    // Both file opens report failure, so a caller does not wait for playback that never starts.
    bool openPath(const components::MediaOpenRequest&) override { return false; }
    bool openRemote(const std::u16string&, int64_t, int64_t, int64_t) override { return false; }
    void onRemoteData(const void*, int, int64_t, int64_t) override {}
    void onRemoteSeekResult(int64_t, int64_t, int64_t) override {}
    void clientRemoved(int64_t) override {}
    bool close() override { return player_.close(); }
    bool isOpen() const override { return player_.isOpen(); }
    void seek(int64_t) override {}
    void setPaused(bool) override {}
    int64_t getPosition() const override { return 0; }
    int64_t getDuration() const override { return 0; }
    void setRotation(int degrees) override { player_.setRotation(degrees); }

private:
    ::MediaPlayer& player_;
};
