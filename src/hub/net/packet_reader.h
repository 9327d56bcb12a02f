#pragma once
// Reader of one frame of the client message protocol (TCP 37373): the header
// is a compact JSON object holding "className" (string) and "msgJson" (the
// message object as JSON text). Runs on a connection's receive thread.
#include "capture/common/framed_packet.h"
#include "hub/net/frame_storage.h"
#include "hub/net/rate_window.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

enum class FrameStatus {
    message,    // `frame` holds a class name, message object and payload
    keepAlive,  // a keep-alive word was consumed; nothing to dispatch
    dropped,    // the header was JSON without a usable "className"/"msgJson"; connection stays
    closed,     // the connection broke, stalled or trickled inside a frame or sent an invalid frame; stop reading
    cut,        // the frame waited for room past the budget's deadline: its bytes were read and dropped;
                // `frame` holds its class name and message when its header had arrived, and no payload
};

// Bounds of one frame, checked before anything is allocated or parsed. A
// frame beyond maxTotal closes the connection; a header beyond
// maxHeaderBytes or a header or message JSON with more than maxJsonValues
// values is dropped (the connection stays): such a tree would cost far more
// memory than its bytes.
struct FrameLimits {
    uint32_t maxTotal = kFrameTotalLimit - 1;
    uint32_t maxHeaderBytes = 1024 * 1024;
    size_t maxJsonValues = 100000;
};

// A connection's receive deadlines, and what its reader reports of its
// progress to other threads (gettime milliseconds, relaxed atomics).
struct ReceiveWatch {
    // A frame begun (its first byte arrived) whose bytes then stop for this
    // long closes the connection: a frame half read cannot be resumed. Time
    // spent waiting for room in the budget does not count. 0: no deadline.
    int frameStallMs = 0;
    // A frame in progress for progressWindowMs (waits for room not counted)
    // that received fewer than progressFloorBytesPerSecond over its last
    // progressWindowMs closes the connection: a trickle is no progress.
    // 0: no floor.
    uint64_t progressFloorBytesPerSecond = 0;
    int64_t progressWindowMs = 0;
    // Between frames, storage beyond what an idle connection keeps goes back
    // after this long without a byte (FrameStorage::giveBackIdle). 0: never.
    int idleReleaseMs = 0;

    std::atomic<int64_t> frameStartedAt{0};  // the first byte of the frame in progress; 0 between frames
    std::atomic<int64_t> lastByteAt{0};
    std::atomic<uint64_t> frameBytes{0};     // bytes of the frame in progress so far, its word included
    std::atomic<int64_t> lastMessageAt{0};   // the last frame read whole that was not a keep-alive word
    // The bytes of frames other than keep-alive words, as they arrive.
    RateWindow received;
    // While a frame waits for room: when the wait began; 0 otherwise.
    std::atomic<int64_t> roomWaitSince{0};
    // When the last wait for room ended; 0: none yet.
    std::atomic<int64_t> roomWaitEndedAt{0};
};

// Counts the JSON values in `text` (every value, container or scalar),
// stopping once the count passes `limit`. Strings are skipped with their
// escapes; the text need not be valid JSON.
size_t countJsonValues(const char* text, size_t length, size_t limit);

struct ClientFrame {
    std::string className;
    Json::Value message;         // always an object when status is message
    const char* payload = nullptr;  // points into the receive storage; valid until the next read
    int payloadLength = 0;
    uint32_t headerBytes = 0;    // the header text's length
    bool cut = false;            // status cut: the payload was dropped
};

// Reads one frame from `fd` (non-blocking). `peer` is the dotted address
// used as prefix of the log lines. `storage` is the connection's, reused for
// every frame: a frame up to kStandingFrameBytes is read into the standing
// part; a larger one grows it as its bytes arrive (its capacity to at most
// twice what arrived and never past the frame, its charge to the budget
// never past what arrived), never to the announced size up front.
// `lastReceive`, when not null, gets the `gettime` of the frame's total
// word. `watch`, when not null, sets the deadlines and gets the progress.
// Never throws.
FrameStatus readClientFrame(int fd, const char* peer, FrameStorage& storage, ClientFrame& frame,
                            int64_t* lastReceive, const FrameLimits& limits = {}, ReceiveWatch* watch = nullptr);
