// Fan-out of the live screen stream: LiveService (TCP 37374) and the live
// push on the message server's stream lane, against a plain loop that writes
// the same frames to each socket in turn. Runs on a veth adapter in private
// network namespaces (root); receivers sit in the second namespace.
//
// The stream: 1080p H.264 made with the ffmpeg tool at start (testsrc2,
// libx264, no B-frames, a key frame every 60), its packets handed out 60 a
// second by a scripted encoder, as the real encoder calls its consumers.
//
// Figures:
// 1. 1, 10 and 50 viewers: MB/s delivered (summed) and the latency from the
//    encoder callback to the packet's arrival, p50/p99;
// 2. 10 viewers, one of which never reads: the others' latency and the
//    growth of this process's resident set (the plain loop stalls);
// 3. a small message-connection frame every 10 ms while the push flows to
//    10 clients: its latency against the plain loop's.
#include "capture/common/framed_packet.h"
#include "resident_memory.h"
#include "capture/common/tcp_io.h"
#include "hub/components/services.h"
#include "hub/live/live_frame.h"
#include "hub/live/live_service.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "media_test_support.h"
#include "netns.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Packet {
    std::vector<char> bytes;
    bool key = false;
};

std::vector<Packet> recordStream(const std::string& path, int frames)
{
    std::vector<Packet> out;
    if (!runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=60", "-frames:v",
                            std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                            "-tune", "zerolatency", "-bf", "0", "-g", "60", "-b:v", "8M", "-f", "h264", path}))
        return out;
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

// The encoder side: hands the recorded packets to every consumer, 60 a
// second, from its own thread, and keeps each packet's callback time.
class ReplayEncoder final : public components::ScreenEncodeService {
public:
    explicit ReplayEncoder(const std::vector<Packet>& packets) : packets_(packets) {}
    ~ReplayEncoder() override { closeAll(); }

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

    // Plays `count` packets at 60 a second (from the first key frame on),
    // calling `each` beside the consumers; stamps[i] gets packet i's time.
    void play(int count, std::vector<int64_t>& stamps, const std::function<void(const Packet&)>& each = nullptr)
    {
        stamps.assign(size_t(count), 0);
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            const Packet& p = packets_[size_t(i) % packets_.size()];
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(16667);
            stamps[size_t(i)] = nowUs();
            {
                std::lock_guard<std::mutex> lock(lock_);
                for (auto& [handle, callback] : consumers_)
                    callback(2, p.bytes.data(), int(p.bytes.size()), p.key);
            }
            if (each)
                each(p);
        }
    }
    size_t consumers()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return consumers_.size();
    }

private:
    const std::vector<Packet>& packets_;
    std::mutex lock_;
    std::map<int64_t, components::ScreenEncodeCallback> consumers_;
    int64_t last_ = 0;
};

// One receiving socket: reads frames of either connection (the layouts
// agree), timing the n-th packet frame and every stamped small frame.
struct Receiver {
    int fd = -1;
    std::string packetClass;  // frames of this class are packets
    std::atomic<int64_t> packets{0};
    std::atomic<int64_t> bytes{0};
    std::vector<int64_t> arrivalUs;  // by packet number; reader only until joined
    std::vector<int64_t> stampLatencyUs;
    std::thread thread;

    void run(size_t expected)
    {
        arrivalUs.assign(expected, 0);
        std::vector<char> buffer(17 * 1024 * 1024);
        unsigned char word[4];
        for (;;) {
            if (TcpRecv(fd, 4, word) != 4)
                return;
            const uint32_t total = readFrameWord(word);
            if (total == 0)
                continue;
            if (TcpRecv(fd, int(total), buffer.data()) != int(total))
                return;
            const int64_t now = nowUs();
            bytes += total + 4;
            const uint32_t headerLength = readFrameWord(buffer.data());
            const std::string header(buffer.data() + 4, headerLength);
            if (header.find(packetClass) != std::string::npos) {
                const int64_t n = packets++;
                if (size_t(n) < arrivalUs.size())
                    arrivalUs[size_t(n)] = now;
            } else if (header.find("MsgStamp") != std::string::npos && total - 4 - headerLength == 8) {
                int64_t sent;
                std::memcpy(&sent, buffer.data() + total - 8, sizeof sent);
                stampLatencyUs.push_back(now - sent);
            }
        }
    }
};

