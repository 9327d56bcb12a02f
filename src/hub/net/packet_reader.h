#pragma once
// Reader of one frame of the client message protocol (TCP 37373): the header
// is a compact JSON object holding "className" (string) and "msgJson" (the
// message object as JSON text). Runs on a connection's receive thread.
#include "capture/common/framed_packet.h"
#include "hub/net/receive_buffer.h"

#include <json/value.h>

#include <cstdint>
#include <string>

enum class FrameStatus {
    message,    // `frame` holds a class name, message object and payload
    keepAlive,  // a keep-alive word was consumed; nothing to dispatch
    dropped,    // the header was JSON without a usable "className"/"msgJson"; connection stays
    closed,     // the connection broke or sent an invalid frame; stop reading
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

// Counts the JSON values in `text` (every value, container or scalar),
// stopping once the count passes `limit`. Strings are skipped with their
// escapes; the text need not be valid JSON.
size_t countJsonValues(const char* text, size_t length, size_t limit);

struct ClientFrame {
    std::string className;
    Json::Value message;         // always an object when status is message
    const char* payload = nullptr;  // points into the receive buffer; valid until the next read
    int payloadLength = 0;
};

// Frames up to this size are read into the buffer's standing storage;
// larger ones ask the gate first and grow the buffer as their bytes arrive.
constexpr uint32_t kStandingFrameBytes = 64 * 1024;

// Asked before the body of a frame larger than kStandingFrameBytes is read.
class FrameGate {
public:
    // May wait; false ends the read (the connection is ending).
    virtual bool admit(uint32_t total) = 0;

protected:
    ~FrameGate() = default;
};

// Reads one frame from `fd`. `peer` is the dotted address used as prefix of
// the log lines. `buffer` is the connection's receive buffer, reused for
// every frame: it grows as a frame's bytes arrive (never more than twice
// what arrived, beyond the standing storage), never to the announced size up
// front; the caller shrinks it after a large frame. `lastReceive`, when not
// null, gets the `gettime` of the frame's total word. `gate`, when not null,
// is asked before a large frame's body (see FrameGate). Never throws.
FrameStatus readClientFrame(int fd, const char* peer, ReceiveBuffer& buffer, ClientFrame& frame,
                            int64_t* lastReceive, const FrameLimits& limits = {}, FrameGate* gate = nullptr);
