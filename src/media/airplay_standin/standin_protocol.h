#pragma once
// The stand-in receiver kit's control socket: a per-user Unix stream socket
// "TffAirPlayKit.sock" in the runtime folder (mode 0600, peers of our uid
// only). One simulated sender at a time speaks to it; every message is a
// header {uint32 type, uint32 payload bytes} in host byte order followed by
// the payload. Commands (sender -> kit) each call their slot on the kit
// thread; reports (kit -> sender) tell what the host did to the kit.
#include <cstdint>
#include <filesystem>

namespace airplay_standin {

inline constexpr const char* kSocketName = "TffAirPlayKit.sock";
// A larger payload closes the connection.
inline constexpr uint32_t kMaxPayloadBytes = 16u << 20;

enum Message : uint32_t {
    // Commands.
    kConnect = 1,   // 304-byte sender record
    kMode = 2,      // int32 mode
    kRotation = 3,  // int32 degrees
    kFrame = 4,     // int64 stamp (90 kHz), int32 width, int32 height, Annex-B bytes
    kPcm = 5,       // 16-bit stereo 44100 Hz PCM
    kGone = 6,      // no payload
    // Reports.
    kKickedOut = 101,  // int64 CLOCK_MONOTONIC ns, then the 304 bytes given to Kickout
    kDestroyed = 102,  // int64 CLOCK_MONOTONIC ns of Destroy
};

struct Header {
    uint32_t type;
    uint32_t bytes;
};
static_assert(sizeof(Header) == 8);

inline constexpr int kFrameFieldsBytes = 16;  // stamp, width, height before the frame bytes

}  // namespace airplay_standin