int connectTo(int ns, uint32_t address, uint16_t port, int receiveBufferBytes = 0)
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
    a.sin_addr.s_addr = address;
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
    double megabytesPerSecond = 0;
    double p50Us = 0, p99Us = 0;
    double stampP50Us = 0, stampP99Us = 0;
    long residentGrowthKb = 0;
    bool stalled = false;  // the sender never finished
};

double percentile(std::vector<int64_t> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[size_t(q * double(v.size() - 1))]);
}

// Starts readers on `fds` (those in `silent` never read), lets `play` run,
// waits until the readers have every packet, and summarises.
// `senderFds` are shut down too when time runs out, so that a sender stuck
// on a silent socket returns.
Figures measure(const std::vector<int>& fds, size_t silent, const std::string& packetClass, int count,
                const std::function<void(std::vector<int64_t>&)>& play, const std::vector<int>& senderFds = {})
{
    std::vector<std::unique_ptr<Receiver>> receivers;
    for (size_t i = silent; i < fds.size(); ++i) {
        auto r = std::make_unique<Receiver>();
        r->fd = fds[i];
        r->packetClass = packetClass;
        Receiver* raw = r.get();
        r->thread = std::thread([raw, count] { raw->run(size_t(count)); });
        receivers.push_back(std::move(r));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the opening frames pass first
    std::vector<int64_t> stamps;
    const long rssBefore = residentKb();
    long rssPeak = rssBefore;
    std::atomic<bool> playing{true};
    std::thread sampler([&] {
        while (playing) {
            rssPeak = std::max(rssPeak, residentKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto begin = Clock::now();
    Figures f;
    std::thread player([&] {
        play(stamps);
        playing = false;
    });
    const auto deadline = begin + std::chrono::seconds(count / 60 + 20);
    auto done = [&] {
        for (auto& r : receivers)
            if (r->packets < count)
                return false;
        return true;
    };
    while (!(done() && !playing) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    f.stalled = !done() || playing;
    for (int fd : fds)
        shutdown(fd, SHUT_RDWR);  // ends the readers
    for (int fd : senderFds)
        shutdown(fd, SHUT_RDWR);
    player.join();
    playing = false;
    sampler.join();
    std::vector<int64_t> latencies, stampLatencies;
    int64_t bytes = 0;
    for (auto& r : receivers) {
        r->thread.join();
        bytes += r->bytes;
        for (size_t i = 0; i < r->arrivalUs.size() && i < stamps.size(); ++i)
            if (r->arrivalUs[i] != 0)
                latencies.push_back(r->arrivalUs[i] - stamps[i]);
        stampLatencies.insert(stampLatencies.end(), r->stampLatencyUs.begin(), r->stampLatencyUs.end());
    }
    f.megabytesPerSecond = double(bytes) / seconds / 1e6;
    f.p50Us = percentile(latencies, 0.5);
    f.p99Us = percentile(latencies, 0.99);
    f.stampP50Us = percentile(stampLatencies, 0.5);
    f.stampP99Us = percentile(stampLatencies, 0.99);
    f.residentGrowthKb = rssPeak - rssBefore;
    for (int fd : fds)
        close(fd);
    return f;
}

// A listening socket of the server namespace on 198.18.0.1:`port`.
int listenOn(int ns, uint16_t port)
{
    int listener;
    {
        NetNamespaces::Enter inside(ns);
        listener = socket(AF_INET, SOCK_STREAM, 0);
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4("198.18.0.1");
    a.sin_port = htons(port);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 128);
    return listener;
}

// The plain loop: every packet framed once, written to each socket in turn
// by the encoder thread itself. `stampEveryMs` > 0 adds a stamped small frame.
Figures runPlain(NetNamespaces& ns, ReplayEncoder& encoder, int clients, size_t silent, int count,
                 const std::string& packetClass, int stampEveryMs, int receiveBufferBytes)
{
    int listener = listenOn(ns.serverNs(), 37400);
    std::vector<int> clientFds, serverFds;
    for (int i = 0; i < clients; ++i) {
        clientFds.push_back(connectTo(ns.clientNs(), ipv4("198.18.0.1"), 37400,
                                      size_t(i) < silent ? receiveBufferBytes : 0));
        int fd = accept(listener, nullptr, nullptr);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serverFds.push_back(fd);
    }
    close(listener);
    Json::Value key(Json::objectValue);
    auto nextStamp = Clock::now();
    Figures f = measure(clientFds, silent, packetClass, count, [&](std::vector<int64_t>& stamps) {
        encoder.play(count, stamps, [&](const Packet& p) {
            key["keyFrame"] = p.key;
            auto frame = MessageServer::packMessage(packetClass, key, p.bytes.data(), int(p.bytes.size()));
            for (int fd : serverFds)
                TcpSend(fd, frame->getLen(), frame->getBuffer());
            if (stampEveryMs > 0 && Clock::now() >= nextStamp) {
                nextStamp += std::chrono::milliseconds(stampEveryMs);
                int64_t stamp = nowUs();
                auto small = MessageServer::packMessage("MsgStamp", key, &stamp, 8);
                for (int fd : serverFds)
                    TcpSend(fd, small->getLen(), small->getBuffer());
            }
        });
    }, serverFds);
    for (int fd : serverFds)
        close(fd);
    return f;
}

Figures runLiveService(NetNamespaces& ns, ReplayEncoder& encoder, int viewers, size_t silent, int count)
{
    LiveServiceOptions options;
    options.bindAddress = ipv4("198.18.0.1");
    LiveService service(encoder, options);
    {
        NetNamespaces::Enter inside(ns.serverNs());
        if (!service.start()) {
            std::printf("live service did not start\n");
            return {};
        }
    }
    std::vector<int> fds;
    for (int i = 0; i < viewers; ++i)
        fds.push_back(connectTo(ns.clientNs(), ipv4("198.18.0.1"), kLiveServicePort, size_t(i) < silent ? 4096 : 0));
    while (service.viewerCount() < viewers || encoder.consumers() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Figures f = measure(fds, silent, "MsgLiveData", count,
                        [&](std::vector<int64_t>& stamps) { encoder.play(count, stamps); });
    service.stop();
    return f;
}

// The live push to `clients` message clients, with a stamped small frame
// every `stampEveryMs` on their ordinary queue.
Figures runPush(NetNamespaces& ns, ReplayEncoder& encoder, int clients, int count, int stampEveryMs)
{
    MessageServer server;
    MessageServerConfig config;
    config.maxConnections = 128;
    server.setConfig(config);
    uint32_t address = 0;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        if (!server.start(address, kMessageServerPort)) {
            std::printf("server did not start\n");
            return {};
        }
    }
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        fds.push_back(connectTo(ns.clientNs(), address, kMessageServerPort));
        Json::Value info(Json::objectValue);
        info["uniqueId"] = "bench" + std::to_string(i);
        info["admin"] = false;
        auto frame = MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgClientInfo", info, nullptr, 0);
        TcpSend(fds.back(), frame->getLen(), frame->getBuffer());
    }
    while (!server.hasRegisteredClient())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Json::Value key(Json::objectValue);
    auto nextStamp = Clock::now();
    Figures f = measure(fds, 0, "MsgLiveData", count, [&](std::vector<int64_t>& stamps) {
        encoder.play(count, stamps, [&](const Packet& p) {
            key["keyFrame"] = p.key;
            server.broadcastLiveFrame("MsgLiveData", key, p.bytes.data(), int(p.bytes.size()),
                                      p.key ? LiveFrameKind::keyPacket : LiveFrameKind::packet);
            if (stampEveryMs > 0 && Clock::now() >= nextStamp) {
                nextStamp += std::chrono::milliseconds(stampEveryMs);
                int64_t stamp = nowUs();
                server.broadcastMessage("MsgStamp", key, &stamp, 8, kAllClients);
            }
        });
    });
    server.stop();
    return f;
}

void row(const char* name, const Figures& f)
{
    if (f.stalled) {
        std::printf("%-34s %9.1f MB/s   stalled (did not deliver every packet)\n", name, f.megabytesPerSecond);
        return;
    }
    std::printf("%-34s %9.1f MB/s   p50 %8.0f us   p99 %8.0f us   RSS +%ld KB\n", name, f.megabytesPerSecond,
                f.p50Us, f.p99Us, f.residentGrowthKb);
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    TempFolder folder;
    const std::vector<Packet> packets = recordStream(folder.file("stream.h264"), 600);
    if (packets.empty()) {
        std::printf("live_fanout_bench: the stream could not be made\n");
        return 1;
    }
    size_t total = 0;
    for (const Packet& p : packets)
        total += p.bytes.size();
    std::printf("stream: %zu packets of 1080p H.264, %.1f KB each on average, %.2f MB/s at 60 a second\n\n",
                packets.size(), double(total) / double(packets.size()) / 1024.0,
                double(total) / double(packets.size()) * 60.0 / 1e6);
    constexpr int kCount = 600;  // ten seconds

    std::printf("1. viewers, every packet, callback to arrival\n");
    for (int viewers : {1, 10, 50}) {
        ReplayEncoder encoder(packets);
        char name[64];
        std::snprintf(name, sizeof name, "LiveService, %d viewer(s)", viewers);
        const Figures live = runLiveService(ns, encoder, viewers, 0, kCount);
        row(name, live);
        std::snprintf(name, sizeof name, "plain loop, %d viewer(s)", viewers);
        const Figures plain = runPlain(ns, encoder, viewers, 0, kCount, "MsgLiveData", 0, 0);
        row(name, plain);
        if (plain.megabytesPerSecond > 0)
            std::printf("%-34s %9.2fx\n", "throughput ratio", live.megabytesPerSecond / plain.megabytesPerSecond);
    }

    std::printf("\n2. ten viewers, one never reads (window of 4 KB)\n");
    {
        ReplayEncoder encoder(packets);
        const Figures live = runLiveService(ns, encoder, 10, 1, kCount);
        row("LiveService, 9 readers", live);
        const Figures plain = runPlain(ns, encoder, 10, 1, kCount, "MsgLiveData", 0, 4096);
        row("plain loop, 9 readers", plain);
    }

    std::printf("\n3. small frame every 10 ms beside the push to 10 clients\n");
    {
        ReplayEncoder encoder(packets);
        const Figures push = runPush(ns, encoder, 10, kCount, 10);
        const Figures plain = runPlain(ns, encoder, 10, 0, kCount, "MsgLiveData", 10, 0);
        row("push (stream lane)", push);
        row("plain loop", plain);
        std::printf("%-34s p50 %8.0f us   p99 %8.0f us\n", "small frame, push", push.stampP50Us, push.stampP99Us);
        std::printf("%-34s p50 %8.0f us   p99 %8.0f us\n", "small frame, plain loop", plain.stampP50Us,
                    plain.stampP99Us);
        if (plain.stampP99Us > 0)
            std::printf("%-34s %9.2fx\n", "small frame p99 ratio", push.stampP99Us / plain.stampP99Us);
    }
    return 0;
}
