/*
 * Assembles cursor and animation files in memory from the inside out. A picture payload goes into
 * an IcoEntry, icoContainer puts a directory in front of the entries, and the resulting containers
 * become the frames that aniFile wraps in RIFF chunks. Numbers are appended low byte first through
 * the put helpers. Sizes and offsets are computed from the data, while the counts, flags and
 * hotspots are written as the caller gives them, so a test can state something false on purpose.
 */
#pragma once
// Builds small pointer files byte by byte for the decoder tests: icon
// containers with bitmap or PNG payloads, and RIFF "ACON" animations.
#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

// Low byte first: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
inline void putU16(ByteVector& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void putU32(ByteVector& b, uint32_t v)
{
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}
inline void putTag(ByteVector& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
// Overwrites four bytes in place without growing the vector, so at + 4 must not exceed its size.
inline void setU32(ByteVector& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A 32-bit bitmap payload from top-down 0xAARRGGBB pixels; the AND mask marks
// the pixels whose alpha is 0.
inline ByteVector dib32(int width, int height, const std::vector<uint32_t>& pixels)
{
    ByteVector b;
    putU32(b, 40);
    putU32(b, uint32_t(width));
    // The stored height covers the colour rows and the mask rows together, so a picture 2 high
    // states 4.
    putU32(b, uint32_t(height * 2));
    putU16(b, 1);
    putU16(b, 32);
    // These fill header bytes 16 to 39, among them the compression at 16 (0 is uncompressed) and
    // the palette count at 32.
    for (int i = 0; i < 6; ++i)
        putU32(b, 0);
    // A positive height means the bottom row is stored first, so the top-down input is walked
    // backwards.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            putU32(b, pixels[size_t(y * width + x)]);
    // Mask rows hold one bit a pixel, padded to four bytes: width 2 takes 4 bytes, width 33 takes
    // 8.
    const int maskStride = (width + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        ByteVector row(size_t(maskStride), 0);
        // The leftmost pixel is the highest bit: x = 1 sets 0x40 in byte 0, x = 9 sets 0x40 in
        // byte 1.
        for (int x = 0; x < width; ++x)
            if ((pixels[size_t(y * width + x)] >> 24) == 0)
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// A 1-bit bitmap payload: `colour` and `mask` give one bit a pixel, rows top
// down, and the palette is black, white.
inline ByteVector dib1(int width, int height, const std::vector<int>& colour, const std::vector<int>& mask)
{
    ByteVector b;
    putU32(b, 40);
    putU32(b, uint32_t(width));
    putU32(b, uint32_t(height * 2));
    putU16(b, 1);
    putU16(b, 1);
    for (int i = 0; i < 6; ++i)
        putU32(b, 0);
    // The header's palette count stays 0, which at one bit a pixel stands for the full two
    // entries.
    putU32(b, 0x000000);
    putU32(b, 0xFFFFFF);
    const int stride = (width + 31) / 32 * 4;
    // Both planes have one bit a pixel, so one loop writes them, colour first and then mask.
    for (const std::vector<int>* plane : {&colour, &mask})
        for (int y = height - 1; y >= 0; --y) {
            ByteVector row(size_t(stride), 0);
            for (int x = 0; x < width; ++x)
                if ((*plane)[size_t(y * width + x)])
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            b.insert(b.end(), row.begin(), row.end());
        }
    return b;
}

inline ByteVector pngPayload(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return ByteVector(data.begin(), data.end());
}

struct IcoEntry {
    int width;  // as stored in the directory: 0 means 256
    int height;
    int hotspotX;
    int hotspotY;
    ByteVector payload;
};

inline ByteVector icoContainer(uint16_t type, const std::vector<IcoEntry>& entries)
{
    ByteVector b;
    putU16(b, 0);
    putU16(b, type);
    putU16(b, uint32_t(entries.size()));
    // The first payload follows the 6-byte header and the 16-byte entries: at 22 with one entry,
    // at 38 with two.
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (const IcoEntry& e : entries) {
        // A side of 256 wraps to 0 here, which is how the directory stores it.
        b.push_back(uint8_t(e.width));
        b.push_back(uint8_t(e.height));
        b.push_back(0);
        b.push_back(0);
        putU16(b, uint32_t(e.hotspotX));
        putU16(b, uint32_t(e.hotspotY));
        putU32(b, uint32_t(e.payload.size()));
        putU32(b, offset);
        offset += uint32_t(e.payload.size());
    }
    // Same order as the directory loop, or the offsets written there would point at the wrong
    // payloads.
    for (const IcoEntry& e : entries)
        b.insert(b.end(), e.payload.begin(), e.payload.end());
    return b;
}

// A still cursor of one colour with its hotspot.
inline ByteVector solidCur(int side, uint32_t argb, int hotspotX, int hotspotY)
{
    // Type 2 marks a cursor; in a type 1 icon the two hotspot fields hold planes and bit depth
    // instead.
    return icoContainer(2, {{side, side, hotspotX, hotspotY,
                             dib32(side, side, std::vector<uint32_t>(size_t(side * side), argb))}});
}

// The stated size leaves out the padding byte: 3 data bytes state 3 and occupy 4.
inline void putChunk(ByteVector& b, const char* tag, const ByteVector& data)
{
    putTag(b, tag);
    putU32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2)
        b.push_back(0);
}

// The counts and flags are independent of the vectors beside them; setting a sequence changes
// neither stepCount nor flags.
struct AniSpec {
    std::vector<ByteVector> frames;
    uint32_t frameCount = 0;  // as the header states it
    uint32_t stepCount = 0;
    uint32_t jiffies = 0;
    uint32_t flags = 1;
    std::optional<std::vector<uint32_t>> rates;
    std::optional<std::vector<uint32_t>> sequence;
    size_t headerBytes = 36;  // less cuts the "anih" chunk short
};

inline AniSpec aniSpec(std::vector<ByteVector> frames, uint32_t frameCount, uint32_t stepCount, uint32_t jiffies)
{
    AniSpec spec;
    spec.frames = std::move(frames);
    spec.frameCount = frameCount;
    spec.stepCount = stepCount;
    spec.jiffies = jiffies;
    return spec;
}

inline ByteVector aniFile(const AniSpec& spec)
{
    ByteVector body;
    putTag(body, "ACON");
    ByteVector header;
    // Nine fields make 36 bytes. The first still says 36 when the resize below cuts the chunk
    // short.
    for (uint32_t v : {36u, spec.frameCount, spec.stepCount, 0u, 0u, 0u, 0u, spec.jiffies, spec.flags})
        putU32(header, v);
    header.resize(spec.headerBytes);
    putChunk(body, "anih", header);
    auto list = [](const std::vector<uint32_t>& values) {
        ByteVector data;
        for (uint32_t v : values)
            putU32(data, v);
        return data;
    };
    if (spec.rates)
        putChunk(body, "rate", list(*spec.rates));
    if (spec.sequence)
        putChunk(body, "seq ", list(*spec.sequence));
    ByteVector frames;
    putTag(frames, "fram");
    for (const ByteVector& f : spec.frames)
        putChunk(frames, "icon", f);
    putChunk(body, "LIST", frames);
    ByteVector file;
    putTag(file, "RIFF");
    // The RIFF size counts from "ACON" onwards, without the eight bytes of the tag and the size
    // itself.
    putU32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
