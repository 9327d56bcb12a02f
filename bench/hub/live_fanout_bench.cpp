// Fan-out of the live screen stream: LiveService (TCP 37374) and the live
// push on the message server's stream lane, against a plain loop that writes
// the same frames to each socket in turn, in the same run. Runs on a veth
// adapter in private network namespaces (root); viewers sit in the second
// namespace.
//
// The hub side (the service, or the plain loop) runs in a child process of
// its own (this program again, with --hub), so that its resident set is the
// serving process's alone: the viewers' buffers are not in it. The child
// writes each packet's due time on the 60 a second schedule and its callback
// time (CLOCK_MONOTONIC, shared with the viewers) to a shared memory block;
// the viewers take their arrival times. Latency counts from the due time: a
// consumer that blocks the encoder thread (the plain loop's blocking writes)
// delays the packets after it, and timed from their late callbacks that
// wait would not be seen.
//
// The stream: 1080p H.264 made with the ffmpeg tool at start (testsrc2,
// libx264, no B-frames, a key frame every 60), its packets handed out 60 a
// second by a scripted encoder, as the real encoder calls its consumers. The
// last four bytes of each packet carry its number, so a viewer matches each
// arrival to its packet even when packets were dropped.
//
// Usage: live_fanout_bench [viewer counts, e.g. 10,100: section 1 only] [repeats]
//
// Figures, each with the plain loop's beside it:
// 1. 1, 10, 50 and 100 viewers: latency from the packet's due time to its
//    arrival at each viewer (p50, p99 over every viewer and packet;
//    p99 of the last viewer's arrival per packet), dropped packets, and of
//    the serving process (named by its pid; it also holds the replayed
//    stream, alike in every mode): its resident set, the growth at the peak
//    and once the viewers left, and its CPU seconds while the stream played;
// 2. 10 viewers, one of which never reads: the others' latency and the hub's
//    growth (the plain loop stalls);
// 3. a small message-connection frame every 10 ms while the push flows to
//    10 clients: its latency against the plain loop's.
#include "capture/common/framed_packet.h"
#include "capture/common/tcp_io.h"
#include "hub/components/services.h"
#include "hub/live/live_service.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "media_test_support.h"
#include "netns.h"
#include "resident_memory.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

constexpr int kCount = 600;          // packets a run: ten seconds
// The shared block: each packet's due time on the 60 a second schedule, then
// the time its callback began.
constexpr size_t kStampBytes = 2 * kCount * sizeof(int64_t);
constexpr uint16_t kPlainPort = 37400;
constexpr const char* kServer = "198.18.0.1";

struct Packet {
    std::vector<char> bytes;
    bool key = false;
};

std::vector<Packet> readStream(const std::string& path)
{
    std::vector<Packet> out;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return out;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            out.push_back({std::vector<char>(packet->data, packet->data + packet->size),
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return out;
}

int packetNumber(const char* payload, size_t size)
{
    int32_t n = -1;
    if (size >= 4)
        std::memcpy(&n, payload + size - 4, 4);
    return n;
}

// One byte over a pipe, with a time limit; false on time-out or end.
bool readByte(int fd, char expected, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    char c = 0;
    return read(fd, &c, 1) == 1 && c == expected;
}
void writeByte(int fd, char c)
{
    ssize_t ignored = write(fd, &c, 1);
    (void)ignored;
}

// ---------------------------------------------------------------- hub side

enum class Mode { live, plain, push };

// The encoder: plays the recorded packets to every consumer (or to `each`)
// 60 a second from its own thread, numbering them and keeping each one's
// due time and callback time in `stamps` (see kStampBytes).
class ReplayEncoder final : public components::ScreenEncodeService {
public:
    explicit ReplayEncoder(const std::vector<Packet>& packets) : packets_(packets) {}
    int64_t addConsumer(components::ScreenEncodeCallback callback) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        consumers_[++last_] = std::move(callback);
        return last_;
    }
    void removeConsumer(int64_t handle) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        consumers_.erase(handle);
    }
    void closeAll() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        consumers_.clear();
    }
    bool getHeader(Json::Value& out) override
    {
        out = Json::Value(Json::objectValue);
        out["width"] = 1920;
        out["height"] = 1080;
        out["frameRate"] = 60;
        out["bitrate"] = 8000000;
        return true;
    }
    void requestKeyFrame() override {}
    void raiseStop() override {}
    void shutdown() override { closeAll(); }
    size_t consumers()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return consumers_.size();
    }

    void play(int count, int64_t* stamps, const std::function<void(const char*, int, bool)>& each)
    {
        std::vector<char> scratch;
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            const Packet& p = packets_[size_t(i) % packets_.size()];
            scratch = p.bytes;
            const int32_t n = i;
            std::memcpy(scratch.data() + scratch.size() - 4, &n, 4);
            std::this_thread::sleep_until(next);
            stamps[i] = std::chrono::duration_cast<std::chrono::microseconds>(next.time_since_epoch()).count();
            next += std::chrono::microseconds(16667);
            stamps[kCount + i] = nowUs();
            {
                std::lock_guard<std::mutex> lock(lock_);
                for (auto& [handle, callback] : consumers_)
                    callback(2, scratch.data(), int(scratch.size()), p.key);
            }
            if (each)
                each(scratch.data(), int(scratch.size()), p.key);
        }
    }

