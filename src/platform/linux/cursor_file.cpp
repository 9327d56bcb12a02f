#include "platform/linux/cursor_file.h"

#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using Bytes = std::span<const uint8_t>;
using cursor_limits::kMaxSide;

// Little-endian reads; the caller has checked that the bytes exist.
uint16_t u16(Bytes b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(Bytes b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t be32(Bytes b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
bool tagIs(Bytes b, size_t at, const char* tag) { return std::memcmp(b.data() + at, tag, 4) == 0; }

bool fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return false;
}

// A PNG payload. Its header is checked before decoding so that no picture
// larger than the container allows is ever allocated.
bool decodePng(Bytes payload, CursorFrame& out, std::string* error)
{
    if (payload.size() < 33 || be32(payload, 8) != 13 || !tagIs(payload, 12, "IHDR"))
        return fail(error, "PNG header truncated");
    uint32_t width = be32(payload, 16), height = be32(payload, 20);
    if (width < 1 || height < 1 || width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide))
        return fail(error, "PNG picture size out of range");
    QImage image;
    if (!image.loadFromData(payload.data(), int(payload.size()), "PNG") || image.width() != int(width) ||
        image.height() != int(height))
        return fail(error, "PNG data does not decode");
    image = image.convertToFormat(QImage::Format_ARGB32);
    out.width = int(width);
    out.height = int(height);
    out.pixels.resize(size_t(width) * height);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + size_t(y) * width, image.constScanLine(y), size_t(width) * 4);
    return true;
}

// A device-independent bitmap as icons store it: BITMAPINFOHEADER with the
// height doubled, palette, colour rows, then the AND mask rows; both bottom-up,
// rows padded to 4 bytes. 32-bit pictures carry their own alpha; when every
// alpha byte is 0, and for the other depths, the AND mask decides (1 =
// transparent; screen-inverting pixels cannot be shown and stay transparent).
bool decodeDib(Bytes payload, CursorFrame& out, std::string* error)
{
    if (payload.size() < 40)
        return fail(error, "bitmap header truncated");
    uint32_t headerBytes = u32(payload, 0);
    int32_t width = int32_t(u32(payload, 4)), doubledHeight = int32_t(u32(payload, 8));
    uint16_t bitCount = u16(payload, 14);
    uint32_t compression = u32(payload, 16), coloursUsed = u32(payload, 32);
    if (headerBytes < 40 || headerBytes > payload.size())
        return fail(error, "bitmap header size out of range");
    if (width < 1 || width > kMaxSide || doubledHeight < 2 || doubledHeight > 2 * kMaxSide || doubledHeight % 2)
        return fail(error, "bitmap size out of range");
    if (compression != 0)
        return fail(error, "compressed bitmap");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return fail(error, "unsupported bit depth");
    const size_t w = size_t(width), h = size_t(doubledHeight / 2);
    const size_t paletteMax = bitCount <= 8 ? size_t(1) << bitCount : 0;
    const size_t paletteSize = bitCount <= 8 ? (coloursUsed ? coloursUsed : paletteMax) : 0;
    if (paletteSize > paletteMax)
        return fail(error, "palette too large");
    const size_t paletteAt = headerBytes;
    const size_t colourAt = paletteAt + 4 * paletteSize;
    const size_t colourStride = (w * bitCount + 31) / 32 * 4;
    const size_t maskAt = colourAt + colourStride * h;
    const size_t maskStride = (w + 31) / 32 * 4;
    if (maskAt + maskStride * h > payload.size())
        return fail(error, "bitmap data truncated");

    out.width = int(w);
    out.height = int(h);
    out.pixels.assign(w * h, 0);
    bool anyAlpha = false;
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* src = payload.data() + colourAt + (h - 1 - row) * colourStride;
        uint32_t* dst = out.pixels.data() + row * w;
        for (size_t x = 0; x < w; ++x) {
            uint32_t bgra;
            if (bitCount == 32) {
                bgra = uint32_t(src[x * 4]) | uint32_t(src[x * 4 + 1]) << 8 | uint32_t(src[x * 4 + 2]) << 16 |
                       uint32_t(src[x * 4 + 3]) << 24;
                anyAlpha = anyAlpha || (bgra >> 24);
            } else if (bitCount == 24) {
                bgra = uint32_t(src[x * 3]) | uint32_t(src[x * 3 + 1]) << 8 | uint32_t(src[x * 3 + 2]) << 16;
            } else {
                size_t bit = x * bitCount;
                size_t index = (src[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
                if (index >= paletteSize)
                    return fail(error, "palette index out of range");
                bgra = u32(payload, paletteAt + 4 * index) & 0x00FFFFFFu;
            }
            dst[x] = bgra;  // B, G, R, A in memory order is 0xAARRGGBB as a number
        }
    }
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* mask = payload.data() + maskAt + (h - 1 - row) * maskStride;
        uint32_t* dst = out.pixels.data() + row * w;
        for (size_t x = 0; x < w; ++x) {
            bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            if (bitCount != 32 || !anyAlpha)
                dst[x] = transparent ? 0 : (dst[x] | 0xFF000000u);
            else if ((dst[x] >> 24) == 0)
                dst[x] = 0;
        }
    }
    return true;
}

