// The running program's resident memory under a flood from many addresses of
// one machine, and after it. From each address: viewers of the screen stream
// that announce a frame and never finish it, reading 2 KB every 100 ms, and
// registered message connections dripping 16 KB every 100 ms into 16 MiB
// frames; each lives 0.5 to about 15 s and comes again. Beside them a
// registered viewer reads the stream of a screen of changing noise.
//
// Printed every 10 s: the resident set, threads and connections made; then,
// 10 to 40 s after everyone left, the resident set and threads, and at the
// end the anonymous memory and the thread stacks still mapped (a stack stays
// mapped until its thread is joined), beside the figures before the flood.
//
// Needs root, an X server (DISPLAY, or QV_TEST_DISPLAY) and the built program.
// Usage: flood_memory_bench [seconds, default 120] [addresses, default 64]
//        [viewers per address, default 2] [connections per address, default 3]
#include "hub_harness.h"
#include "live/live_viewer.h"
#include "live/x_noise_window.h"
#include "resident_memory.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kLivePort = 37374;
const char* const kHub = "198.18.0.1";

std::string word(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = char((v >> (8 * i)) & 0xff);
    return out;
}

std::string floodAddress(int i) { return "198.18.0." + std::to_string(10 + i); }

struct Memory {
    long residentKb = 0, anonymousKb = 0;
    int threads = 0, stacks = 0;
};

// The program's resident set and threads (/proc/PID/status), its anonymous
// memory and the 8 MiB read-write anonymous mappings (thread stacks) of
// /proc/PID/smaps.
Memory memoryOf(pid_t pid)
{
    Memory m;
    m.residentKb = residentKbOf(pid);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            m.threads = std::atoi(line.c_str() + 8);
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    bool stack = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first.find('-') != std::string::npos && second.size() == 4) {
            const size_t dash = first.find('-');
            const size_t bytes =
                std::stoul(first.substr(dash + 1), nullptr, 16) - std::stoul(first.substr(0, dash), nullptr, 16);
            std::string offset, device, inode, path;
            fields >> offset >> device >> inode >> path;
            stack = second == "rw-p" && path.empty() && bytes == (8u << 20);
            m.stacks += stack;
        } else if (first == "Anonymous:") {
            m.anonymousKb += std::atol(second.c_str());
        }
    }
    return m;
}

void print(const char* when, const Memory& m, long connects)
{
    std::printf("%-28s RSS %7ld KB  threads %4d", when, m.residentKb, m.threads);
    if (connects >= 0)
        std::printf("  connections made %ld", connects);
    std::printf("\n");
    std::fflush(stdout);
}

