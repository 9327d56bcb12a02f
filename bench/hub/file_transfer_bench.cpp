// File transfer throughput over the veth pair of a network namespace:
//  1. a 512 MiB file sent to the running program as "MsgFile" chunks of
//     64 KiB, from the begin to the file closed (the answer to a check sent
//     after the finish comes once the finish has closed the file), beside a
//     plain socket loop writing the same bytes into the same folder; the
//     program's resident set before the first file, at its peak while they
//     arrive (sampled every 20 ms) and a second after the last;
//  2. downloadUrlToFile of the same file from python3's http.server beside
//     curl -o of it.
// Runs alternate, three of each, in one run; the best and the median rate
// are printed with their ratio (ours / reference).
//
// usage: file_transfer_bench [MiB]   (default 512)
// Needs root (namespaces), python3, curl and the built program.
#include "dispatch/http_test_servers.h"
#include "hub/dispatch/url_download.h"
#include "hub_harness.h"
#include "resident_memory.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr uint16_t kPlainPort = 27999;
constexpr int kRuns = 3;

int fail(const std::string& why)
{
    std::fprintf(stderr, "file_transfer_bench: %s\n", why.c_str());
    return 1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Rates {
    const char* name;
    std::vector<double> mibPerSecond;
    double best() const { return *std::max_element(mibPerSecond.begin(), mibPerSecond.end()); }
    double median() const
    {
        std::vector<double> v = mibPerSecond;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void print() const
    {
        std::printf("  %-46s best %8.1f MiB/s   median %8.1f MiB/s\n", name, best(), median());
    }
};

void ratio(const Rates& ours, const Rates& reference)
{
    std::printf("  ratio (best)   %.2fx    ratio (median) %.2fx    goal >= 0.80x\n", ours.best() / reference.best(),
                ours.median() / reference.median());
}

// Sends both parts whole (blocking socket); false when the connection failed.
bool sendAll(int fd, iovec (&parts)[2])
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    size_t left = parts[0].iov_len + parts[1].iov_len;
    while (left > 0) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        left -= static_cast<size_t>(n);
        for (size_t done = static_cast<size_t>(n); done > 0;) {
            iovec& first = message.msg_iov[0];
            const size_t step = std::min(done, first.iov_len);
            first.iov_base = static_cast<char*>(first.iov_base) + step;
            first.iov_len -= step;
            done -= step;
            if (first.iov_len == 0 && message.msg_iovlen > 1) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

// The program receiving `bytes` as MsgFile chunks; seconds from the begin to the file closed.
double sendAsMsgFile(TestClient& client, const std::string& data, int run)
{
    const std::string cls = fullName("MsgFile");
    Json::Value m(Json::objectValue);
    m["fileId"] = run;
    const auto start = Clock::now();
    m["action"] = 1;
    m["fileName"] = "bench-msgfile.bin";
    m["fileSize"] = static_cast<Json::Int64>(data.size());
    client.send(cls, m);
    m.removeMember("fileName");
    m.removeMember("fileSize");
    m["action"] = 2;
    // Every whole chunk's frame starts with the same bytes: they are packed
    // once and go out with each chunk from the file's own memory, so that
    // the sender costs a send of the bytes as the plain loop's does.
    const auto packed = MessageServer::packMessage(cls, m, data.data(), static_cast<int>(kChunkBytes));
    if (!packed)
        return -1;
    const std::string prefix(packed->getBuffer(), packed->getLen() - kChunkBytes);
    size_t at = 0;
    for (; at + kChunkBytes <= data.size(); at += kChunkBytes) {
        iovec parts[2] = {{const_cast<char*>(prefix.data()), prefix.size()},
                          {const_cast<char*>(data.data() + at), kChunkBytes}};
        if (!sendAll(client.fd(), parts))
            return -1;
    }
    if (at < data.size())
        client.send(cls, m, data.data() + at, static_cast<int>(data.size() - at));
    m["action"] = 0;
    client.send(cls, m);
    m["action"] = 4;
    m["fileName"] = "bench-absent.bin";
    m["md5"] = "0";
    client.send(cls, m);
    for (auto frame = client.next(60000); frame; frame = client.next(60000))
        if (frame->className == cls && frame->message["action"].asInt() == -1)
            return seconds(Clock::now() - start);
    return -1;
}

// A plain loop: one TCP connection, the receiver writing what arrives into
// `folder` and answering one byte once the file is closed.
double sendPlain(NetNamespaces& ns, const fs::path& folder, const std::string& data)
{
    int listener;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPlainPort);
    a.sin_addr.s_addr = ipv4("198.18.0.1");
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0)
        return -1;
    std::thread receiver([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::FILE* file = std::fopen((folder / "bench-plain.bin").c_str(), "wb+");
        std::vector<char> buffer(kChunkBytes);
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            std::fwrite(buffer.data(), 1, static_cast<size_t>(n), file);
        std::fclose(file);
        (void)!::send(fd, "k", 1, MSG_NOSIGNAL);
        ::close(fd);
    });
    int fd;
    {
        NetNamespaces::Enter inside(ns.clientNs());
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    const auto start = Clock::now();
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    for (size_t at = 0; at < data.size(); at += kChunkBytes) {
        const size_t n = std::min(kChunkBytes, data.size() - at);
        for (size_t sent = 0; sent < n;) {
            const ssize_t r = ::send(fd, data.data() + at + sent, n - sent, MSG_NOSIGNAL);
            if (r <= 0)
                break;
            sent += static_cast<size_t>(r);
        }
    }
    ::shutdown(fd, SHUT_WR);
    char ack;
    (void)!::recv(fd, &ack, 1, 0);
    const double took = seconds(Clock::now() - start);
    receiver.join();
    ::close(fd);
    ::close(listener);
    return took;
}

// Runs `work` with the calling thread in the program's namespace; its seconds.
double timedIn(int ns, const std::function<bool()>& work)
{
    NetNamespaces::Enter inside(ns);
    const auto start = Clock::now();
    return work() ? seconds(Clock::now() - start) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 512;
    if (mib == 0)
        return fail("usage: file_transfer_bench [MiB]");
    HubHarness harness(QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({}, why))
        return fail(why);
    std::string data(mib << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }

    std::unique_ptr<TestClient> client;
    if (!harness.startControlled({.profile = kMeasuringProfile}, client, why))
        return fail(why);
    NetNamespaces& ns = harness.namespaces();
    const fs::path recv = harness.hub().root() / "home/Documents/Lumivex/Recv";
    fs::create_directories(recv);

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("file_transfer_bench: %zu MiB over the veth pair 198.18.0.2 -> 198.18.0.1, %d runs each, load %.1f\n",
                mib, kRuns, load[0]);
    Rates msgFile{"MsgFile chunks of 64 KiB, begin -> file closed", {}};
    Rates plain{"plain socket loop into the same folder", {}};
    const pid_t hub = harness.hub().process()->pid();
    const long rssBefore = residentKbOf(hub);
    std::atomic<long> rssPeak{rssBefore};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            rssPeak.store(std::max(rssPeak.load(), residentKbOf(hub)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int run = 0; run < kRuns; ++run) {
        const double ours = sendAsMsgFile(*client, data, run + 1);
        if (ours <= 0 || fs::file_size(recv / "bench-msgfile.bin") != data.size())
            return fail("the program did not store the file");
        msgFile.mibPerSecond.push_back(double(mib) / ours);
        fs::remove(recv / "bench-msgfile.bin");
        const double reference = sendPlain(ns, recv, data);
        if (reference <= 0)
            return fail("the plain loop failed");
        plain.mibPerSecond.push_back(double(mib) / reference);
        fs::remove(recv / "bench-plain.bin");
    }
    sampling.store(false);
    sampler.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssAfter = residentKbOf(hub);
    std::printf("receiving a file:\n");
    msgFile.print();
    plain.print();
    ratio(msgFile, plain);
    std::printf("  program's resident set: before %.1f MB, peak %.1f MB, a second after the last %.1f MB "
                "(after - before %+.1f MB, goal within 10 MB)\n",
                rssBefore / 1024.0, rssPeak.load() / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0);

    const fs::path served = harness.hub().root() / "served";
    fs::create_directories(served);
    std::ofstream(served / "big.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    data.clear();
    data.shrink_to_fit();
    std::unique_ptr<PythonHttpServer> http;
    {
        NetNamespaces::Enter inside(ns.clientNs());
        http = std::make_unique<PythonHttpServer>(served, "198.18.0.2");
    }
    if (http->port() == 0)
        return fail("python3 -m http.server did not start");
    const std::string url = "http://198.18.0.2:" + std::to_string(http->port()) + "/big.bin";
    initDownloadLibrary();
    Rates ours{"downloadUrlToFile", {}};
    Rates curl{"curl -o", {}};
    for (int run = 0; run < kRuns; ++run) {
        const fs::path a = recv / "bench-download.bin";
        const double t1 = timedIn(ns.serverNs(), [&] { return downloadUrlToFile(url, a); });
        if (t1 <= 0 || fs::file_size(a) != (mib << 20))
            return fail("downloadUrlToFile failed");
        ours.mibPerSecond.push_back(double(mib) / t1);
        fs::remove(a);
        const fs::path b = recv / "bench-curl.bin";
        const double t2 = timedIn(ns.serverNs(), [&] {
            SpawnRequest request;
            request.program = "curl";
            request.searchPath = true;
            request.arguments = {"-s", "-o", b.string(), url};
            auto process = spawnProcess(request);
            return process && process->waitFor(kInfiniteWait) && process->exitCode() == 0;
        });
        if (t2 <= 0 || fs::file_size(b) != (mib << 20))
            return fail("curl -o failed");
        curl.mibPerSecond.push_back(double(mib) / t2);
        fs::remove(b);
    }
    endDownloadLibrary();
    std::printf("downloading a file from python3 -m http.server:\n");
    ours.print();
    curl.print();
    ratio(ours, curl);
    return 0;
}