int entrySide(uint8_t stored) { return stored ? stored : 256; }

// The icon container. `iconAllowed`: type 1 (icon) is taken too, with the
// hotspot in the middle, as animations may hold icons as frames.
bool decodeIco(Bytes bytes, int preferredSide, bool iconAllowed, CursorFrame& out, std::string* error)
{
    if (bytes.size() < 6)
        return fail(error, "container header truncated");
    uint16_t type = u16(bytes, 2), count = u16(bytes, 4);
    if (u16(bytes, 0) != 0 || !(type == 2 || (iconAllowed && type == 1)))
        return fail(error, "not a cursor container");
    if (count == 0)
        return fail(error, "container holds no picture");
    const size_t directoryEnd = 6 + 16 * size_t(count);
    if (directoryEnd > bytes.size())
        return fail(error, "container directory truncated");
    size_t best = 0;
    int bestDistance = 0, bestSide = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 6 + 16 * i;
        uint64_t size = u32(bytes, at + 8), offset = u32(bytes, at + 12);
        if (size == 0)
            return fail(error, "empty picture entry");
        if (offset < directoryEnd || offset + size > bytes.size())
            return fail(error, "picture entry outside the file");
        int side = std::max(entrySide(bytes[at]), entrySide(bytes[at + 1]));
        int distance = std::abs(side - preferredSide);
        if (i == 0 || distance < bestDistance || (distance == bestDistance && side > bestSide)) {
            best = i;
            bestDistance = distance;
            bestSide = side;
        }
    }
    const size_t at = 6 + 16 * best;
    Bytes payload = bytes.subspan(u32(bytes, at + 12), u32(bytes, at + 8));
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool isPng = payload.size() >= 8 && std::memcmp(payload.data(), pngSignature, 8) == 0;
    if (!(isPng ? decodePng(payload, out, error) : decodeDib(payload, out, error)))
        return false;
    int hotspotX = type == 2 ? u16(bytes, at + 4) : out.width / 2;
    int hotspotY = type == 2 ? u16(bytes, at + 6) : out.height / 2;
    // A hotspot outside the picture is drawn at its nearest edge.
    out.hotspotX = std::min(hotspotX, out.width - 1);
    out.hotspotY = std::min(hotspotY, out.height - 1);
    return true;
}

struct AniChunks {
    std::optional<Bytes> header, rates, sequence;
    std::vector<Bytes> icons;
    bool haveFrames = false;
};

// Walks the chunks of [begin, end); each must lie inside it. A chunk of odd
// size is followed by one pad byte, which a last chunk may lack.
template <typename OnChunk>
bool walkChunks(Bytes bytes, size_t begin, size_t end, std::string* error, OnChunk onChunk)
{
    size_t at = begin;
    while (end - at >= 8) {
        uint64_t size = u32(bytes, at + 4);
        if (size > end - at - 8)
            return fail(error, "chunk runs past its container");
        if (!onChunk(at, bytes.subspan(at + 8, size_t(size))))
            return false;
        at += 8 + size_t(size);
        at += (size % 2 && at < end) ? 1 : 0;
    }
    return true;
}

bool collectAniChunks(Bytes bytes, AniChunks& chunks, std::string* error)
{
    if (bytes.size() < 12 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "ACON"))
        return fail(error, "not an animated cursor");
    uint64_t riffSize = u32(bytes, 4);
    if (riffSize < 4)
        return fail(error, "animation header truncated");
    const size_t end = size_t(std::min<uint64_t>(bytes.size(), 8 + riffSize));
    auto takeOnce = [error](std::optional<Bytes>& slot, Bytes data) {
        if (slot)
            return fail(error, "chunk repeated");
        slot = data;
        return true;
    };
    return walkChunks(bytes, 12, end, error, [&](size_t at, Bytes data) {
        if (tagIs(bytes, at, "anih"))
            return takeOnce(chunks.header, data);
        if (tagIs(bytes, at, "rate"))
            return takeOnce(chunks.rates, data);
        if (tagIs(bytes, at, "seq "))
            return takeOnce(chunks.sequence, data);
        if (!tagIs(bytes, at, "LIST") || data.size() < 4 || !tagIs(data, 0, "fram"))
            return true;  // other chunks (titles, authors) are not needed
        if (chunks.haveFrames)
            return fail(error, "chunk repeated");
        chunks.haveFrames = true;
        return walkChunks(data, 4, data.size(), error, [&](size_t inner, Bytes icon) {
            if (tagIs(data, inner, "icon")) {
                if (chunks.icons.size() >= cursor_limits::kMaxFrames)
                    return fail(error, "too many frames");
                chunks.icons.push_back(icon);
            }
            return true;
        });
    });
}

}  // namespace