void printMapped(const char* when, const Memory& m)
{
    std::printf("%-28s anonymous %6ld KB, thread stacks mapped %d (threads %d)\n", when, m.anonymousKb, m.stacks,
                m.threads);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const int addresses = argc > 2 ? std::atoi(argv[2]) : 64;
    const int viewersEach = argc > 3 ? std::atoi(argv[3]) : 2;
    const int connectionsEach = argc > 4 ? std::atoi(argv[4]) : 3;
    if (!std::getenv("DISPLAY"))
        if (const char* test = std::getenv("QV_TEST_DISPLAY"))
            setenv("DISPLAY", test, 1);
    HubHarness harness(QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({.display = true}, why) || !harness.createNamespaces(why)) {
        std::printf("flood_memory_bench: %s\n", why.c_str());
        return 1;
    }
    NetNamespaces& ns = harness.namespaces();
    for (int a = 0; a < addresses; ++a)
        if (!ns.run(ns.clientNs(), "ip addr add " + floodAddress(a) + "/24 dev v0p")) {
            std::printf("flood_memory_bench: cannot add the address %s\n", floodAddress(a).c_str());
            return 1;
        }
    XNoiseWindow noise(0, 0, 1024, 600);
    HubOptions options;
    options.profile = kMeasuringProfile;
    options.display = std::getenv("DISPLAY");
    if (!noise.ok() || !harness.start(options, why)) {
        std::printf("flood_memory_bench: %s\n", noise.ok() ? why.c_str() : "no X display for the noise");
        return 1;
    }
    const pid_t pid = harness.hub().process()->pid();
    std::printf("flood from %d addresses: %d viewers and %d message connections each, %d s\n", addresses,
                viewersEach, connectionsEach, seconds);
    print("fresh", memoryOf(pid), -1);

    // The reader's address and each flooding address are registered, as
    // viewers come only from there.
    std::unique_ptr<TestClient> readerOwner;
    if (!harness.registered(readerOwner, false, "reader", why)) {
        std::printf("flood_memory_bench: %s\n", why.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<TestClient>> owners;
    for (int a = 0; a < addresses; ++a) {
        auto c = std::make_unique<TestClient>(ns.clientNs(), kHub, kMessageServerPort, 0, floodAddress(a).c_str());
        Json::Value info(Json::objectValue);
        info["uniqueId"] = "flood" + std::to_string(a);
        info["admin"] = false;
        std::vector<ReceivedFrame> states;
        if (!c->connected() || !c->next(5000) || !c->sendClientInfo(info)) {
            std::printf("flood_memory_bench: %s did not register\n", floodAddress(a).c_str());
            return 1;
        }
        readStates(*c, states);
        owners.push_back(std::move(c));
    }
    LiveViewer reader;
    {
        NetNamespaces::Enter inside(ns.clientNs());
        if (!reader.connectTo(kHub, kLivePort)) {
            std::printf("flood_memory_bench: the reading viewer did not connect\n");
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Memory before = memoryOf(pid);
    print("registered, before", before, -1);

    std::atomic<bool> stop{false};
    std::atomic<long> connects{0};
    std::atomic<size_t> readBytes{0};
    std::thread readerThread([&] {
        while (!stop)
            readBytes += reader.drain(200);
    });
    // Lives a random 0.5 to 0.5 + spanMs seconds, checked every 100 ms.
    const auto live = [&](std::minstd_rand& random, int spanMs, const std::function<bool()>& each) {
        const int life = 500 + int(random() % unsigned(spanMs));
        for (int t = 0; t < life && !stop; t += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!each())
                return;
        }
    };
    std::vector<std::thread> flood;
    for (int a = 0; a < addresses; ++a) {
        for (int i = 0; i < viewersEach; ++i)
            flood.emplace_back([&, a, i] {
                std::minstd_rand random(unsigned(a * 1000 + i + 1));
                while (!stop) {
                    LiveViewer v;
                    bool connected;
                    {
                        NetNamespaces::Enter inside(ns.clientNs());
                        connected = v.connectTo(kHub, kLivePort, 4096, floodAddress(a).c_str());
                    }
                    if (!connected) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    ++connects;
                    v.sendBytes(word(16u << 20));
                    live(random, 11000, [&] {
                        char block[2048];
                        (void)::recv(v.fd(), block, sizeof block, MSG_DONTWAIT);
                        return true;
                    });
                }
            });
        for (int i = 0; i < connectionsEach; ++i)
            flood.emplace_back([&, a, i] {
                std::minstd_rand random(unsigned(a * 7777 + i + 1));
                const std::string header = R"({"className":"x","msgJson":"{}\n"})" "\n";
                // A frame just under the 16 MiB a frame may have.
                const std::string start = word(uint32_t(4 + header.size() + (16u << 20) - 64)) +
                                          word(uint32_t(header.size())) + header;
                const std::string drip(16384, 'x');
                while (!stop) {
                    TestClient c(ns.clientNs(), kHub, kMessageServerPort, 4096, floodAddress(a).c_str());
                    if (!c.connected()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    ++connects;
                    Json::Value info(Json::objectValue);
                    info["uniqueId"] = "drip" + std::to_string(a) + "-" + std::to_string(i);
                    info["admin"] = false;
                    c.sendClientInfo(info);
                    ::send(c.fd(), start.data(), start.size(), MSG_NOSIGNAL);
                    live(random, 15000, [&] {
                        if (::send(c.fd(), drip.data(), drip.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
                            return false;
                        char block[4096];
                        (void)::recv(c.fd(), block, sizeof block, MSG_DONTWAIT);
                        return true;
                    });
                }
            });
    }
    long peak = 0;
    for (int s = 10; s <= seconds; s += 10) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const Memory m = memoryOf(pid);
        peak = std::max(peak, m.residentKb);
        char when[64];
        std::snprintf(when, sizeof when, "flood, %d s", s);
        print(when, m, connects.load());
    }
    stop = true;
    for (std::thread& t : flood)
        t.join();
    readerThread.join();
    const size_t streamed = readBytes.load();
    reader.closeNow();
    readerOwner.reset();
    owners.clear();
    std::printf("the reading viewer got %.1f MB of the stream during the flood; the highest RSS %ld KB\n",
                double(streamed) / 1e6, peak);
    Memory after;
    for (int s = 10; s <= 40; s += 10) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        after = memoryOf(pid);
        char when[64];
        std::snprintf(when, sizeof when, "%d s after everyone left", s);
        print(when, after, -1);
    }
    printMapped("registered, before", before);
    printMapped("40 s after everyone left", after);
    return 0;
}
