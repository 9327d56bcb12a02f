#pragma once
// The frame layout shared by every stream connection (client protocol, live
// stream, capture link) and the UDP discovery reply. All integers are
// little-endian:
//
//   offset 0  u32 total          bytes that follow this word = 4 + header length + payload length
//   offset 4  u32 header length  bytes of the header text
//   offset 8  header             UTF-8 JSON text of one object
//   then      payload            raw bytes, may be empty
//
// A total of 0 with nothing after it is the keep-alive word. Everything here
// is stateless and callable from any thread; no function throws.
#include "capture/common/my_buffer.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Totals at or above this value are refused by the readers (16 MiB).
constexpr uint32_t kFrameTotalLimit = 0x1000000u;
// Size of the total and header-length words.
constexpr int kFrameWordBytes = 4;

uint32_t readFrameWord(const void* bytes);
void writeFrameWord(void* bytes, uint32_t value);

// One whole frame holding `header` and `payloadLength` bytes of `payload`.
// The buffer is immutable once built and is shared by reference between the
// send queues it is put on. Null when the frame would not fit a MyBuffer
// (a payload near 2 GiB) or payloadLength < 0.
std::shared_ptr<MyBuffer> buildFrame(const std::string& header, const void* payload, int payloadLength);

// The 4 zero bytes; one immutable buffer shared by every caller.
std::shared_ptr<MyBuffer> keepAliveFrame();

// The compact writer of the protocols: no blanks or indentation, object keys
// in lexicographic order, non-ASCII text as raw UTF-8 (never \u escapes),
// and a newline after the top-level value, which is part of the text.
std::string compactJson(const Json::Value& value);

// Parses `length` bytes of JSON text (comments allowed, trailing text after
// the value ignored, nesting limited to 256 levels). False, with `out` left
// null, when the text is not JSON or nests too deep; never throws.
bool parseJsonText(const char* text, size_t length, Json::Value& out);
