// libFuzzer target: what either end of the capture link reads from its peer.
//
// Input: one byte that seeds how the stream is cut into reads, one byte and
// a u32 that describe the frame memory object as its creator left it (owner
// ours or not, group/other mode bits, size), then the bytes the peer sent.
// Both ends read the stream through the link's own reader, whole and in
// pieces; the result must not depend on the cut. Whatever the program
// accepts the library accepts alike (the library only passes over more, and
// refuses an empty header sooner).
// Every command goes through the end's own decision, and the value decided
// survives the trip through the sender's packet writer and the other
// reader. A delivered frame's rows lie inside the frame memory.
#include "capture/common/capture_link.h"
#include "capture/common/framed_packet.h"
#include "capture/common/link_reader.h"
#include "capture/common/shared_object.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#define check(holds) ((holds) ? void(0) : (std::fprintf(stderr, "broken: %s\n", #holds), std::abort()))

struct Taken {
    std::vector<std::string> packets;  // command, the message as compact JSON, payload sum
    int keepAlives = 0;
    int passedOver = 0;
    bool bad = false;
    int buffered = 0;  // left unread at the end of a good stream (-1 after a bad one)
};

// A fresh reader of `end` fed one whole packet: the one command it yields.
bool readBack(LinkEnd end, const std::shared_ptr<MyBuffer>& bytes, LinkPacket& packet)
{
    check(bytes != nullptr);
    LinkReader reader(end);
    reader.append(bytes->getBuffer(), bytes->getLen());
    const LinkRead read = reader.next(packet);
    LinkPacket after;
    check(reader.next(after) == LinkRead::wait);
    check(reader.buffered() == 0);
    return read == LinkRead::packet;
}

void decide(LinkEnd end, const LinkPacket& packet, int64_t frameMemory)
{
    if (end == LinkEnd::program) {
        int rate = -1;
        if (!frameRateRequest(packet.cmd, packet.msg, rate))
            return;
        check(rate >= 0 && rate <= 60);
        // The library's writer sends the rate; the program reads it back.
        LinkPacket again;
        check(readBack(LinkEnd::program, buildLinkPacket(kSetFrameRate, frameRateMessage(rate)), again));
        int reread = -1;
        check(frameRateRequest(again.cmd, again.msg, reread) && reread == rate);
        return;
    }
    FrameGeometry frame;
    if (!frameAnnouncement(packet.cmd, packet.msg, frameMemory, frame))
        return;
    check(frame.width > 0 && frame.height > 0 && frame.linesize >= 4LL * frame.width);
    check(frame.bytes() <= frameMemory);
    check(static_cast<int64_t>(frame.height - 1) * frame.linesize + 4LL * frame.width <= frameMemory);
    // The program's writer announces the frame; the library reads it back.
    LinkPacket again;
    check(readBack(LinkEnd::library, buildLinkPacket(kCaptureFrameData, frameAnnouncementMessage(frame)), again));
    FrameGeometry reread;
    check(frameAnnouncement(again.cmd, again.msg, frameMemory, reread));
    check(reread.width == frame.width && reread.height == frame.height && reread.linesize == frame.linesize);
}

// Takes what the reader holds; false once the stream is bad.
bool drain(LinkEnd end, LinkReader& reader, Taken& taken, int64_t frameMemory)
{
    LinkPacket packet;
    for (;;) {
        const int before = reader.buffered();
        switch (reader.next(packet)) {
        case LinkRead::wait:
            return true;
        case LinkRead::bad:
            taken.bad = true;
            return false;
        case LinkRead::keepAlive:
            ++taken.keepAlives;
            break;
        case LinkRead::passedOver:
            check(end == LinkEnd::library);
            ++taken.passedOver;
            break;
        case LinkRead::packet: {
            check(packet.payloadLength >= 0 && packet.payloadLength <= before);
            unsigned sum = 0;
            for (int i = 0; i < packet.payloadLength; ++i)
                sum = sum * 31 + static_cast<unsigned char>(packet.payload[i]);
            taken.packets.push_back(packet.cmd + '\n' + compactJson(packet.msg) + std::to_string(sum));
            decide(end, packet, frameMemory);
            break;
        }
        }
    }
}

Taken readStream(LinkEnd end, const char* bytes, size_t size, uint32_t cut, bool whole, int64_t frameMemory)
{
    Taken taken;
    LinkReader reader(end);
    for (size_t i = 0; i < size;) {
        size_t n = size - i;
        if (!whole) {
            cut = cut * 1103515245u + 12345u;
            n = std::min<size_t>(n, 1 + (cut >> 16) % 29);
        }
        reader.append(bytes + i, static_cast<int>(n));
        i += n;
        // Never more than what was fed, and room for one packet at most
        // beyond it.
        check(reader.buffered() <= static_cast<int>(i));
        check(reader.capacity() <= std::max<int64_t>(static_cast<int64_t>(i), int64_t{kLinkTotalMax} + 4));
        if (!drain(end, reader, taken, frameMemory))
            break;
    }
    // After a bad packet the rest is never read, so what is left depends on the cut.
    taken.buffered = taken.bad ? -1 : reader.buffered();
    return taken;
}

bool same(const Taken& a, const Taken& b)
{
    return a.packets == b.packets && a.keepAlives == b.keepAlives && a.passedOver == b.passedOver &&
           a.bad == b.bad && a.buffered == b.buffered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > 256 * 1024)
        return 0;
    const uint32_t cut = data[0] * 2654435761u + 1;
    // The frame memory object: bit 0 another owner, bits 1-6 group and
    // other access, then its size.
    constexpr uid_t kOurs = 1000;
    const uid_t owner = (data[1] & 1) != 0 ? kOurs + 1 : kOurs;
    const mode_t mode = 0600 | ((data[1] >> 1) & 077);
    const int64_t objectSize = readFrameWord(data + 2);
    const ShmError judged = checkSharedObject(owner, mode, objectSize, kOurs, kFrameMemoryBytes);
    check((judged == ShmError::none) ==
          (owner == kOurs && (mode & 077) == 0 && objectSize >= kFrameMemoryBytes));
    // A refused object makes no session; read the stream against the
    // product's size then.
    const int64_t frameMemory = judged == ShmError::none ? objectSize : kFrameMemoryBytes;
    data += 6;
    size -= 6;
    const char* bytes = reinterpret_cast<const char*>(data);

    Taken program = readStream(LinkEnd::program, bytes, size, cut, true, frameMemory);
    check(same(program, readStream(LinkEnd::program, bytes, size, cut, false, frameMemory)));
    Taken library = readStream(LinkEnd::library, bytes, size, cut, true, frameMemory);
    check(same(library, readStream(LinkEnd::library, bytes, size, cut, false, frameMemory)));

    // The library refuses an empty header at its length word; the program
    // only once the packet is whole, so it may still be waiting for it.
    check(!library.bad || program.bad || program.buffered > 0);
    check(library.packets.size() >= program.packets.size());
    check(std::equal(program.packets.begin(), program.packets.end(), library.packets.begin()));
    if (!program.bad && !library.bad)
        check(same(program, library));
    if (!program.bad && library.bad)
        check(program.packets == library.packets && program.keepAlives == library.keepAlives);
    return 0;
}