private:
    const std::vector<Packet>& packets_;
    std::mutex lock_;
    std::map<int64_t, components::ScreenEncodeCallback> consumers_;
    int64_t last_ = 0;
};

// The child: serves `viewers` in `mode`; talks to the parent over two pipes
// ('R' listening, 'C' all connected, 'G' go, 'D' played, 'L' viewers left,
// 'E' empty, 'Q' quit). Ends with _exit.
[[noreturn]] void hubMain(Mode mode, int viewers, int stampEveryMs, const std::string& streamPath, int stampsFd,
                          int toParent, int fromParent)
{
    auto* stamps = static_cast<int64_t*>(
        mmap(nullptr, kStampBytes, PROT_READ | PROT_WRITE, MAP_SHARED, stampsFd, 0));
    const std::vector<Packet> packets = readStream(streamPath);
    if (packets.empty() || stamps == MAP_FAILED)
        _exit(2);
    ReplayEncoder encoder(packets);
    std::unique_ptr<LiveService> live;
    std::unique_ptr<MessageServer> server;
    int listener = -1;
    std::vector<int> plainFds;
    if (mode == Mode::live) {
        LiveServiceOptions options;
        options.bindAddress = ipv4(kServer);
        options.maxViewersPerAddress = 128;  // every viewer comes from one address here
        live = std::make_unique<LiveService>(encoder, options);
        if (!live->start())
            _exit(3);
    } else if (mode == Mode::push) {
        server = std::make_unique<MessageServer>();
        MessageServerConfig config;
        config.maxConnections = 128;
        config.maxConnectionsPerAddress = 128;
        server->setConfig(config);
        uint32_t address = 0;
        if (!server->start(address, kMessageServerPort))
            _exit(3);
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ipv4(kServer);
        a.sin_port = htons(kPlainPort);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 256) != 0)
            _exit(3);
    }
    writeByte(toParent, 'R');
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    auto connected = [&] {
        if (mode == Mode::live)
            return live->viewerCount() == viewers && encoder.consumers() > 0;
        std::vector<uint32_t> addresses;
        return server->getClientAddresses(addresses) == viewers;
    };
    if (mode == Mode::plain) {
        for (int i = 0; i < viewers; ++i) {
            int fd = accept(listener, nullptr, nullptr);
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            plainFds.push_back(fd);
        }
        close(listener);
    } else {
        while (!connected() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!connected())
            _exit(4);
    }
    writeByte(toParent, 'C');
    if (!readByte(fromParent, 'G', 30000))
        _exit(5);
    Json::Value key(Json::objectValue);
    auto nextStamp = Clock::now();
    auto small = [&](auto&& send) {
        if (stampEveryMs > 0 && Clock::now() >= nextStamp) {
            nextStamp += std::chrono::milliseconds(stampEveryMs);
            int64_t stamp = nowUs();
            send(stamp);
        }
    };
    std::function<void(const char*, int, bool)> each;
    if (mode == Mode::plain) {
        each = [&](const char* data, int size, bool isKey) {
            key["keyFrame"] = isKey;
            auto frame = MessageServer::packMessage("MsgLiveData", key, data, size);
            for (int fd : plainFds)
                TcpSend(fd, frame->getLen(), frame->getBuffer());
            small([&](int64_t stamp) {
                auto f = MessageServer::packMessage("MsgStamp", key, &stamp, 8);
                for (int fd : plainFds)
                    TcpSend(fd, f->getLen(), f->getBuffer());
            });
        };
    } else if (mode == Mode::push) {
        each = [&](const char* data, int size, bool isKey) {
            key["keyFrame"] = isKey;
            server->broadcastLiveFrame("MsgLiveData", key, data, size,
                                       isKey ? LiveFrameKind::keyPacket : LiveFrameKind::packet);
            small([&](int64_t stamp) { server->broadcastMessage("MsgStamp", key, &stamp, 8, kAllClients); });
        };
    }
    encoder.play(kCount, stamps, each);
    writeByte(toParent, 'D');
    if (readByte(fromParent, 'L', 60000)) {
        for (int fd : plainFds)
            close(fd);
        plainFds.clear();
        const auto until = Clock::now() + std::chrono::seconds(5);
        auto left = [&] {
            if (mode == Mode::live)
                return live->viewerCount() == 0;
            if (mode == Mode::push)
                return !server->hasRegisteredClient();
            return true;
        };
        while (!left() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writeByte(toParent, 'E');
        readByte(fromParent, 'Q', 10000);
    }
    if (live)
        live->stop();
    if (server)
        server->stop();
    _exit(0);
}

