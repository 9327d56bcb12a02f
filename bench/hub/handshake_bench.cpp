// Handshakes per second of the message server against plain loops on the
// same adapter. Runs the server on a veth adapter in a private network
// namespace (root); the client sits in a second namespace.
//
// One client at a time: connect, read "MsgServerInfo", send "MsgClientInfo"
// and wait until the server reports the client connected, then close.
// The plain loops are one thread that accepts and closes ("accept-close"),
// or accepts, writes the same prebuilt "MsgServerInfo" frame, reads one
// frame and closes ("accept-exchange-close").
//
// A third case runs the server's handshakes while another thread starts and
// stops the live push over and over on an encoder that takes 300 ms to
// start; the listener asks the live push's state at each handshake as the
// program's does. Its worst handshake shows whether one waits for the encoder.
//
// Usage: handshake_bench [handshakes per case and round, default 2000] [rounds, default 5]
//                        [server | plain: that side's cases alone, for profiling]
#include "capture/common/framed_packet.h"
#include "capture/common/tcp_io.h"
#include "fake_encoder.h"
#include "hub/components/null_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/live_push.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <linux/futex.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kServerAddress = ipv4("198.18.0.1");

int connectFrom(int ns, uint16_t port)
{
    int fd;
    {
        NetNamespaces::Enter inside(ns);
        fd = socket(AF_INET, SOCK_STREAM, 0);
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kServerAddress;
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads one whole frame (keep-alive words skipped); false when the
// connection ended first.
bool readFrame(int fd, std::vector<char>& buffer)
{
    for (;;) {
        unsigned char word[4];
        if (TcpRecv(fd, 4, word) != 4)
            return false;
        const uint32_t total = readFrameWord(word);
        if (total == 0)
            continue;
        buffer.resize(total);
        return TcpRecv(fd, static_cast<int>(total), buffer.data()) == static_cast<int>(total);
    }
}

std::shared_ptr<MyBuffer> clientInfoFrame(int i)
{
    Json::Value info(Json::objectValue);
    info["uniqueId"] = "bench-" + std::to_string(i);
    info["admin"] = false;
    return MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgClientInfo", info, nullptr, 0);
}

// Writes `text` to the file at `path` (a sysctl of the calling thread's
// network namespace).
bool writeText(const char* path, const char* text)
{
    FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    const bool ok = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// An encoder that takes its time to start, as x264 does on a large screen.
class SlowStartEncoder final : public components::ScreenEncodeService {
public:
    int64_t addConsumer(components::ScreenEncodeCallback callback) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return inner.addConsumer(std::move(callback));
    }
    void removeConsumer(int64_t handle) override { inner.removeConsumer(handle); }
    void closeAll() override { inner.closeAll(); }
    bool getHeader(Json::Value& out) override { return inner.getHeader(out); }
    void requestKeyFrame() override { inner.requestKeyFrame(); }
    void raiseStop() override { inner.raiseStop(); }
    void shutdown() override { inner.shutdown(); }

    FakeEncoder inner;
};

// Counts connected events; with a handler, asks its live push as the
// program's listener does. The client waits on the count itself (a futex):
// one call to wake it, one to wait, as the plain loop's client pays for the
// end of its connection. A condition variable costs two or three more, and
// its re-taken lock made the client wait for the server's thread.
class Connections : public ServerEventListener {
public:
    ActionHandler* handler = nullptr;
    void onConnected(ClientId, uint32_t, bool) override
    {
        if (handler && handler->livePushRegistered())
            handler->screenEncoder().requestKeyFrame();
        connected_.fetch_add(1);
        syscall(SYS_futex, &connected_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    void onRemoved(ClientId, bool) override { ++removed; }
    void onMessage(ClientId, const ClientMessage&) override {}
    bool waitFor(int count)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            const int seen = connected_.load();
            if (seen >= count)
                return true;
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            syscall(SYS_futex, &connected_, FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
        }
    }
    std::atomic<int> removed{0};

private:
    std::atomic<int> connected_{0};  // a futex word: int-sized and lock-free
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
};

struct ServerRun {
    double perSecond = 0;
    double worstMs = 0;
    int removedAfter = 0;
    int pushStarts = 0;
};

ServerRun runServer(NetNamespaces& ns, int count, bool livePushBeside)
{
    ServerRun run;
    MessageServer server;
    Connections events;
    SlowStartEncoder encoder;
    auto recorder = components::makeNullRecorder();
    auto audio = components::makeNullClientAudioPlayer();
    ActionHandler handler(encoder, *recorder, *audio);
    if (livePushBeside)
        events.handler = &handler;
    server.setListener(&events);
    uint32_t address = 0;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        if (!server.start(address, kMessageServerPort)) {
            std::printf("server did not start: %s\n", server.startError().c_str());
            return run;
        }
    }
    std::atomic<bool> pushing{livePushBeside};
    std::thread push([&] {
        while (pushing) {
            openLivePush(handler, &server);
            closeLivePush(handler, false);
            ++run.pushStarts;
        }
    });
    std::vector<char> buffer;
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        int fd = connectFrom(ns.clientNs(), kMessageServerPort);
        auto info = clientInfoFrame(i);
        if (fd < 0 || !readFrame(fd, buffer) || TcpSend(fd, info->getLen(), info->getBuffer()) != info->getLen()
            || !events.waitFor(i + 1)) {
            std::printf("server handshake %d failed\n", i);
            if (fd >= 0)
                close(fd);
            pushing = false;
            push.join();
            return run;
        }
        close(fd);
        run.worstMs = std::max(run.worstMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    pushing = false;
    push.join();
    // How far removal keeps up: sessions removed within 100 ms of the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.removedAfter = events.removed;
    server.stop();
    handler.stopClientActivity();
    run.perSecond = count / seconds;
    return run;
}

enum class PlainKind { acceptClose, acceptExchangeClose };

double runPlain(NetNamespaces& ns, int count, PlainKind kind)
{
    const uint16_t port = kMessageServerPort + 10;
    int listener;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        listener = socket(AF_INET, SOCK_STREAM, 0);
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kServerAddress;
    a.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, SOMAXCONN) != 0) {
        std::printf("plain listener failed\n");
        close(listener);
        return 0;
    }
    MessageServer infoSource;
    auto serverInfo = MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgServerInfo",
                                                 infoSource.fillServerInfo(), nullptr, 0);
    std::thread acceptor([&] {
        std::vector<char> buffer;
        for (int i = 0; i < count; ++i) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            if (kind == PlainKind::acceptExchangeClose) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                TcpSend(fd, serverInfo->getLen(), serverInfo->getBuffer());
                readFrame(fd, buffer);
            }
            close(fd);
        }
    });
    std::vector<char> buffer;
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        int fd = connectFrom(ns.clientNs(), port);
        if (fd < 0)
            break;
        if (kind == PlainKind::acceptExchangeClose) {
            auto info = clientInfoFrame(i);
            readFrame(fd, buffer);
            TcpSend(fd, info->getLen(), info->getBuffer());
        }
        char byte;
        ssize_t ignored = recv(fd, &byte, 1, 0);  // the end of the connection
        (void)ignored;
        close(fd);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    acceptor.join();
    close(listener);
    return count / seconds;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    // "server" or "plain": that side's cases alone (for profiling).
    const std::string only = argc > 3 ? argv[3] : "";
    const bool serverCases = only != "plain", plainCases = only != "server";
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why) || !ns.addPair(0)) {
        std::printf("handshake_bench: %s\n", why.empty() ? "veth set-up failed" : why.c_str());
        return 1;
    }
    {
        // Every server handshake leaves the client's port in TIME_WAIT for a
        // minute (the client closes first); connect() takes from half of the
        // default range, which ran out after about 14 000 handshakes and made
        // the last rounds of a run look ten times slower.
        NetNamespaces::Enter inside(ns.clientNs());
        if (!writeText("/proc/sys/net/ipv4/ip_local_port_range", "1024 65535\n"))
            std::printf("handshake_bench: the client's port range stays the default\n");
    }
    {
        NetNamespaces::Enter inside(ns.serverNs());
        for (int i = 0; i < 100 && listLocalIPv4().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The cases take turns, round after round, so that a change of the
    // machine's load during the run falls on each of them alike.
    std::vector<double> server, beside, plainClose, plainExchange, ratios;
    double serverWorst = 0, besideWorst = 0;
    int pushStarts = 0, removedAfter = 0;
    for (int r = 0; r < rounds; ++r) {
        const ServerRun s = serverCases ? runServer(ns, count, false) : ServerRun{};
        const double exchange = plainCases ? runPlain(ns, count, PlainKind::acceptExchangeClose) : 0;
        const ServerRun b = serverCases ? runServer(ns, count, true) : ServerRun{};
        const double close = plainCases ? runPlain(ns, count, PlainKind::acceptClose) : 0;
        server.push_back(s.perSecond);
        beside.push_back(b.perSecond);
        plainExchange.push_back(exchange);
        plainClose.push_back(close);
        ratios.push_back(exchange > 0 ? s.perSecond / exchange : 0.0);
        serverWorst = std::max(serverWorst, s.worstMs);
        besideWorst = std::max(besideWorst, b.worstMs);
        pushStarts += b.pushStarts;
        removedAfter = s.removedAfter;
    }
    std::printf("%d rounds of %d handshakes a case, medians\n", rounds, count);
    std::printf("%-44s %12s %10s %10s\n", "case (one client at a time)", "handshakes/s", "server/x", "worst ms");
    std::printf("%-44s %12.0f %10s %10.1f\n", "message server", median(server), "", serverWorst);
    std::printf("%-44s %12.0f %10s %10.1f\n", "message server, live push starting beside", median(beside), "",
                besideWorst);
    std::printf("%-44s %12.0f %9.2fx\n", "plain accept-close", median(plainClose),
                median(plainClose) > 0 ? median(server) / median(plainClose) : 0.0);
    std::printf("%-44s %12.0f %9.2fx\n", "plain accept-exchange-close", median(plainExchange),
                median(plainExchange) > 0 ? median(server) / median(plainExchange) : 0.0);
    std::printf("server / accept-exchange-close by round:");
    for (double x : ratios)
        std::printf(" %.2f", x);
    std::printf("\n");
    std::printf("live push starts (300 ms each) during the handshakes: %d\n", pushStarts);
    std::printf("sessions removed 100 ms after the last of %d (last round): %d\n", count, removedAfter);
    return 0;
}
