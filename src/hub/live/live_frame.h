#pragma once
// Frames of the live-stream connection (TCP 37374). The layout is the
// framed packet's (u32 LE total, u32 LE header length, header, payload), but
// the header differs from the message connection's: it is the compact JSON
// {"className", "dataLength", "msgJson"} with "dataLength" beside the class
// name and "msgJson" the message object's compact text (trailing newline
// included) as a JSON string. No Qt; any thread.
#include "capture/common/my_buffer.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr const char* kLiveOpen = "com.vantrel.tq.msg.MsgLiveOpen";
constexpr const char* kLiveData = "com.vantrel.tq.msg.MsgLiveData";
constexpr const char* kLiveClose = "com.vantrel.tq.msg.MsgLiveClose";

// One immutable frame, shared by every viewer it is queued on. Null when it
// cannot be built (a payload near 2 GiB).
std::shared_ptr<MyBuffer> packLiveFrame(const std::string& className, const Json::Value& message,
                                        const void* payload, int payloadLength);

// A viewer's bytes, taken as they arrive. Viewers have no requests: of the
// frame in progress only its two words and header are kept (the header is
// parsed, and "msgJson" inside it, when complete); payload bytes are counted
// and dropped at once. One per viewer, on the I/O thread.
class LiveInboundScanner {
public:
    // Headers above this close the viewer: no viewer message comes near it.
    static constexpr uint32_t kMaxHeaderBytes = 64 * 1024;

    // False when the bytes break the limits (a total above 0xFFFFFF or below
    // 4, a header length past the frame or above kMaxHeaderBytes) or a
    // header or its "msgJson" is not JSON: the viewer is to be closed, and
    // nothing more is to be fed.
    bool feed(const char* data, size_t size);
    // Whole frames and keep-alive words taken so far.
    int64_t framesTaken() const { return framesTaken_; }
    // Bytes held now (at most 8 + kMaxHeaderBytes).
    size_t keptBytes() const { return head_.size(); }
    // A frame has begun and is not complete.
    bool midFrame() const { return !head_.empty() || payloadLeft_ > 0; }

private:
    // Appends from `data` until head_ holds `want` bytes; true when it does.
    bool fill(const char*& data, size_t& size, size_t want);
    bool takeHeader();

    std::string head_;       // the words and header of the frame in progress
    uint64_t payloadLeft_ = 0;  // payload bytes of the current frame still to drop
    int64_t framesTaken_ = 0;
};
