// Trickles against the running program, from many addresses of one machine,
// and what a phone at an address of its own gets meanwhile. One scenario a
// run:
//   files     8 addresses x 2 registered connections x 8 begun files, then
//             1 byte per file every 4.5 s; the phone sends a 5 MiB file in
//             64 KiB chunks, again and again.
//   frames    9 addresses x 2 registered connections, each holding a 16 MiB
//             frame 100 bytes short, then a byte every 5 s; the phone sends a
//             5 MiB file in 1 MiB chunks.
//   kept      9 addresses x 16 registered connections that each sent one
//             2 MiB frame and then only keep-alive words every 0.3 s; the
//             phone as in "frames".
//   slots     200 addresses x 2 registered connections, each sending a small
//             message a second; a quiet phone registered first; a new phone
//             tries to register every 15 s.
// Printed: per try, whether it worked and how long it took from the
// attack's start and from the try's start.
//
// Needs root and the built program (QV_PROBE_PROGRAM_DIR: another build's
// program folder, for a reference run).
// Usage: trickle_probe files|frames|kept|slots [seconds, default 120]
#include "app/hub_harness.h"
#include "hub/net/message_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string attacker(int i) { return "198.18.0." + std::to_string(10 + i); }

int fail(const std::string& why)
{
    std::printf("trickle_probe: %s\n", why.c_str());
    return 1;
}

// A registered non-controlling connection from `source`; null when refused.
std::unique_ptr<TestClient> registerFrom(NetNamespaces& ns, const std::string& source, const std::string& id)
{
    auto c = std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, source.c_str());
    if (!c->connected() || !c->next(10000))
        return nullptr;
    Json::Value info;
    info["uniqueId"] = id;
    info["admin"] = false;
    if (!c->sendClientInfo(info))
        return nullptr;
    return c;
}

