#pragma once
// The two bounded queues of the live-stream service, free of sockets.
//
// PacketHandover: the encoder thread's packets on their way to the I/O
// side. The encoder never waits for the I/O side and never queues without
// bound: past limitBytes of waiting packets every waiting packet and each
// later one up to the next key frame are dropped (a key frame that passes
// the limit drops the waiting ones and is taken). End-of-stream marks are
// never dropped. Any thread puts; one I/O strand takes. Own lock.
//
// ViewerQueue: one viewer's frames waiting to be written. Past limitBytes
// of waiting "MsgLiveData" the waiting packets and every later one up to the
// next key frame are dropped; a key frame that passes the limit drops the
// waiting ones and is queued; one packet is queued whatever its size when
// none waits; control frames ("MsgLiveOpen", "MsgLiveClose") are never
// dropped. No lock of its own: the owner guards it.
#include "capture/common/my_buffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class PacketHandover {
public:
    struct Item {
        uint64_t generation = 0;            // the registration that produced it
        std::shared_ptr<MyBuffer> frame;    // null: the encoder closed that stream
        bool keyFrame = false;
    };

    explicit PacketHandover(size_t limitBytes) : limitBytes_(limitBytes) {}

    // True when the taker is to be woken: nothing was waiting and no wake
    // is outstanding (so at most one wake is ever in flight).
    bool put(Item item);
    // Moves every waiting item to `out` and ends the outstanding wake;
    // returns how many packets were dropped since the last take.
    int takeAll(std::vector<Item>& out);

private:
    std::mutex lock_;
    const size_t limitBytes_;
    std::deque<Item> items_;
    size_t packetBytes_ = 0;
    bool awaitingKey_ = false;
    bool wakePending_ = false;
    int dropped_ = 0;
};

class ViewerQueue {
public:
    enum class Offer {
        queued,
        dropped,        // while waiting for a key frame
        beganDropping,  // this packet made the viewer fall behind: a key frame is wanted
    };

    // The stream starts (again) at its next key frame.
    void restartAtKey() { awaitingKey_ = true; }
    void pushControl(const std::shared_ptr<MyBuffer>& frame);
    // `dropped` counts the packets this call dropped (waiting ones included).
    Offer pushPacket(const std::shared_ptr<MyBuffer>& frame, bool keyFrame, size_t limitBytes, int& dropped);

    // Moves waiting frames, front first, into the write in flight until past
    // gatherBytes (at least one); false when none waits or one is in flight.
    bool beginWrite(size_t gatherBytes, std::vector<std::shared_ptr<MyBuffer>>& out);
    // The write in flight completed; true when more frames wait.
    bool endWrite();
    bool writing() const { return writing_; }
    // Releases every waiting frame (not the write in flight); returns their bytes.
    size_t dropWaiting();
    // Packets dropped in the current behind episode, then cleared.
    int takeEpisode();

private:
    struct Queued {
        std::shared_ptr<MyBuffer> frame;
        bool data = false;
    };
    std::deque<Queued> queue_;  // waiting frames (the write in flight is not here)
    std::vector<std::shared_ptr<MyBuffer>> inFlight_;
    bool writing_ = false;
    size_t waitingDataBytes_ = 0;
    bool awaitingKey_ = true;
    int episodeDropped_ = 0;
    int episodeEnded_ = 0;
};
