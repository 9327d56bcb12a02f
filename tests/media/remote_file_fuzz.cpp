// libFuzzer target: the answers of a phone that holds the played file. The
// demuxer's reads and seeks go out as requests; the harness's phone answers
// each from the input: with a chunk or a seek result, for this open or
// another, from the opener or another connection, or not at all. Each byte
// is an operation (low 2 bits) with its argument:
//   0 a read of a size the argument picks; the answer follows in the input
//     (a header byte, then for a chunk a length byte and its bytes)
//   1 a seek; the answer's header byte and 8 offset bytes follow
//   2 the opener leaves (argument bit 0) or another connection does
//   3 a new open (begin) of another session
// The link's clock leaps past the time-out at every look, so a request left
// unanswered ends at once. A read returns end of file or copies no more than
// it was given and asked for, only from an answer of this open's opener; a
// seek returns only such an answer (an error for a negative one).
#include "media/media_player_remote.h"

#include <libavutil/error.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

#define check(holds) ((holds) ? void(0) : (std::fprintf(stderr, "broken: %s\n", #holds), std::abort()))

constexpr int64_t kOpener = 7;

struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool take(uint8_t& b)
    {
        if (at >= size)
            return false;
        b = data[at++];
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    int64_t ticks = 0;
    RemoteLinkOptions options;
    options.timeout = 10;
    options.clock = [&ticks] { return ticks += 11; };
    options.pollMs = 0;
    RemoteFileLink link(options);
    Script script{data, size};
    int64_t session = 1;
    bool openerGone = false;
    // What the phone answered to the request in flight: the chunk that
    // counts, the seek offset that counts.
    std::optional<std::vector<uint8_t>> chunk;
    std::optional<int64_t> seekAnswer;
    const RemoteFileLink::Send answer = [&](int64_t connection, const Json::Value& message) {
        check(connection == kOpener);
        uint8_t header = 0;
        if (!script.take(header))
            return;
        const int64_t answerSession = (header & 2) ? session + 1 : session;
        const int64_t from = (header & 4) ? kOpener + 1 : kOpener;
        const bool counts = answerSession == session && from == kOpener && !openerGone;
        if (message["action"].asInt() == 1) {
            uint8_t length = 0;
            script.take(length);
            std::vector<uint8_t> bytes;
            for (int k = 0; k < length && script.at < script.size; ++k)
                bytes.push_back(data[script.at++]);
            if (header & 1)
                link.onRemoteSeekResult(int64_t(length), answerSession, from);  // the wrong kind of answer
            else
                link.onRemoteData(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()), answerSession, from);
            if (counts && !(header & 1) && !bytes.empty())
                chunk = bytes;
        } else {
            int64_t offset = 0;
            for (int k = 0; k < 8; ++k) {
                uint8_t b = 0;
                script.take(b);
                offset = int64_t(uint64_t(offset) << 8 | b);
            }
            link.onRemoteSeekResult(offset, answerSession, from);
            if (counts)
                seekAnswer = offset;
        }
    };
    link.begin(session, 1000, kOpener, answer);
    uint8_t op = 0;
    while (script.take(op)) {
        const int arg = op >> 2;
        chunk.reset();
        seekAnswer.reset();
        switch (op & 3) {
        case 0: {
            const int want = 1 + arg * 7;
            std::vector<uint8_t> buffer(size_t(want), 0xEE);
            const int got = link.remoteRead(buffer.data(), want);
            if (!chunk) {
                check(got == AVERROR_EOF);
            } else {
                check(got == std::min<int>(want, int(chunk->size())));
                check(std::memcmp(buffer.data(), chunk->data(), size_t(got)) == 0);
            }
            break;
        }
        case 1: {
            const int64_t got = link.remoteSeek(arg * 100, arg % 3);
            if (!seekAnswer || *seekAnswer < 0)
                check(got == AVERROR(EIO));
            else
                check(got == *seekAnswer);
            break;
        }
        case 2: {
            const bool opener = arg & 1;
            check(link.clientRemoved(opener ? kOpener : kOpener + 1) == opener);
            openerGone = openerGone || opener;
            break;
        }
        case 3:
            link.end();
            session += 2;
            openerGone = false;
            link.begin(session, arg, kOpener, answer);
            break;
        }
    }
    link.end();
    return 0;
}
