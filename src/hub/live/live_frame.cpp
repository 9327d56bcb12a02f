/*
 * Builds the frames sent to viewers and consumes what viewers send back. The scanner is resumable:
 * head_ grows to 4 bytes, then 8, then 8 plus the header length, after which payloadLeft_ counts
 * the payload down. Input that ends early leaves that state in place for the next feed.
 */
#include "hub/live/live_frame.h"

#include "capture/common/framed_packet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
uint32_t readWord(const char* p)
{
    // Read as unsigned: where char is signed, a byte of 0x80 or more would spread its sign over
    // the higher bytes.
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

// `want` is the full size head_ must reach, not an increment: with 4 bytes held, a want of 8 takes
// at most 4 more.
bool LiveInboundScanner::fill(const char*& data, size_t& size, size_t want)
{
    if (head_.size() < want) {
        const size_t n = std::min(size, want - head_.size());
        head_.append(data, n);
        data += n;
        size -= n;
    }
    return head_.size() >= want;
}

bool LiveInboundScanner::takeHeader()
{
    const uint32_t headerLength = readWord(head_.data() + 4);
    Json::Value header, message;
    if (!parseJsonText(head_.data() + 8, headerLength, header) || !header.isObject())
        return false;
    const Json::Value& text = header["msgJson"];
    if (!text.isString())
        return false;
    const std::string inner = text.asString();
    return parseJsonText(inner.data(), inner.size(), message);
}

bool LiveInboundScanner::feed(const char* data, size_t size)
{
    while (size > 0) {
        if (payloadLeft_ > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(payloadLeft_, size));
            payloadLeft_ -= n;
            data += n;
            size -= n;
            if (payloadLeft_ == 0)
                ++framesTaken_;
            continue;
        }
        if (!fill(data, size, 4))
            return true;
        const uint32_t total = readWord(head_.data());
        // A zero total is a whole keep-alive by itself; no header length follows it.
        if (total == 0) {
            head_.clear();
            ++framesTaken_;
            continue;
        }
        if (!fill(data, size, 8))
            return true;
        const uint32_t headerLength = readWord(head_.data() + 4);
        // The test for a total below 4 comes first because total - 4 is unsigned and would wrap.
        if (total < 4 || total > kMaxViewerTotal || headerLength > total - 4 || headerLength > kMaxHeaderBytes)
            return false;
        if (!fill(data, size, 8 + size_t(headerLength)))
            return true;
        if (!takeHeader())
            return false;
        // The total counts the header length word but not itself: total 100 with a 60-byte header
        // leaves 100 - 4 - 60 = 36 payload bytes.
        payloadLeft_ = total - 4 - headerLength;
        head_.clear();
        if (head_.capacity() > 4096)
            head_.shrink_to_fit();  // a large header's storage goes with it
        if (payloadLeft_ == 0)
            ++framesTaken_;
    }
    return true;
}
