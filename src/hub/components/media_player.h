#pragma once
// The full-screen media player as the main dialog and the dispatcher drive
// it: live video pushed by a client or the AirPlay binding, a file or URL,
// or a file held on the phone. One medium at a time. Positions and
// durations are signed 64-bit microseconds.
#include <cstdint>
#include <string>

namespace components {

// The payload of UM_OPEN_MEDIA: a client's URL (ownFile false, network
// protocols only) or a file this PC wrote itself, such as the last
// recording (ownFile true, a local path).
struct MediaOpenRequest {
    std::string text;
    bool ownFile = false;
};

class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;

    // UI thread. Opens a live decoder (codec index 0 H.264, 1 VP8, 2 HEVC; 3
    // is refused) for pictures of width x height, shown full screen in
    // B,G,R,A when `bgra`, else R,G,B,A. False when it cannot open.
    virtual bool openLive(bool bgra, int width, int height, int codecIndex) = 0;
    // Any thread (client receive threads, the AirPlay kit's thread). One
    // encoded packet; the bytes are copied. Ignored while closed.
    virtual void pushLivePacket(const void* data, int length) = 0;
    // Any thread: a live open for codec index `codecIndex` was asked for and
    // is on its way to the UI thread; packets pushed until it opens are kept
    // for it. Players without such a queue ignore it.
    virtual void expectLiveOpen(int codecIndex) { (void)codecIndex; }
    // UI thread. A client's URL or our own file (request.ownFile); false
    // when it cannot open.
    virtual bool openPath(const MediaOpenRequest& request) = 0;
    // UI thread. A file held on the phone, read through `session` from the
    // connection `opener` that asked for it (the only one asked and heard).
    virtual bool openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session,
                            int64_t opener) = 0;
    // Client receive thread: data and seek answers for the phone-held file,
    // from connection `from`; taken only from the opener.
    virtual void onRemoteData(const void* data, int length, int64_t session, int64_t from) = 0;
    virtual void onRemoteSeekResult(int64_t offset, int64_t session, int64_t from) = 0;
    // Any thread: a connection was removed. When it held the played file,
    // the player stops waiting for it and closes.
    virtual void clientRemoved(int64_t connection) = 0;
    // UI thread. False when the player was already closed.
    virtual bool close() = 0;
    // Any thread (an atomic the UI thread writes).
    virtual bool isOpen() const = 0;
    // UI thread. A target outside 0 <= target < duration does nothing.
    virtual void seek(int64_t targetUs) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual int64_t getPosition() const = 0;
    virtual int64_t getDuration() const = 0;
    // Any thread: the surface's rotation in degrees.
    virtual void setRotation(int degrees) = 0;
};

}  // namespace components