// ------------------------------------------------------------- viewer side

// One viewer: reads frames of either connection (the layouts agree), timing
// each packet by its number and every stamped small frame.
struct Receiver {
    int fd = -1;
    std::atomic<int64_t> packets{0};
    std::atomic<int64_t> frames{0};
    std::atomic<int> lastNumber{-1};
    std::vector<int64_t> arrivalUs = std::vector<int64_t>(kCount, 0);  // reader only until joined
    std::vector<int64_t> stampLatencyUs;
    std::thread thread;

    void run()
    {
        std::vector<char> buffer;
        unsigned char word[4];
        for (;;) {
            if (TcpRecv(fd, 4, word) != 4)
                return;
            const uint32_t total = readFrameWord(word);
            if (total == 0)
                continue;
            if (buffer.size() < total)
                buffer.resize(total);
            if (TcpRecv(fd, int(total), buffer.data()) != int(total))
                return;
            const int64_t now = nowUs();
            ++frames;
            const uint32_t headerLength = readFrameWord(buffer.data());
            const std::string header(buffer.data() + 4, std::min<size_t>(headerLength, 200));
            const char* payload = buffer.data() + 4 + headerLength;
            const size_t payloadSize = total - 4 - headerLength;
            if (header.find("MsgLiveData") != std::string::npos) {
                const int n = packetNumber(payload, payloadSize);
                if (n >= 0 && n < kCount)
                    arrivalUs[size_t(n)] = now;
                ++packets;
                lastNumber = n;
            } else if (header.find("MsgStamp") != std::string::npos && payloadSize == 8) {
                int64_t sent;
                std::memcpy(&sent, payload, sizeof sent);
                stampLatencyUs.push_back(now - sent);
            }
        }
    }
};