bool sendBytes(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// The phone's file: begin, chunks of `chunkBytes`, finish; true once it lies
// complete in `recv` within `limitS` seconds.
bool sendFile(TestClient& phone, const fs::path& recv, int run, size_t bytes, size_t chunkBytes, double limitS)
{
    const std::string cls = fullName("MsgFile");
    const std::string name = "phone-" + std::to_string(run) + ".bin";
    const std::string data(bytes, char('a' + run % 26));
    Json::Value m;
    m["fileId"] = 1000 + run;
    m["action"] = 1;
    m["fileName"] = name;
    m["fileSize"] = static_cast<Json::Int64>(bytes);
    const auto start = Clock::now();
    if (!phone.send(cls, m))
        return false;
    m.removeMember("fileName");
    m.removeMember("fileSize");
    m["action"] = 2;
    for (size_t at = 0; at < bytes; at += chunkBytes)
        if (!phone.send(cls, m, data.data() + at, int(std::min(chunkBytes, bytes - at))))
            return false;
    m["action"] = 0;
    phone.send(cls, m);
    while (since(start) < limitS) {
        std::error_code ec;
        if (fs::file_size(recv / name, ec) == bytes && !ec) {
            fs::remove(recv / name, ec);
            return true;
        }
        // Reads what the program sends (keep-alive words, answers).
        phone.next(100);
    }
    return false;
}

// Sends the phone's file again and again until `seconds` from `attackStart`.
int phoneFiles(TestClient& phone, const fs::path& recv, size_t chunkBytes, Clock::time_point attackStart, int seconds)
{
    int run = 0, landed = 0;
    while (since(attackStart) < seconds) {
        const auto t = Clock::now();
        const double at = since(attackStart);
        const bool ok = sendFile(phone, recv, ++run, 5u << 20, chunkBytes, 40.0);
        landed += ok;
        std::printf("  try %d at %5.1f s: 5 MiB in %zu KiB chunks %s in %.1f s\n", run, at, chunkBytes >> 10,
                    ok ? "landed" : "DID NOT LAND", since(t));
        std::fflush(stdout);
        while (since(t) < 10 && since(attackStart) < seconds)
            phone.next(100);  // a try every 10 s
    }
    std::printf("phone's files: %d of %d landed\n", landed, run);
    return landed == run ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    if (scenario != "files" && scenario != "frames" && scenario != "kept" && scenario != "slots")
        return fail("usage: trickle_probe files|frames|kept|slots [seconds]");
    const int addresses = scenario == "files" ? 8 : scenario == "slots" ? 200 : 9;
    const int perAddress = scenario == "kept" ? 16 : 2;
    // QV_PROBE_PROGRAM_DIR: another build's program folder, for a reference run.
    const char* other = std::getenv("QV_PROBE_PROGRAM_DIR");
    HubHarness harness(other ? other : QV_PROGRAM_DIR);
    std::string why;
    std::unique_ptr<TestClient> phone;
    // QV_PROBE_LOG=1: the program logs, and the log's refusals and evictions
    // are counted at the end.
    const bool logging = std::getenv("QV_PROBE_LOG") != nullptr;
    HubOptions options;
    if (!logging)
        options.profile = kMeasuringProfile;
    if (!harness.check({}, why) || !harness.startControlled(options, phone, why, "phone"))
        return fail(why);
    NetNamespaces& ns = harness.namespaces();
    for (int a = 0; a < addresses; ++a)
        if (!ns.run(ns.clientNs(), "ip addr add " + attacker(a) + "/24 dev v0p"))
            return fail("cannot add the address " + attacker(a));
    for (const char* own : {"198.18.0.3/24", "198.18.0.4/24"})  // the new phone's and the quiet phone's
        if (!ns.run(ns.clientNs(), std::string("ip addr add ") + own + " dev v0p"))
            return fail(std::string("cannot add the address ") + own);
    const fs::path recv = harness.hub().root() / "home/Documents/Lumivex/Recv";
    fs::create_directories(recv);
    // A quiet phone registered before the attack (slots): it must stay.
    std::unique_ptr<TestClient> quietPhone;
    if (scenario == "slots")
        quietPhone = registerFrom(ns, "198.18.0.4", "quiet-phone");

    std::printf("trickle_probe %s: %d addresses x %d connections, %d s\n", scenario.c_str(), addresses, perAddress,
                seconds);
    const auto attackStart = Clock::now();
    std::vector<std::unique_ptr<TestClient>> attackers;
    for (int a = 0; a < addresses; ++a)
        for (int c = 0; c < perAddress; ++c)
            if (auto client = registerFrom(ns, attacker(a), "a" + std::to_string(a) + "-" + std::to_string(c)))
                attackers.push_back(std::move(client));
    std::printf("%zu attackers registered in %.1f s\n", attackers.size(), since(attackStart));
    const std::string cls = fullName("MsgFile");
    std::atomic<bool> done{false};
    std::thread attack;
    std::shared_ptr<MyBuffer> frame;  // the frames scenarios' frame, shared with their threads
    if (scenario == "files") {
        for (size_t a = 0; a < attackers.size(); ++a)
            for (int f = 0; f < 8; ++f) {
                auto& c = attackers[a];
                Json::Value m;
                m["fileId"] = f;
                m["action"] = 1;
                m["fileName"] = "hold-" + std::to_string(a) + "-" + std::to_string(f) + ".bin";
                m["fileSize"] = 1 << 20;
                c->send(cls, m);
            }
        for (auto& c : attackers)
            c->next(200);  // the begins are taken before the phone's
        attack = std::thread([&] {
            while (!done) {
                for (auto& c : attackers)
                    for (int f = 0; f < 8; ++f) {
                        Json::Value m;
                        m["fileId"] = f;
                        m["action"] = 2;
                        c->send(cls, m, "x", 1);
                    }
                for (int i = 0; i < 45 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    } else if (scenario == "frames" || scenario == "kept") {
        const size_t bytes = scenario == "frames" ? (16u << 20) - 4096 : 2u << 20;  // the frame below 16 MiB
        const std::string payload(bytes, 'h');
        Json::Value m;
        m["fileId"] = 1;
        m["action"] = 2;
        frame = MessageServer::packMessage(fullName("MsgSpot"), m, payload.data(), int(payload.size()));
        const size_t held = scenario == "frames" ? size_t(frame->getLen()) - 100 : size_t(frame->getLen());
        std::vector<std::thread> senders;
        for (auto& c : attackers)
            senders.emplace_back([frame, held, fd = c->fd()] { sendBytes(fd, frame->getBuffer(), held); });
        // A connection the program closes comes again from its address and
        // holds a new frame: the attack goes on for the whole run.
        attack = std::thread([&, frame, held, frameBytes = size_t(frame->getLen())] {
            std::vector<size_t> sent(attackers.size(), held);
            // Keep-alive words only once a frame had the time to go out whole
            // (they must not come in the middle of it).
            std::vector<Clock::time_point> frameFrom(attackers.size(), Clock::now());
            const char zero[4] = {0, 0, 0, 0};
            int again = 0;
            while (!done) {
                for (size_t i = 0; i < attackers.size(); ++i) {
                    ssize_t r = 1;
                    if (scenario == "frames" && sent[i] < frameBytes)
                        r = ::send(attackers[i]->fd(), frame->getBuffer() + sent[i]++, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    else if (scenario == "kept" && since(frameFrom[i]) > 15)
                        r = ::send(attackers[i]->fd(), zero, 4, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (r < 0 && errno != EAGAIN) {
                        const std::string source = attacker(int(i) / perAddress);
                        if (auto c = registerFrom(ns, source, "again-" + std::to_string(++again))) {
                            attackers[i] = std::move(c);
                            sent[i] = held;
                            frameFrom[i] = Clock::now();
                            std::thread([frame, held, fd = attackers[i]->fd()] {
                                sendBytes(fd, frame->getBuffer(), held);
                            }).detach();
                        }
                    }
                }
                const int pauseMs = scenario == "frames" ? 5000 : 300;
                for (int i = 0; i < pauseMs / 100 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::printf("attackers came again %d times\n", again);
        });
        for (auto& s : senders)
            s.detach();  // a sender blocked by the program's back-pressure ends with its connection
    } else {
        attack = std::thread([&] {
            while (!done) {
                Json::Value m;
                m["action"] = 1;
                // A class the program does not carry out: the load is the
                // connections', not the screen's.
                for (auto& c : attackers)
                    c->send(fullName("MsgProbe"), m);
                for (int i = 0; i < 10 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }

    int result = 0;
    if (scenario == "slots") {
        int tries = 0, admitted = 0;
        while (since(attackStart) < seconds) {
            const auto t = Clock::now();
            const double at = since(attackStart);
            auto fresh = registerFrom(ns, "198.18.0.3", "new-phone-" + std::to_string(tries));
            // Registered once the program's state broadcasts reach it.
            const bool ok = fresh && nextOf(*fresh, "MsgPhotos", 30000);
            ++tries;
            admitted += ok;
            std::printf("  try %d at %5.1f s: a new phone %s in %.2f s\n", tries, at,
                        ok ? "registered" : fresh ? "GOT NO STATE" : "WAS REFUSED", since(t));
            std::fflush(stdout);
            for (int i = 0; i < 150 && since(attackStart) < seconds; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The quiet phone: still connected when it reads its next keep-alive word.
        bool quietStays = quietPhone != nullptr;
        if (quietPhone) {
            quietPhone->next(3000);
            quietStays = !quietPhone->ended();
        }
        std::printf("new phones: %d of %d registered; the quiet phone registered first %s\n", admitted, tries,
                    quietStays ? "is still there" : "WAS CLOSED");
        result = admitted == tries && quietStays ? 0 : 2;
    } else {
        if (scenario != "files")
            std::this_thread::sleep_for(std::chrono::seconds(3));  // the attackers' frames fill the budget first
        result = phoneFiles(*phone, recv, scenario == "files" ? 64u << 10 : 1u << 20, attackStart, seconds);
    }
    done = true;
    attack.join();
    attackers.clear();
    if (logging)
        for (const char* text : {"refused", "closing", "was ended to make room", "frame trickled", "frame stalled",
                                 "waited", "cut after"})
            std::printf("log: \"%s\" %zu times\n", text, harness.hub().countInLog(text));
    if (const char* keep = std::getenv("QV_PROBE_LOG"); keep && std::string(keep) != "1") {
        std::error_code ec;
        fs::copy_file(harness.hub().programDir() / "Quorvane3.log", keep, fs::copy_options::overwrite_existing, ec);
    }
    return result;
}
