#pragma once
// What each end of the capture link makes of the bytes its peer sent: the
// received-byte buffer with its packet parse, and the decisions on the two
// commands. No sockets and no shared memory: the link server's connections
// and the library's reader thread feed the bytes they read and act on the
// result.
//
// Threads: a LinkReader belongs to the one thread that reads its
// connection; the free functions are stateless and callable from any thread.
#include "capture/common/my_buffer.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

// The two ends judge a malformed packet differently: the capture program
// drops a client whose header lacks "cmd" or "msg" (or is no object); the
// library passes such a packet over and reads on.
enum class LinkEnd { program, library };

enum class LinkRead {
    wait,        // no whole packet buffered yet
    bad,         // the stream cannot be read on: the caller ends the connection
    keepAlive,   // a keep-alive word was dropped
    passedOver,  // a whole packet without a command was dropped (library only)
    packet,      // `packet` holds the next command
};

// One received command. `payload` points into the reader's buffer and stays
// valid until the reader's next call.
struct LinkPacket {
    std::string cmd;  // empty when "cmd" is not text
    Json::Value msg;
    const char* payload = nullptr;
    int payloadLength = 0;
};

class LinkReader {
public:
    explicit LinkReader(LinkEnd end) : end_(end) {}

    // Appends received bytes. Throws std::bad_alloc only.
    void append(const char* bytes, int length);
    // Takes the next packet from the front of the buffer. Once it said bad it
    // says bad again without looking. May throw std::bad_alloc.
    LinkRead next(LinkPacket& packet);
    // Drops everything buffered (the connection is gone).
    void reset();

    int buffered() const { return buffer_->getLen(); }
    int capacity() const { return buffer_->getCapacity(); }

private:
    LinkRead parse(LinkPacket& packet);

    LinkEnd end_;
    bool bad_ = false;
    int taken_ = 0;  // bytes of the packet last handed out, dropped at the next call
    std::unique_ptr<MyBuffer> buffer_ = std::make_unique<MyBuffer>();
};

// The command words of the link.
inline constexpr char kSetFrameRate[] = "set-frame-rate";
inline constexpr char kCaptureFrameData[] = "capture-frame-data";

// The capture program's reading of "set-frame-rate": true with the client's
// new rate (clamped to 0..60 frames per second); false for any other
// command and for a "frameRate" that is no int (the message has no effect).
bool frameRateRequest(const std::string& cmd, const Json::Value& msg, int& rate);

// A frame the capture program announced: B, G, R, A pixels, `height` rows of
// `linesize` bytes at offset 0 of the frame memory.
struct FrameGeometry {
    int width = 0;
    int height = 0;
    int linesize = 0;
    int64_t bytes() const { return static_cast<int64_t>(height) * linesize; }
};

// The library's reading of "capture-frame-data" against a frame memory of
// `frameMemoryBytes` bytes: true when the announced frame is one to deliver,
// that is one whose rows of width x 4 bytes all lie inside the memory. The
// announcement before the first image (0 x 0), sizes that are no int, and
// frames that would not fit are not delivered.
bool frameAnnouncement(const std::string& cmd, const Json::Value& msg, int64_t frameMemoryBytes,
                       FrameGeometry& frame);

// The "msg" values the two ends send: {"frameRate": rate} and
// {"width", "height", "linesize"}.
Json::Value frameRateMessage(int rate);
Json::Value frameAnnouncementMessage(const FrameGeometry& frame);
