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
#include <memory>
#include <string>

constexpr const char* kLiveOpen = "com.vantrel.tq.msg.MsgLiveOpen";
constexpr const char* kLiveData = "com.vantrel.tq.msg.MsgLiveData";
constexpr const char* kLiveClose = "com.vantrel.tq.msg.MsgLiveClose";

// One immutable frame, shared by every viewer it is queued on. Null when it
// cannot be built (a payload near 2 GiB).
std::shared_ptr<MyBuffer> packLiveFrame(const std::string& className, const Json::Value& message,
                                        const void* payload, int payloadLength);

// What a viewer's received bytes hold at their front.
enum class LiveFrameCheck {
    needMore,   // no complete frame yet
    keepAlive,  // the 4 zero bytes
    frame,      // one complete, parsable frame of `length` bytes
    bad,        // limits broken or JSON unparsable: the viewer is closed
};

// Looks at the first `size` bytes; `length` is how many bytes to drop for
// keepAlive and frame.
LiveFrameCheck checkLiveFrame(const char* data, size_t size, size_t& length);
