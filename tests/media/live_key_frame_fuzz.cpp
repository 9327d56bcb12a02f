// libFuzzer target: the live queue's key-frame test. The first byte picks
// the codec and what the rest is:
//   bit 7 set: the rest is one packet as it came (no crash, VP8 read by its
//              frame tag);
//   bit 7 clear: the rest describes a packet that the harness builds, a list
//              of units (length byte, NAL header byte, that many payload
//              bytes), framed as Annex-B (bit 2; bit 3: 4-byte start codes)
//              or with 4-byte lengths, each unit escaped as an encoder
//              escapes it. The test must find a key unit exactly when one
//              was built, save where the built bytes are just as well a
//              packet of the other framing (then that reading decides).
#include "media/media_player_live_queue.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool keyUnit(LiveCodec codec, uint8_t header)
{
    if (codec == LiveCodec::h264) {
        const int type = header & 0x1F;
        return type == 5 || type == 7;
    }
    const int type = (header >> 1) & 0x3F;
    return (type >= 16 && type <= 23) || type == 32 || type == 33;
}

// Emulation prevention: no 00 00 0x (x <= 3) inside a unit.
std::vector<uint8_t> escaped(const std::vector<uint8_t>& unit)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : unit) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // A unit ends in a stop bit, never in a zero byte.
    if (!out.empty() && out.back() == 0)
        out.push_back(0x80);
    return out;
}

// The reading of a packet as an exact chain of 4-byte lengths, if it is one.
int chainKey(LiveCodec codec, const std::vector<uint8_t>& p)
{
    size_t i = 0;
    bool key = false;
    while (i + 4 < p.size()) {
        const uint32_t length = (uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) | (uint32_t(p[i + 2]) << 8) | p[i + 3];
        if (length == 0 || length > p.size() - i - 4)
            return -1;
        key = key || keyUnit(codec, p[i + 4]);
        i += 4 + length;
    }
    return i == p.size() ? int(key) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t mode = data[0];
    const LiveCodec codec = static_cast<LiveCodec>((mode & 3) % 3);
    if (mode & 0x80) {
        const bool key = isLiveKeyFrame(codec, data + 1, int(size - 1));
        if (codec == LiveCodec::vp8 && size > 1 && key != ((data[1] & 1) == 0))
            std::abort();
        return 0;
    }
    if (codec == LiveCodec::vp8)
        return 0;
    const bool annexB = mode & 4;
    const bool longStartCodes = mode & 8;
    std::vector<uint8_t> packet;
    bool expected = false;
    size_t i = 1;
    while (i + 2 <= size) {
        const size_t length = data[i];
        uint8_t header = data[i + 1];
        i += 2;
        std::vector<uint8_t> unit;
        if (codec == LiveCodec::h264) {
            header &= 0x7F;  // forbidden bit
            if ((header & 0x1F) == 0)
                header |= 1;  // type 0 is unspecified
            unit.push_back(header);
        } else {
            unit.push_back(header & 0x7E);  // forbidden bit, layer 0
            unit.push_back(1);              // temporal id 0
        }
        for (size_t k = 0; k < length && i < size; ++k)
            unit.push_back(data[i++]);
        expected = expected || keyUnit(codec, unit[0]);
        unit = escaped(unit);
        if (annexB) {
            if (longStartCodes)
                packet.push_back(0);
            packet.insert(packet.end(), {0, 0, 1});
        } else {
            const uint32_t n = uint32_t(unit.size());
            packet.insert(packet.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        }
        packet.insert(packet.end(), unit.begin(), unit.end());
    }
    if (packet.empty())
        return 0;
    const int chain = annexB ? chainKey(codec, packet) : -1;
    if (chain >= 0)
        expected = chain;  // built as Annex-B, yet just as well a chain of lengths
    if (isLiveKeyFrame(codec, packet.data(), int(packet.size())) != expected)
        std::abort();
    return 0;
}
