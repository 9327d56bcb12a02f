/*
 * Decodes UTF-8 one code point at a time and stores each in one wchar_t. utf8ToWide() loops until
 * the input or the room runs out. nextCodePoint() consumes at least one byte per call, so
 * malformed input cannot stall that loop.
 */
#include "wifryn/wide_text.h"

#include <cstdint>

namespace wifryn {

namespace {

// One code point from the front of `in`; advances `in`. U+FFFD for a
// malformed, overlong or surrogate sequence (one byte consumed).
char32_t nextCodePoint(std::string_view& in) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        in.remove_prefix(1);
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    }
    // Length 0 means a stray continuation byte or a lead of 0xF8 and above.
    if (length == 0 || in.size() < length) {
        in.remove_prefix(1);
        return 0xFFFD;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            in.remove_prefix(1);
            return 0xFFFD;
        }
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // C0 80 gives 0, below the minimum 0x80, so it is refused as overlong.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        in.remove_prefix(1);
        return 0xFFFD;
    }
    in.remove_prefix(length);
    return cp;
}

}  // namespace

size_t utf8ToWide(std::string_view utf8, wchar_t* out, size_t capacity) {
    if (capacity == 0) return 0;
    size_t written = 0;
    // One place stays free for the terminator.
    while (!utf8.empty() && written + 1 < capacity) {
        out[written++] = static_cast<wchar_t>(nextCodePoint(utf8));
    }
    out[written] = L'\0';
    return written;
}

}  // namespace wifryn
