// libFuzzer target: what a live viewer sends, through the inbound scanner.
// The first byte seeds how the rest is cut into reads; the scan must not
// depend on the cut: fed whole and fed in pieces it takes the same frames and
// closes (or not) alike. The scanner never keeps more than a frame's words
// and its header, and it agrees with a plain walk over the whole stream.
#include "capture/common/framed_packet.h"
#include "hub/live/live_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#define check(holds) ((holds) ? void(0) : (std::fprintf(stderr, "broken: %s\n", #holds), std::abort()))

struct Result {
    bool open = true;
    int64_t frames = 0;
};

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The whole stream at once, frame by frame.
Result walk(const uint8_t* data, size_t size)
{
    Result r;
    size_t i = 0;
    while (i + 4 <= size) {
        const uint32_t total = word(data + i);
        if (total == 0) {
            ++r.frames;
            i += 4;
            continue;
        }
        if (i + 8 > size)
            break;
        const uint32_t headerLength = word(data + i + 4);
        if (total < 4 || total > 0xFFFFFF || headerLength > total - 4 || headerLength > LiveInboundScanner::kMaxHeaderBytes) {
            r.open = false;
            break;
        }
        if (i + 8 + headerLength > size)
            break;
        Json::Value header, message;
        const char* text = reinterpret_cast<const char*>(data + i + 8);
        if (!parseJsonText(text, headerLength, header) || !header.isObject() || !header["msgJson"].isString()) {
            r.open = false;
            break;
        }
        const std::string inner = header["msgJson"].asString();
        if (!parseJsonText(inner.data(), inner.size(), message)) {
            r.open = false;
            break;
        }
        if (i + 4 + total > size)
            break;
        ++r.frames;
        i += 4 + total;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    uint32_t cut = data[0] * 2654435761u + 1;
    ++data;
    --size;
    const char* bytes = reinterpret_cast<const char*>(data);

    LiveInboundScanner whole;
    const Result expected = walk(data, size);
    check(whole.feed(bytes, size) == expected.open);
    check(whole.framesTaken() == expected.frames);
    check(whole.keptBytes() <= 8 + LiveInboundScanner::kMaxHeaderBytes);

    LiveInboundScanner pieces;
    bool open = true;
    for (size_t i = 0; i < size && open;) {
        cut = cut * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size - i, 1 + (cut >> 16) % 23);
        open = pieces.feed(bytes + i, n);
        check(pieces.keptBytes() <= 8 + LiveInboundScanner::kMaxHeaderBytes);
        i += n;
    }
    check(open == expected.open);
    check(pieces.framesTaken() == expected.frames);
    return 0;
}
