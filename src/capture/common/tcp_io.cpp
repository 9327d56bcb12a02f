#include "capture/common/tcp_io.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Waits for `events` without a time limit. False on a poll error other than
// an interrupted call. Hang-up and error states count as ready: the next
// recv/send reports them.
bool waitReady(int fd, short events)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, -1);
        if (r > 0)
            return (p.revents & POLLNVAL) == 0;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

int TcpRecv(int fd, int length, void* buffer)
{
    char* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < length) {
        // Read first and wait in poll only when nothing is there: a frame's
        // bytes mostly come together, so its body costs no poll after its
        // word, nor the word after the wake that it came with.
        const ssize_t r = ::recv(fd, out + done, static_cast<size_t>(length - done), MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!waitReady(fd, POLLIN))
            return -1;
    }
    return length;
}

int TcpSend(int fd, int length, const void* data)
{
    const char* in = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        if (!waitReady(fd, POLLOUT))
            return -1;
        ssize_t r = ::send(fd, in + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        // Would-block goes back to waiting in poll rather than spinning.
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return -1;
    }
    return length;
}
