// libFuzzer target: the client-protocol frame reader over a socket pair.
// Whatever the bytes, the reader must return (closed at the latest when the
// input ends), never crash, leak or hang. Inputs of odd length are read with
// small limits, as for a connection that has not registered, so that every
// bound is reached; the value counter alone must stop just past its limit.
#include "hub/net/packet_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Larger inputs could fill the socket pair before the reader runs.
constexpr size_t kMaxInputBytes = 65536;
constexpr size_t kSmallJsonValues = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    if (countJsonValues(reinterpret_cast<const char*>(data), size, kSmallJsonValues) > kSmallJsonValues + 1)
        std::abort();
    FrameLimits limits;
    if (size % 2 == 1) {
        limits.maxTotal = 4096;
        limits.maxHeaderBytes = 1024;
        limits.maxJsonValues = kSmallJsonValues;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int room = static_cast<int>(size) + 4096;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // The whole input fits the pair's buffers, so the blocking writes end.
    size_t done = 0;
    while (done < size) {
        ssize_t r = send(fds[1], data + done, size - done, MSG_NOSIGNAL);
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    shutdown(fds[1], SHUT_WR);
    // Reused across inputs as a connection reuses its storage across frames.
    static FrameStorage storage;
    ClientFrame frame;
    for (int frames = 0; frames < 100000; ++frames) {
        if (readClientFrame(fds[0], "fuzz", storage, frame, nullptr, limits) == FrameStatus::closed)
            break;
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