std::optional<CursorFile> decodeCur(std::span<const uint8_t> bytes, int preferredSide, std::string* error)
{
    CursorFile file;
    file.frames.emplace_back();
    if (!decodeIco(bytes, preferredSide, false, file.frames.back(), error))
        return std::nullopt;
    file.steps.push_back({0, 0});
    return file;
}

std::optional<CursorFile> decodeAni(std::span<const uint8_t> bytes, int preferredSide, std::string* error)
{
    AniChunks chunks;
    if (!collectAniChunks(bytes, chunks, error))
        return std::nullopt;
    if (!chunks.header || chunks.header->size() < 36) {
        fail(error, chunks.header ? "animation header truncated" : "animation header missing");
        return std::nullopt;
    }
    const Bytes header = *chunks.header;
    const uint32_t frameCount = u32(header, 4), stepCount = u32(header, 8);
    const uint32_t defaultJiffies = u32(header, 28), flags = u32(header, 32);
    const char* why = nullptr;
    if (!(flags & 1))
        why = "frames are not cursors";  // raw bitmap frames are not supported
    else if (!chunks.haveFrames)
        why = "frame list missing";
    else if (frameCount < 1 || frameCount > cursor_limits::kMaxFrames || chunks.icons.size() != frameCount)
        why = "frame count mismatch";
    else if (stepCount < 1 || stepCount > cursor_limits::kMaxSteps)
        why = "step count out of range";
    else if (!chunks.sequence && stepCount != frameCount)
        why = "step count mismatch";
    else if ((flags & 2) && !chunks.sequence)
        why = "sequence missing";
    else if (chunks.sequence && chunks.sequence->size() / 4 < stepCount)
        why = "sequence truncated";
    else if (chunks.rates && chunks.rates->size() / 4 < stepCount)
        why = "rates truncated";
    if (why) {
        fail(error, why);
        return std::nullopt;
    }

    CursorFile file;
    file.frames.resize(frameCount);
    for (size_t i = 0; i < frameCount; ++i)
        if (!decodeIco(chunks.icons[i], preferredSide, true, file.frames[i], error))
            return std::nullopt;
    size_t pixels = 0;
    for (size_t i = 0; i < stepCount; ++i) {
        CursorStep step;
        step.frame = chunks.sequence ? u32(*chunks.sequence, 4 * i) : i;
        step.jiffies = chunks.rates ? u32(*chunks.rates, 4 * i) : defaultJiffies;
        if (step.frame >= frameCount) {
            fail(error, "sequence names a missing frame");
            return std::nullopt;
        }
        pixels += file.frames[step.frame].pixels.size();
        if (pixels > cursor_limits::kMaxAnimationPixels) {
            fail(error, "animation too large");
            return std::nullopt;
        }
        file.steps.push_back(step);
    }
    return file;
}

std::optional<CursorFile> decodeCursorFile(std::span<const uint8_t> bytes, int preferredSide, std::string* error)
{
    if (bytes.size() >= 4 && tagIs(bytes, 0, "RIFF"))
        return decodeAni(bytes, preferredSide, error);
    return decodeCur(bytes, preferredSide, error);
}

std::optional<CursorFile> loadCursorFile(const std::filesystem::path& file, int preferredSide, std::string* error)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        fail(error, "cannot open the file");
        return std::nullopt;
    }
    struct stat info {};
    std::vector<uint8_t> bytes;
    const char* why = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        why = "not a regular file";
    else if (uint64_t(info.st_size) > cursor_limits::kMaxFileBytes)
        why = "file too large";
    else {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        bytes.resize(done);  // a file that shrank meanwhile decodes as what was read
    }
    ::close(fd);
    if (why) {
        fail(error, why);
        return std::nullopt;
    }
    return decodeCursorFile(bytes, preferredSide, error);
}
