#include "hub/net/packet_reader.h"

#include "capture/common/clock.h"
#include "capture/common/framed_packet.h"
#include "platform/logger.h"
#include "capture/common/tcp_io.h"

#include <algorithm>
#include <cerrno>
#include <exception>

namespace {

// Header fields must be strings; a message object must be an object (the
// handlers read members from it, and jsoncpp throws on member access of
// anything else).
bool unpackHeader(const Json::Value& header, ClientFrame& frame, const FrameLimits& limits)
{
    if (!header.isObject())
        return false;
    const Json::Value& className = header["className"];
    const Json::Value& msgJson = header["msgJson"];
    if (!className.isString() || !msgJson.isString())
        return false;
    const std::string text = msgJson.asString();
    if (countJsonValues(text.data(), text.size(), limits.maxJsonValues) > limits.maxJsonValues)
        return false;
    Json::Value message;
    if (!parseJsonText(text.data(), text.size(), message) || !message.isObject())
        return false;
    frame.className = className.asString();
    frame.message = std::move(message);
    return true;
}

// Reads the `total` bytes of a frame's body into `buffer`, growing it with
// what arrived: a large frame takes at most as much more room as it has
// bytes already. The result as TcpRecv's; -2 when out of memory.
int readBody(int fd, ReceiveBuffer& buffer, uint32_t total)
{
    size_t have = 0;
    while (have < total) {
        size_t step = total - have;
        if (total > kStandingFrameBytes)
            step = std::min<size_t>(step, std::max<size_t>(kStandingFrameBytes, have));
        if (!buffer.reserve(have + step))
            return -2;
        const int r = TcpRecv(fd, static_cast<int>(step), buffer.data() + have);
        if (r < 1)
            return r;
        have += step;
    }
    return static_cast<int>(total);
}

FrameStatus readFrame(int fd, const char* peer, ReceiveBuffer& buffer, ClientFrame& frame, int64_t* lastReceive,
                      const FrameLimits& limits, FrameGate* gate)
{
    unsigned char word[kFrameWordBytes];
    int r = TcpRecv(fd, kFrameWordBytes, word);
    if (r < 1) {
        logout("%s TcpRecv(totalLen 4): %d, err: %d", peer, r, errno);
        return FrameStatus::closed;
    }
    if (lastReceive)
        *lastReceive = gettime();
    const uint32_t total = readFrameWord(word);
    if (total == 0)
        return FrameStatus::keepAlive;
    if (total < static_cast<uint32_t>(kFrameWordBytes) || total >= kFrameTotalLimit) {
        logout("%s totalLen: %d is invalid", peer, static_cast<int>(total));
        return FrameStatus::closed;
    }
    if (total > limits.maxTotal) {
        logout("%s frame of %u bytes over this connection's limit of %u, closing", peer, total, limits.maxTotal);
        return FrameStatus::closed;
    }
    if (total > kStandingFrameBytes && gate && !gate->admit(total))
        return FrameStatus::closed;
    r = readBody(fd, buffer, total);
    if (r == -2) {
        logout("%s no memory for a frame of %u bytes, closing", peer, total);
        return FrameStatus::closed;
    }
    if (r < 1) {
        logout("%s TcpRecv(json & data : %d): %d, err: %d", peer, static_cast<int>(total), r, errno);
        return FrameStatus::closed;
    }
    const char* data = buffer.data();
    const uint32_t headerLength = readFrameWord(data);
    if (headerLength > total - kFrameWordBytes) {
        logout("%s totalLen: %d is invalid", peer, static_cast<int>(total));
        return FrameStatus::closed;
    }
    if (headerLength > limits.maxHeaderBytes ||
        countJsonValues(data + kFrameWordBytes, headerLength, limits.maxJsonValues) > limits.maxJsonValues) {
        logout("%s header of %u bytes too large to parse, dropped", peer, headerLength);
        return FrameStatus::dropped;
    }
    Json::Value header;
    if (!parseJsonText(data + kFrameWordBytes, headerLength, header)) {
        // The historical text of this failure, kept for log readers.
        logout("%s select < 0", peer);
        return FrameStatus::closed;
    }
    if (!unpackHeader(header, frame, limits)) {
        logout("%s parse buffer failed!!!!!", peer);
        return FrameStatus::dropped;
    }
    frame.payload = data + kFrameWordBytes + headerLength;
    frame.payloadLength = static_cast<int>(total - kFrameWordBytes - headerLength);
    return FrameStatus::message;
}

}  // namespace

size_t countJsonValues(const char* text, size_t length, size_t limit)
{
    // A value starts at each scalar or container opening outside strings; a
    // scalar's remaining characters do not start another one.
    size_t count = 0;
    bool inString = false, inScalar = false;
    for (size_t i = 0; i < length && count <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            ++count;
            inScalar = false;
            break;
        case '{': case '[':
            ++count;
            inScalar = false;
            break;
        case ',': case ':': case ']': case '}': case ' ': case '\t': case '\n': case '\r':
            inScalar = false;
            break;
        default:
            if (!inScalar)
                ++count;
            inScalar = true;
            break;
        }
    }
    return count;
}

FrameStatus readClientFrame(int fd, const char* peer, ReceiveBuffer& buffer, ClientFrame& frame, int64_t* lastReceive,
                            const FrameLimits& limits, FrameGate* gate)
{
    frame.className.clear();
    frame.message = Json::Value();
    frame.payload = nullptr;
    frame.payloadLength = 0;
    try {
        return readFrame(fd, peer, buffer, frame, lastReceive, limits, gate);
    } catch (const std::exception&) {
        // Only allocation failure can reach here; the connection cannot go on.
        logout("%s parse buffer failed!!!!!", peer);
        return FrameStatus::closed;
    }
}