int connectTo(int ns, uint16_t port, int receiveBufferBytes)
{
    int fd;
    {
        NetNamespaces::Enter inside(ns);
        fd = socket(AF_INET, SOCK_STREAM, 0);
    }
    if (receiveBufferBytes > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4(kServer);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

struct Figures {
    bool failed = false;
    bool stalled = false;   // not every packet reached every reading viewer in time
    double p50Us = 0, p99Us = 0, lastP99Us = 0;
    int64_t worstUs = 0;    // the latest arrival of all, of packet worstPacket
    int worstPacket = -1;
    int slowPackets = 0;    // packets that reached some viewer more than 20 ms late
    int64_t encoderBehindUs = 0;  // the latest callback after its due time
    int64_t missing = 0;    // packets that never arrived at a reading viewer
    double stampP50Us = 0, stampP99Us = 0;
    long baseKb = 0, peakGrowthKb = 0, afterGrowthKb = 0;
    pid_t server = 0;
    double cpuSeconds = 0;  // the serving process's, while the stream played
};

// CPU seconds (user + system) of a running process, from /proc.
double cpuSecondsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            user = std::stoull(field);
        if (i == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<int64_t> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[size_t(q * double(v.size() - 1))]);
}

struct Run {
    Mode mode;
    int viewers;
    int silent = 0;        // viewers that never read (a window of 4 KB)
    int stampEveryMs = 0;
};

Figures runHub(NetNamespaces& ns, const std::string& self, const std::string& stream, const Run& run)
{
    Figures f;
    const int stampsFd = memfd_create("stamps", 0);
    if (stampsFd < 0 || ftruncate(stampsFd, kStampBytes) != 0) {
        f.failed = true;
        return f;
    }
    auto* stamps = static_cast<int64_t*>(
        mmap(nullptr, kStampBytes, PROT_READ | PROT_WRITE, MAP_SHARED, stampsFd, 0));
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) {
        f.failed = true;
        return f;
    }
    const char* modeName = run.mode == Mode::live ? "live" : run.mode == Mode::plain ? "plain" : "push";
    std::vector<std::string> args = {self,
                                     "--hub",
                                     modeName,
                                     std::to_string(run.viewers),
                                     std::to_string(run.stampEveryMs),
                                     stream,
                                     std::to_string(stampsFd),
                                     std::to_string(up[1]),
                                     std::to_string(down[0])};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child;
    {
        NetNamespaces::Enter inside(ns.serverNs());  // the child is born in the server's namespace
        child = fork();
        if (child == 0) {
            execv(self.c_str(), argv.data());
            _exit(127);
        }
    }
    close(up[1]);
    close(down[0]);
    const int fromHub = up[0], toHub = down[1];
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<int> fds;
    auto finish = [&] {
        for (int fd : fds)
            shutdown(fd, SHUT_RDWR);
        for (auto& r : receivers)
            if (r->thread.joinable())
                r->thread.join();
        for (int fd : fds)
            close(fd);
        fds.clear();
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(fromHub);
        close(toHub);
        munmap(stamps, kStampBytes);
        close(stampsFd);
    };
    if (!readByte(fromHub, 'R', 20000)) {
        f.failed = true;
        finish();
        return f;
    }
    const uint16_t port = run.mode == Mode::live ? kLiveServicePort
                          : run.mode == Mode::push ? kMessageServerPort
                                                   : kPlainPort;
    for (int i = 0; i < run.viewers; ++i) {
        fds.push_back(connectTo(ns.clientNs(), port, i < run.silent ? 4096 : 0));
        if (run.mode == Mode::push) {
            Json::Value info(Json::objectValue);
            info["uniqueId"] = "bench" + std::to_string(i);
            info["admin"] = false;
            auto frame =
                MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgClientInfo", info, nullptr, 0);
            TcpSend(fds.back(), frame->getLen(), frame->getBuffer());
        }
    }
    if (!readByte(fromHub, 'C', 30000)) {
        f.failed = true;
        finish();
        return f;
    }
    for (size_t i = size_t(run.silent); i < fds.size(); ++i) {
        auto r = std::make_unique<Receiver>();
        r->fd = fds[i];
        Receiver* raw = r.get();
        r->thread = std::thread([raw] { raw->run(); });
        receivers.push_back(std::move(r));
    }
    // The opening frames ("MsgLiveOpen", "MsgServerInfo") pass first.
    const auto openBy = Clock::now() + std::chrono::seconds(10);
    auto opened = [&] {
        for (auto& r : receivers)
            if (r->frames == 0)
                return false;
        return true;
    };
    while (!opened() && Clock::now() < openBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.server = child;
    f.baseKb = residentKbOf(child);
    long peakKb = f.baseKb;
    const double cpuBefore = cpuSecondsOf(child);
    writeByte(toHub, 'G');
    // Played, then every reader has the last packet (or time is up).
    const auto deadline = Clock::now() + std::chrono::seconds(kCount / 60 + 20);
    bool played = false;
    auto allArrived = [&] {
        for (auto& r : receivers)
            if (r->lastNumber < kCount - 1)
                return false;
        return true;
    };
    while (Clock::now() < deadline && !(played && allArrived())) {
        peakKb = std::max(peakKb, residentKbOf(child));
        if (!played) {
            played = readByte(fromHub, 'D', 50);
            if (played)
                f.cpuSeconds = cpuSecondsOf(child) - cpuBefore;
        } else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f.stalled = !played || !allArrived();
    if (!played)
        f.cpuSeconds = cpuSecondsOf(child) - cpuBefore;  // up to the deadline
    peakKb = std::max(peakKb, residentKbOf(child));
    for (int fd : fds)
        shutdown(fd, SHUT_RDWR);
    writeByte(toHub, 'L');
    if (readByte(fromHub, 'E', 10000))
        f.afterGrowthKb = residentKbOf(child) - f.baseKb;
    writeByte(toHub, 'Q');
    f.peakGrowthKb = peakKb - f.baseKb;
    std::vector<int64_t> latencies, lastArrivals, stampLatencies;
    for (auto& r : receivers)
        r->thread.join();
    for (int n = 0; n < kCount; ++n) {
        int64_t last = 0;
        for (auto& r : receivers) {
            const int64_t at = r->arrivalUs[size_t(n)];
            if (at == 0) {
                ++f.missing;
                continue;
            }
            latencies.push_back(at - stamps[n]);
            last = std::max(last, at - stamps[n]);
        }
        if (last > 0)
            lastArrivals.push_back(last);
        if (last > f.worstUs) {
            f.worstUs = last;
            f.worstPacket = n;
        }
        if (last > 20000)
            ++f.slowPackets;
        f.encoderBehindUs = std::max(f.encoderBehindUs, stamps[kCount + n] - stamps[n]);
    }
    for (auto& r : receivers)
        stampLatencies.insert(stampLatencies.end(), r->stampLatencyUs.begin(), r->stampLatencyUs.end());
    f.p50Us = percentile(latencies, 0.5);
    f.p99Us = percentile(latencies, 0.99);
    f.lastP99Us = percentile(lastArrivals, 0.99);
    f.stampP50Us = percentile(stampLatencies, 0.5);
    f.stampP99Us = percentile(stampLatencies, 0.99);
    finish();
    return f;
}

void row(const char* name, const Figures& f)
{
    if (f.failed) {
        std::printf("%-28s failed to run\n", name);
        return;
    }
    std::printf("%-28s p50 %7.0f us  p99 %8.0f us  last-viewer p99 %8.0f us  missing %5lld%s\n", name, f.p50Us,
                f.p99Us, f.lastP99Us, static_cast<long long>(f.missing),
                f.stalled ? "  (stalled: not every packet arrived)" : "");
    std::printf("%-28s serving process %d: RSS %6ld KB, peak %+ld KB, after %+ld KB; CPU %.2f s while playing "
                "(%.1f %% of a core)\n",
                "", static_cast<int>(f.server), f.baseKb, f.peakGrowthKb, f.afterGrowthKb, f.cpuSeconds,
                100.0 * f.cpuSeconds / (kCount / 60.0));
    std::printf("%-28s worst %lld us (packet %d), %d packets over 20 ms late, encoder callback at most %lld us "
                "behind its schedule\n",
                "", static_cast<long long>(f.worstUs), f.worstPacket, f.slowPackets,
                static_cast<long long>(f.encoderBehindUs));
}

void ratio(const char* name, double a, double b)
{
    if (b > 0)
        std::printf("%-28s %.2fx\n", name, a / b);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 9 && std::string(argv[1]) == "--hub") {
        const std::string m = argv[2];
        hubMain(m == "live" ? Mode::live : m == "plain" ? Mode::plain : Mode::push, std::atoi(argv[3]),
                std::atoi(argv[4]), argv[5], std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]));
    }
    signal(SIGPIPE, SIG_IGN);
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why) || !ns.addPair(0)) {
        std::printf("live_fanout_bench: %s\n", why.empty() ? "veth set-up failed" : why.c_str());
        return 1;
    }
    {
        NetNamespaces::Enter inside(ns.serverNs());
        for (int i = 0; i < 100 && listLocalIPv4().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    char selfPath[4096] = "";
    const ssize_t n = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (n <= 0)
        return 1;
    const std::string self(selfPath, size_t(n));
    TempFolder folder;
    const std::string stream = folder.file("stream.h264");
    if (!runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=60", "-frames:v",
                            std::to_string(kCount), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                            "-tune", "zerolatency", "-bf", "0", "-g", "60", "-b:v", "8M", "-f", "h264", stream})) {
        std::printf("live_fanout_bench: the stream could not be made\n");
        return 1;
    }
    const std::vector<Packet> packets = readStream(stream);
    size_t total = 0;
    for (const Packet& p : packets)
        total += p.bytes.size();
    if (packets.empty())
        return 1;
    std::printf("stream: %zu packets of 1080p H.264, %.1f KB each on average, %.2f MB/s at 60 a second\n\n",
                packets.size(), double(total) / double(packets.size()) / 1024.0,
                double(total) / double(packets.size()) * 60.0 / 1e6);

    // Viewer counts and repeats from the command line run section 1 only.
    std::vector<int> counts = {1, 10, 50, 100};
    if (argc > 1) {
        counts.clear();
        for (const char* p = argv[1]; *p;) {
            counts.push_back(std::atoi(p));
            while (*p && *p != ',')
                ++p;
            if (*p == ',')
                ++p;
        }
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::printf("1. viewers, every packet, due time to arrival at the viewer\n");
    for (int repeat = 0; repeat < repeats; ++repeat)
    for (int viewers : counts) {
        char name[64];
        const Figures live = runHub(ns, self, stream, {Mode::live, viewers});
        std::snprintf(name, sizeof name, "LiveService, %d viewer(s)", viewers);
        row(name, live);
        const Figures plain = runHub(ns, self, stream, {Mode::plain, viewers});
        std::snprintf(name, sizeof name, "plain loop, %d viewer(s)", viewers);
        row(name, plain);
        ratio("p99 ratio", live.p99Us, plain.p99Us);
        ratio("CPU ratio", live.cpuSeconds, plain.cpuSeconds);
    }
    if (argc > 1)
        return 0;

    std::printf("\n2. ten viewers, one never reads (window of 4 KB)\n");
    {
        row("LiveService, 9 readers", runHub(ns, self, stream, {Mode::live, 10, 1}));
        row("plain loop, 9 readers", runHub(ns, self, stream, {Mode::plain, 10, 1}));
    }

    std::printf("\n3. small frame every 10 ms beside the push to 10 clients\n");
    {
        const Figures push = runHub(ns, self, stream, {Mode::push, 10, 0, 10});
        const Figures plain = runHub(ns, self, stream, {Mode::plain, 10, 0, 10});
        row("push (stream lane)", push);
        row("plain loop", plain);
        std::printf("%-28s p50 %7.0f us  p99 %8.0f us\n", "small frame, push", push.stampP50Us, push.stampP99Us);
        std::printf("%-28s p50 %7.0f us  p99 %8.0f us\n", "small frame, plain loop", plain.stampP50Us,
                    plain.stampP99Us);
        ratio("small frame p99 ratio", push.stampP99Us, plain.stampP99Us);
    }
    return 0;
}
