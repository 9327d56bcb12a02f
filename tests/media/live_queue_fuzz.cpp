// libFuzzer target: the live queue's bound and drop rule, held packets
// included, against a model of the rule. Each input byte is an operation
// (low 3 bits) with its argument (the rest):
//   0 open(codec)  1 hold(codec)  2 dropHeld  3 close
//   4 push of a VP8 packet, key or not, of a size the argument picks
//   5 take (only when something is queued, so that it never waits)
//   6 push of a packet that is the rest of the input (its key test is the
//     queue's own; the remainder ends the run)
//   7 a push of null or of a negative size
// Small limits, so that every bound is reached. After each operation the
// queue's counts must match the model's; every taken packet must be the
// model's next one, with its number, its bytes and zeroed padding.
#include "media/media_player_live_queue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr LiveQueueLimits kLimits{4, 256, 60000};

struct ModelPacket {
    std::vector<uint8_t> bytes;
    uint64_t number;
};

struct ModelLane {
    std::deque<ModelPacket> packets;
    size_t bytes = 0;
    bool waiting = false;
    void clear()
    {
        packets.clear();
        bytes = 0;
        waiting = false;
    }
};

struct Model {
    ModelLane queue, held;
    bool accepting = false, holding = false;
    LiveCodec codec = LiveCodec::h264, heldCodec = LiveCodec::h264;
    uint64_t next = 1, nextHeld = 1, dropped = 0;

    void open(LiveCodec c)
    {
        queue.clear();
        dropped = 0;
        if (holding && heldCodec == c) {
            std::swap(queue, held);
            next = nextHeld;
        } else {
            held.clear();
            next = 1;
        }
        holding = false;
        accepting = true;
        codec = c;
    }
    void hold(LiveCodec c)
    {
        held.clear();
        holding = true;
        heldCodec = c;
        nextHeld = 1;
    }
    LivePacketQueue::Push push(const std::vector<uint8_t>& bytes)
    {
        if (!accepting && !holding)
            return LivePacketQueue::Push::closed;
        ModelLane& lane = holding ? held : queue;
        const bool key = isLiveKeyFrame(holding ? heldCodec : codec, bytes.data(), int(bytes.size()));
        if (!lane.waiting && (lane.packets.size() + 1 > kLimits.maxPackets || lane.bytes + bytes.size() > kLimits.maxBytes)) {
            lane.waiting = true;
            dropped += lane.packets.size();
            lane.packets.clear();
            lane.bytes = 0;
        }
        if (lane.waiting) {
            if (!key || bytes.size() > kLimits.maxBytes) {
                ++dropped;
                return LivePacketQueue::Push::dropped;
            }
            lane.waiting = false;
        }
        uint64_t& number = holding ? nextHeld : next;
        lane.packets.push_back({bytes, number++});
        lane.bytes += bytes.size();
        return LivePacketQueue::Push::queued;
    }
};

// Names the broken property, then aborts.
#define check(holds) ((holds) ? void(0) : (std::fprintf(stderr, "broken: %s\n", #holds), std::abort()))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    LivePacketQueue queue(kLimits);
    Model model;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t op = data[i] & 7;
        const uint8_t arg = data[i] >> 3;
        const LiveCodec codec = static_cast<LiveCodec>(arg % 3);
        switch (op) {
        case 0: queue.open(codec); model.open(codec); break;
        case 1: queue.hold(codec); model.hold(codec); break;
        case 2: queue.dropHeld(); model.held.clear(); model.holding = false; break;
        case 3: queue.close(); model.accepting = false; model.queue.clear(); break;
        case 4: {
            // VP8: bit 0 of the first byte clear is a key frame; the size
            // steps past the byte bound at its top.
            std::vector<uint8_t> packet(size_t(arg >> 1) * 12 + 1, uint8_t(0x40 + i));
            packet[0] = (arg & 1) ? 0x51 : 0x50;
            const LivePacketQueue::Push got = queue.push(packet.data(), int(packet.size()));
            check(got == model.push(packet));
            break;
        }
        case 5: {
            if (model.queue.packets.empty())
                break;
            const LivePacket p = queue.take();
            const ModelPacket& want = model.queue.packets.front();
            check(p.data && p.bytes == int32_t(want.bytes.size()) && p.number == want.number);
            check(std::memcmp(p.data->data, want.bytes.data(), want.bytes.size()) == 0);
            for (int k = 0; k < ff::kInputPadding; ++k)
                check(p.data->data[want.bytes.size() + k] == 0);
            model.queue.bytes -= want.bytes.size();
            model.queue.packets.pop_front();
            break;
        }
        case 6: {
            // Pushed from the input itself: a real pointer even when empty.
            const std::vector<uint8_t> packet(data + i + 1, data + size);
            check(queue.push(data + i + 1, int(packet.size())) == model.push(packet));
            i = size;
            break;
        }
        case 7:
            check(queue.push(nullptr, 4) == LivePacketQueue::Push::dropped);
            check(queue.push(data, -1) == LivePacketQueue::Push::dropped);
            break;
        }
        check(queue.packets() == model.queue.packets.size());
        check(queue.bytes() == model.queue.bytes);
        check(queue.heldPackets() == model.held.packets.size());
        check(queue.droppedPackets() == model.dropped);
    }
    queue.close();
    check(!queue.take().data);
    return 0;
}
