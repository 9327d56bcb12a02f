#pragma once
// The capture link between the capture program (writer of frames, link
// server) and the capture library (reader, link client): the names of the
// two per-user shared objects, the loopback port, the packet limits and the
// header style both sides use. Stateless; callable from any thread; nothing
// here throws.
//
// Header of a link packet (framed layout, see framed_packet.h): a JSON object
// {"cmd": string, "msg": value} written with jsoncpp's StreamWriterBuilder at
// its defaults (tab indentation, " : ", nested objects on a new line, no
// final newline). Payloads are never used (payload length 0).
#include "capture/common/my_buffer.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

// Size of the frame memory: 4096 x 2160 pixels of 4 bytes.
constexpr int64_t kFrameMemoryBytes = 0x21C0000;
constexpr uint16_t kCaptureLinkPort = 41110;
// Largest total word either side accepts (16 MiB - 1).
constexpr uint32_t kLinkTotalMax = 0xFFFFFF;

// Where the two sides meet. The defaults are the product's; tests pass their
// own names and an ephemeral port.
struct CaptureLinkNames {
    std::string frameMemory;  // POSIX shm name of the frame memory
    std::string frameMutex;   // POSIX shm name of the object holding the frame mutex
    uint16_t port = kCaptureLinkPort;
};

// "/VRIX_FileMapping.<uid>", "/VRIX_Mutex.<uid>", 41110.
CaptureLinkNames defaultCaptureLinkNames();

// The styled header text of {"cmd": cmd, "msg": msg}.
std::string styledLinkHeader(const std::string& cmd, const Json::Value& msg);

// One framed link packet without payload (total = header length + 4). Null
// only when the header would not fit a frame.
std::shared_ptr<MyBuffer> buildLinkPacket(const std::string& cmd, const Json::Value& msg);

// Reads `object[key]` as an int with jsoncpp's asInt conversions (null and an
// absent key give 0, booleans 0/1, reals truncated) but without its throws:
// false, `out` untouched, for a string, array or object, for a number outside
// the int range (NaN included), or when `object` is neither an object nor null.
bool readLinkInt(const Json::Value& object, const char* key, int& out);
