#pragma once
// The pointer motion that UM_SPOT_COMMAND wParam 5 carries to the spotlight
// in its lParam: dx in the upper 16 bits, dy in the lower 16 bits, each a
// signed 16-bit value. The halves are packed apart (not added), so a
// negative dy leaves dx whole. Both the sender and the spotlight use these.
#include <algorithm>
#include <cstdint>

struct SpotMove {
    int16_t dx = 0;
    int16_t dy = 0;
};

// Values beyond the 16-bit range saturate.
constexpr intptr_t packSpotMove(int dx, int dy)
{
    auto half = [](int v) { return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767))); };
    return static_cast<intptr_t>((uint32_t(half(dx)) << 16) | half(dy));
}

constexpr SpotMove unpackSpotMove(intptr_t lParam)
{
    auto bits = static_cast<uint32_t>(lParam);
    return {static_cast<int16_t>(bits >> 16), static_cast<int16_t>(bits & 0xFFFF)};
}
