#include "hub/net/packet_reader.h"

#include "capture/common/clock.h"
#include "capture/common/framed_packet.h"
#include "platform/logger.h"
#include "capture/common/tcp_io.h"

#include <cerrno>
#include <exception>

namespace {

// Header fields must be strings; a message object must be an object (the
// handlers read members from it, and jsoncpp throws on member access of
// anything else).
bool unpackHeader(const Json::Value& header, ClientFrame& frame)
{
    if (!header.isObject())
        return false;
    const Json::Value& className = header["className"];
    const Json::Value& msgJson = header["msgJson"];
    if (!className.isString() || !msgJson.isString())
        return false;
    const std::string text = msgJson.asString();
    Json::Value message;
    if (!parseJsonText(text.data(), text.size(), message) || !message.isObject())
        return false;
    frame.className = className.asString();
    frame.message = std::move(message);
    return true;
}

FrameStatus readFrame(int fd, const char* peer, MyBuffer& buffer, ClientFrame& frame, int64_t* lastReceive)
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
    char* data = static_cast<char*>(buffer.getBuffer(static_cast<int>(total)));
    r = TcpRecv(fd, static_cast<int>(total), data);
    if (r < 1) {
        logout("%s TcpRecv(json & data : %d): %d, err: %d", peer, static_cast<int>(total), r, errno);
        return FrameStatus::closed;
    }
    buffer.setLen(static_cast<int>(total));
    const uint32_t headerLength = readFrameWord(data);
    if (headerLength > total - kFrameWordBytes) {
        logout("%s totalLen: %d is invalid", peer, static_cast<int>(total));
        return FrameStatus::closed;
    }
    Json::Value header;
    if (!parseJsonText(data + kFrameWordBytes, headerLength, header)) {
        // The historical text of this failure, kept for log readers.
        logout("%s select < 0", peer);
        return FrameStatus::closed;
    }
    if (!unpackHeader(header, frame)) {
        logout("%s parse buffer failed!!!!!", peer);
        return FrameStatus::dropped;
    }
    frame.payload = data + kFrameWordBytes + headerLength;
    frame.payloadLength = static_cast<int>(total - kFrameWordBytes - headerLength);
    return FrameStatus::message;
}

}  // namespace

FrameStatus readClientFrame(int fd, const char* peer, MyBuffer& buffer, ClientFrame& frame, int64_t* lastReceive)
{
    frame.className.clear();
    frame.message = Json::Value();
    frame.payload = nullptr;
    frame.payloadLength = 0;
    try {
        return readFrame(fd, peer, buffer, frame, lastReceive);
    } catch (const std::exception&) {
        // Only allocation failure can reach here; the connection cannot go on.
        logout("%s parse buffer failed!!!!!", peer);
        return FrameStatus::closed;
    }
}
