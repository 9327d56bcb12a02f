#pragma once
// The SSID hash shared by the hosted-network library and its host: h = h * 33 + b
// over the bytes, each byte taken as signed, wrapping at 32 bits. Header-only
// because no deliverable links another.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace wifryn {

inline uint32_t hash33(std::string_view text) {
    uint32_t h = 0;
    for (char c : text) {
        // Signed on every ABI: plain char is unsigned on some of them.
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    }
    return h;
}

// The hash as "%08u" (8 to 10 digits), cut to its first n characters.
inline std::string hashDigits(std::string_view text, size_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(hash33(text)));
    std::string out(digits);
    if (out.size() > n) out.resize(n);
    return out;
}

}  // namespace wifryn
