// libFuzzer target: a client's sound stream through the client audio player,
// pulled by the harness (no device). The input is the stream's start and its
// packets:
//   byte 0 channels, byte 1 sample rate (an index into a table), byte 2 the
//   length of the AAC configuration that follows (may exceed what the player
//   keeps), then packets, each a 16-bit little-endian length and its bytes
//   (ADTS frames when there is no configuration, raw frames after one).
// Whatever the bytes, the player starts or refuses, decodes or skips, and
// every pull fills exactly the bytes asked for.
#include "media/client_audio_player.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        // The harness pulls; SDL is never asked for a device. The decoder's
        // complaints about broken streams are expected here.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    static const int kRates[] = {0, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, -1, 7350, 1 << 30};
    if (size < 3 || size > 65536)
        return 0;
    const int channels = data[0] % 10;
    const int rate = kRates[data[1] % (sizeof kRates / sizeof kRates[0])];
    const size_t configLength = std::min<size_t>(data[2], size - 3);
    size_t i = 3;
    std::vector<uint8_t> config(data + i, data + i + configLength);
    i += configLength;
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    if (!player.start(channels, rate, config.empty() ? nullptr : config.data(), int(config.size())))
        return 0;
    if (player.configurationBytes() > ClientAudioPlayer::kMaxConfigBytes)
        std::abort();
    std::vector<uint8_t> pull(4096);
    for (int packets = 0; packets < 64 && i + 2 <= size; ++packets) {
        const size_t length = std::min<size_t>(data[i] | size_t(data[i + 1]) << 8, size - i - 2);
        i += 2;
        // A block of the packet's own size, so that a read past it is seen.
        std::vector<uint8_t> packet(data + i, data + i + length);
        player.queuePacket(packet.empty() ? data + i : packet.data(), int(length));
        i += length;
        std::memset(pull.data(), 0xAA, pull.size());
        player.pullAudio(pull.data(), int(pull.size()));
    }
    player.stop();
    return 0;
}
