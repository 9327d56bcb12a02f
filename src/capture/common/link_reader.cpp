#include "capture/common/link_reader.h"
#include "capture/common/capture_link.h"
#include "capture/common/framed_packet.h"

#include <algorithm>

namespace {

// Makes `buffer` hold at least `bytes` bytes, keeping its content: a reader
// that knows a packet's total grows once to exactly the packet instead of
// once per read (which copies a 16 MiB packet some thousand times).
void reserveKeepingContent(std::unique_ptr<MyBuffer>& buffer, int bytes)
{
    if (buffer->getCapacity() >= bytes)
        return;
    auto grown = std::make_unique<MyBuffer>(static_cast<unsigned>(bytes), nullptr);
    grown->appendBuffer(buffer->getBuffer(), buffer->getLen());
    buffer = std::move(grown);
}

}  // namespace

void LinkReader::append(const char* bytes, int length)
{
    buffer_->appendBuffer(bytes, length);
}

void LinkReader::reset()
{
    buffer_->resetBuffer();
    taken_ = 0;
}

LinkRead LinkReader::next(LinkPacket& packet)
{
    if (bad_)
        return LinkRead::bad;
    buffer_->eraseData(taken_);
    taken_ = 0;
    const LinkRead read = parse(packet);
    if (read == LinkRead::bad)
        bad_ = true;
    return read;
}

LinkRead LinkReader::parse(LinkPacket& packet)
{
    const int buffered = buffer_->getLen();
    const char* data = buffer_->getBuffer();
    if (buffered < kFrameWordBytes)
        return LinkRead::wait;
    const uint32_t total = readFrameWord(data);
    if (total == 0) {
        taken_ = kFrameWordBytes;
        return LinkRead::keepAlive;
    }
    if (buffered < 2 * kFrameWordBytes)
        return LinkRead::wait;
    // Both ends refuse totals above the limit: a larger one would make them
    // buffer up to 4 GiB, and total + 4 wraps in 32 bits.
    if (total > kLinkTotalMax)
        return LinkRead::bad;
    const uint32_t headerLength = readFrameWord(data + kFrameWordBytes);
    const uint32_t least = end_ == LinkEnd::program ? 4 : 5;
    if (total < least || headerLength > total - 4 || (end_ == LinkEnd::library && headerLength < 1))
        return LinkRead::bad;
    const int frameBytes = static_cast<int>(total) + kFrameWordBytes;
    if (buffered < frameBytes) {
        // The total is known: grow once to the whole packet.
        reserveKeepingContent(buffer_, frameBytes);
        return LinkRead::wait;
    }
    const char* headerText = data + 2 * kFrameWordBytes;
    Json::Value header;
    if (!parseJsonText(headerText, headerLength, header))
        return LinkRead::bad;
    if (!header.isObject() || !header.isMember("cmd") || !header.isMember("msg")) {
        if (end_ == LinkEnd::program)
            return LinkRead::bad;
        taken_ = frameBytes;
        return LinkRead::passedOver;
    }
    const Json::Value& cmd = header["cmd"];
    // A command that is not text names no command of ours.
    packet.cmd = cmd.isString() ? cmd.asString() : std::string();
    packet.msg = std::move(header["msg"]);
    packet.payload = headerText + headerLength;
    packet.payloadLength = static_cast<int>(total - 4 - headerLength);
    taken_ = frameBytes;
    return LinkRead::packet;
}

bool frameRateRequest(const std::string& cmd, const Json::Value& msg, int& rate)
{
    if (cmd != kSetFrameRate)
        return false;
    int asked = 0;
    if (!readLinkInt(msg, "frameRate", asked))
        return false;
    rate = std::clamp(asked, 0, 60);
    return true;
}

bool frameAnnouncement(const std::string& cmd, const Json::Value& msg, int64_t frameMemoryBytes,
                       FrameGeometry& frame)
{
    if (cmd != kCaptureFrameData)
        return false;
    FrameGeometry f;
    if (!readLinkInt(msg, "width", f.width) || !readLinkInt(msg, "height", f.height) ||
        !readLinkInt(msg, "linesize", f.linesize))
        return false;
    // The host copies width x 4 bytes of each of height rows: anything that
    // would make it read past the memory is not a frame.
    if (f.width <= 0 || f.height <= 0 || f.linesize < 4LL * f.width || f.bytes() > frameMemoryBytes)
        return false;
    frame = f;
    return true;
}

Json::Value frameRateMessage(int rate)
{
    Json::Value msg(Json::objectValue);
    msg["frameRate"] = rate;
    return msg;
}

Json::Value frameAnnouncementMessage(const FrameGeometry& frame)
{
    Json::Value msg(Json::objectValue);
    msg["width"] = frame.width;
    msg["height"] = frame.height;
    msg["linesize"] = frame.linesize;
    return msg;
}
