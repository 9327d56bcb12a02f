#include "hub/live/live_frame.h"

#include "capture/common/framed_packet.h"

#include <cstdint>
#include <cstring>

namespace {
uint32_t readWord(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// The largest total a viewer may send.
constexpr uint32_t kMaxViewerTotal = 0xFFFFFF;
}  // namespace

std::shared_ptr<MyBuffer> packLiveFrame(const std::string& className, const Json::Value& message,
                                        const void* payload, int payloadLength)
{
    if (payloadLength < 0)
        return nullptr;
    Json::Value header(Json::objectValue);
    header["className"] = className;
    header["dataLength"] = payloadLength;
    header["msgJson"] = compactJson(message);
    return buildFrame(compactJson(header), payload, payloadLength);
}

LiveFrameCheck checkLiveFrame(const char* data, size_t size, size_t& length)
{
    length = 0;
    if (size < 4)
        return LiveFrameCheck::needMore;
    uint32_t total = readWord(data);
    if (total == 0) {
        length = 4;
        return LiveFrameCheck::keepAlive;
    }
    if (size < 8)
        return LiveFrameCheck::needMore;
    int32_t headerLength = static_cast<int32_t>(readWord(data + 4));
    if (total < 4 || total > kMaxViewerTotal || headerLength < 0 || uint32_t(headerLength) > total - 4)
        return LiveFrameCheck::bad;
    if (size < size_t(total) + 4)
        return LiveFrameCheck::needMore;
    Json::Value header, message;
    if (!parseJsonText(data + 8, size_t(headerLength), header) || !header.isObject())
        return LiveFrameCheck::bad;
    const Json::Value& text = header["msgJson"];
    if (!text.isString())
        return LiveFrameCheck::bad;
    const std::string inner = text.asString();
    if (!parseJsonText(inner.data(), inner.size(), message))
        return LiveFrameCheck::bad;
    length = size_t(total) + 4;
    return LiveFrameCheck::frame;
}
