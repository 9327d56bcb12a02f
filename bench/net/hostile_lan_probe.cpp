// The running program on a hostile network: attackers holding up to some
// 440 addresses of one adapter (198.18.1.0 - 198.18.3.255 on the clients'
// end of the veth pair, the program's adapter 198.18.0.1/16), and a phone at
// an address of its own (198.18.0.2) running its six checks again and again
// while the attack lasts: a discovery "hello" five times (3 answered pass),
// register, a 5 MiB file in 1 MiB frames (landed in the documents folder),
// a viewer on 37374 up to its first key frame, an HTTP fetch from the
// documents folder's server and an FTP login and download there; then
// whether its registration still holds. A quiet phone (198.18.0.3)
// registered before the attack must still be there after it. Printed: each
// check's result and time, round by round; then the program's resident set
// 60 s after the attack against the same program fresh.
//
// One command per attack (see lan_attacks.h for what each holds):
//   hostile_lan_probe file-trickle    8 addr x 2 conn x 8 files, 1 byte per file every 4.5 s
//   hostile_lan_probe frame-trickle   9 x 2 frames held 100 bytes short, a byte every 5 s
//   hostile_lan_probe kept-memory     9 x 16 conn, one 2 MiB frame each, then keep-alive words every 0.3 s
//   hostile_lan_probe connections     200 addr x 2 registered conn, a small message a second
//   hostile_lan_probe viewers         200 addr, a registered conn and a viewer that never reads each
//   hostile_lan_probe ftp             16 addr x 2 FTP sessions, RETR read 64 KiB every 2 s
//   hostile_lan_probe hellos          forged "hello" from random sources, 1 000 a second
//   hostile_lan_probe churn           200 addr connecting, registering and closing
//   hostile_lan_probe all             every attack above at once
//   hostile_lan_probe pen             a controlling client draws one overlay stroke of 80 000
//                                     points (while it is connected, "hello" has no answer:
//                                     the phone's hello check fails by design)
//   hostile_lan_probe none            the phone's checks alone (the reference)
// Attacks may be combined, separated by commas ("hellos,churn"). A second
// argument sets the attack's length in seconds (default 90); a third, N,
// makes every attack come from the same N addresses (default: each attack
// its own, as counted above).
//
// QV_PROBE_PROGRAM_DIR: another build's program folder, for a reference run.
// QV_PROBE_LOG=1: the program logs, and its refusals and evictions are
// counted at the end; QV_PROBE_LOG=PATH: the same, and the log is copied
// there.
//
// Needs root (private network namespaces), an X server (DISPLAY, or
// QV_TEST_DISPLAY; a screen of changing noise is drawn for the viewer) and
// the built program with its companions (build target `hostile_lan_probe`).
// Every address it uses lies in 198.18.0.0/16, inside its own namespaces.
#include "hub_harness.h"
#include "lan_attacks.h"
#include "ns_fetch.h"
#include "live/live_viewer.h"
#include "live/x_noise_window.h"
#include "platform/process_table.h"
#include "resident_memory.h"

#include <curl/curl.h>
#include <json/json.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
const char* const kHub = "198.18.0.1";
constexpr uint16_t kLivePort = 37374;
constexpr const char* kPassword = "probe-Ftp-pw";
constexpr const char* kPage = "Recv/probe-page.txt";
constexpr const char* kBig = "Recv/probe-big.bin";
constexpr size_t kPhoneFileBytes = 5u << 20;
constexpr size_t kPhoneChunkBytes = 1u << 20;

long msSince(Clock::time_point t)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Check {
    bool ok = false;
    long ms = 0;
    std::string note;
};

class Phone {
public:
    Phone(HubHarness& harness, fs::path documents, std::string page)
        : harness_(harness), ns_(harness.namespaces()), documents_(std::move(documents)), page_(std::move(page))
    {
    }

    // One round of the six checks; prints one line.
    bool round(int n, long atSeconds)
    {
        std::vector<std::pair<const char*, Check>> checks;
        checks.emplace_back("hello", hello());
        std::unique_ptr<TestClient> client;
        checks.emplace_back("register", registerAs(client, "phone-" + std::to_string(n)));
        const bool registered = checks.back().second.ok;
        checks.emplace_back("file", registered ? file(*client, n) : Check{false, 0, "not registered"});
        checks.emplace_back("viewer", registered ? viewer() : Check{false, 0, "not registered"});
        checks.emplace_back("http", fetchCheck("http://198.18.0.1:27272/" + std::string(kPage)));
        checks.emplace_back("ftp", fetchCheck("ftp://ftpd:" + std::string(kPassword) + "@198.18.0.1:17171/" + kPage));
        checks.emplace_back("held", registered ? holds(*client) : Check{false, 0, "not registered"});
        bool all = true;
        std::printf("round %2d at %3ld s:", n, atSeconds);
        for (const auto& [name, c] : checks) {
            all = all && c.ok;
            std::printf("  %s %s %ld ms%s%s", name, c.ok ? "ok" : "FAILED", c.ms, c.note.empty() ? "" : " ",
                        c.note.c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
        client.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its address is unregistered again
        return all;
    }

private:
    Check hello()
    {
        const auto t = Clock::now();
        int answered = 0;
        for (int i = 0; i < 5; ++i) {
            const auto sent = Clock::now();
            auto answer = udpAsk(ns_.clientNs(), kHub, "hello", 1000);
            answered += answer && answer->data.find("MsgServerInfo") != std::string::npos ? 1 : 0;
            std::this_thread::sleep_until(sent + std::chrono::seconds(1));
        }
        return {answered >= 3, msSince(t), std::to_string(answered) + "/5"};
    }

    Check registerAs(std::unique_ptr<TestClient>& client, const std::string& id)
    {
        const auto t = Clock::now();
        std::string why;
        const bool ok = harness_.registered(client, false, id, why);
        if (ok) {
            timeval limit{60, 0};  // a send the program never takes ends the check
            ::setsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        return {ok, msSince(t), ok ? "" : "(" + why + ")"};
    }

    Check file(TestClient& client, int n)
    {
        const auto t = Clock::now();
        const std::string name = "probe-phone-" + std::to_string(n) + ".bin";
        const int64_t id = 900000 + n;
        auto message = [&](int action) {
            Json::Value m(Json::objectValue);
            m["action"] = action;
            m["fileId"] = Json::Int64(id);
            return m;
        };
        Json::Value begin = message(1);
        begin["fileName"] = name;
        begin["fileSize"] = Json::Int64(kPhoneFileBytes);
        const std::string chunk(kPhoneChunkBytes, char('a' + n % 26));
        bool sent = client.send(fullName("MsgFile"), begin);
        for (size_t done = 0; sent && done < kPhoneFileBytes; done += kPhoneChunkBytes)
            sent = client.send(fullName("MsgFile"), message(2), chunk.data(), int(chunk.size()));
        sent = sent && client.send(fullName("MsgFile"), message(0));
        if (!sent)
            return {false, msSince(t), "(the program did not take the frames)"};
        const fs::path landed = documents_ / "Recv" / name;
        while (msSince(t) < 60000) {
            std::error_code e;
            if (fs::file_size(landed, e) == kPhoneFileBytes && !e) {
                fs::remove(landed, e);
                return {true, msSince(t), ""};
            }
            // Frames for the phone (keep-alive words, the program's answers) are read meanwhile.
            client.next(50);
        }
        return {false, msSince(t), "(not landed in 60 s)"};
    }

    Check viewer()
    {
        const auto t = Clock::now();
        LiveViewer v;
        {
            NetNamespaces::Enter inside(ns_.clientNs());
            if (!v.connectTo(kHub, kLivePort, 0, "198.18.0.2"))
                return {false, msSince(t), "(no connection)"};
        }
        LiveFrame f;
        while (msSince(t) < 20000 && v.nextData(f, 20000 - int(msSince(t))))
            if (f.message["keyFrame"].asBool())
                return {true, msSince(t), ""};
        return {false, msSince(t), "(no key frame in 20 s)"};
    }

    Check fetchCheck(const std::string& url)
    {
        const auto t = Clock::now();
        const bool ok = fetchIn(ns_.clientNs(), url, "198.18.0.2") == page_;
        return {ok, msSince(t), ""};
    }

    // Still open after 2 s of reading what comes.
    Check holds(TestClient& client)
    {
        const auto t = Clock::now();
        while (msSince(t) < 2000 && !client.ended())
            client.next(100);
        return {!client.ended(), msSince(t), ""};
    }

    HubHarness& harness_;
    NetNamespaces& ns_;
    fs::path documents_;
    std::string page_;
};

// The program's adapter and the phones' on one /16, and the attackers'
// addresses beside them.
bool widenNetwork(NetNamespaces& ns, const fs::path& scratch, std::string& why)
{
    if (!ns.run(ns.serverNs(), "ip addr del 198.18.0.1/24 dev v0 && ip addr add 198.18.0.1/16 dev v0") ||
        !ns.run(ns.clientNs(), "ip addr del 198.18.0.2/24 dev v0p && ip addr add 198.18.0.2/16 dev v0p && "
                               "ip addr add 198.18.0.3/16 dev v0p")) {
        why = "cannot widen the adapters to 198.18.0.0/16";
        return false;
    }
    const fs::path batch = scratch / "addresses.batch";
    {
        std::ofstream out(batch);
        for (int n = 0; n < 768; ++n)
            out << "addr add " << attackAddress(n) << "/16 dev v0p\n";
    }
    if (!ns.run(ns.clientNs(), "ip -batch " + batch.string())) {
        why = "cannot add the attackers' addresses";
        return false;
    }
    return true;
}

void endCompanions(const fs::path& root)
{
    if (root.empty())
        return;
    for (const auto& process : listOwnProcesses()) {
        if (process.pid == getpid())
            continue;
        std::string line;
        for (const auto& argument : processArguments(process.pid))
            line += argument + " ";
        if (line.find(root.string()) != std::string::npos)
            ::kill(process.pid, SIGKILL);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Attack> attacks;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "none" && !attackByName(mode, attacks)) {
        std::printf("usage: hostile_lan_probe file-trickle|frame-trickle|kept-memory|connections|viewers|ftp|"
                    "hellos|churn|all|pen|none [seconds [addresses]]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 90;
    const int addresses = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
    const char* otherProgram = std::getenv("QV_PROBE_PROGRAM_DIR");
    const char* logTo = std::getenv("QV_PROBE_LOG");
    if (!std::getenv("DISPLAY"))
        if (const char* test = std::getenv("QV_TEST_DISPLAY"))
            setenv("DISPLAY", test, 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    HubHarness harness(otherProgram ? otherProgram : QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({.display = true}, why) || !harness.createNamespaces(why)) {
        std::printf("hostile_lan_probe: %s\n", why.c_str());
        return 1;
    }
    NetNamespaces& ns = harness.namespaces();
    HubOptions options;
    options.profile = std::string(logTo ? "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n" : kMeasuringProfile) +
                      "ftpPassword=" + kPassword + "\n";
    options.display = std::getenv("DISPLAY");
    options.companions = true;
    XNoiseWindow noise(0, 0, 1024, 600);
    HubProcess& hub = harness.hub();
    if (!noise.ok() || !hub.prepare(otherProgram ? otherProgram : QV_PROGRAM_DIR, options, why) || !widenNetwork(ns, hub.root(), why)) {
        std::printf("hostile_lan_probe: %s\n", noise.ok() ? why.c_str() : "no X display for the noise");
        return 1;
    }
    // Run by root, nginx serves from worker processes of user "nobody".
    ::chmod(hub.root().c_str(), 0755);
    if (!hub.start(ns.serverNs(), why)) {
        std::printf("hostile_lan_probe: %s\n", why.c_str());
        return 1;
    }
    const fs::path documents = hub.profileString("SET", "DOC_DIR");
    const std::string page = "the documents folder's page\n" + std::string(2000, 'p');
    fs::create_directories(documents / "Recv");
    std::ofstream(documents / kPage, std::ios::binary) << page;
    {
        std::ofstream big(documents / kBig, std::ios::binary);
    }
    fs::resize_file(documents / kBig, 1ull << 30);  // sparse: larger than any attacker reads
    const pid_t pid = hub.process()->pid();

    Phone phone(harness, documents, page);
    auto quiet = std::make_unique<TestClient>(ns.clientNs(), kHub, kMessageServerPort, 0, "198.18.0.3");
    Json::Value info(Json::objectValue);
    info["uniqueId"] = "quiet-phone";
    info["admin"] = false;
    if (!quiet->connected() || !quiet->next(10000) || !quiet->sendClientInfo(info)) {
        std::printf("hostile_lan_probe: the quiet phone did not register\n");
        return 1;
    }
    std::printf("attack %s for %d s from %s; the phone at 198.18.0.2, a quiet phone at 198.18.0.3\n", mode.c_str(),
                seconds, addresses > 0 ? (std::to_string(addresses) + " addresses").c_str() : "each attack's own addresses");
    phone.round(0, 0);  // also warms the program up
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long fresh = residentKbOf(pid);
    std::printf("fresh: RSS %ld KB\n", fresh);

    AttackSetup setup;
    setup.ns = &ns;
    setup.ftpPassword = kPassword;
    setup.ftpBigFile = kBig;
    setup.hubPid = pid;
    setup.addresses = addresses;
    LanAttacks lan(setup);
    const auto begun = Clock::now();
    for (Attack a : attacks)
        lan.start(a);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The pen's figures are its own: the phone waits until its stroke is drawn.
    while (std::find(attacks.begin(), attacks.end(), Attack::pen) != attacks.end() && !lan.penDone() &&
           msSince(begun) < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int rounds = 0, passed = 0;
    long peak = 0;
    while (msSince(begun) < seconds * 1000L) {
        ++rounds;
        passed += phone.round(rounds, msSince(begun) / 1000) ? 1 : 0;
        peak = std::max(peak, residentKbOf(pid));
        std::printf("           attack: %ld connections made, %ld refused, %ld datagrams, %ld pen points; RSS %ld KB\n",
                    lan.connects(), lan.refused(), lan.datagrams(), lan.penPoints(), residentKbOf(pid));
    }
    lan.stop();
    quiet->next(100);
    const bool quietHeld = !quiet->ended() && quiet->send(fullName("MsgProbeNote"), Json::Value(Json::objectValue));
    std::printf("attack over after %ld s: %d of %d rounds passed every check; the quiet phone %s; highest RSS %ld KB\n",
                msSince(begun) / 1000, passed, rounds, quietHeld ? "is still registered" : "was CLOSED", peak);
    for (int s = 0; s < 60; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        quiet->next(10);
    }
    const long after = residentKbOf(pid);
    std::printf("60 s after the attack: RSS %ld KB, fresh %ld KB, difference %+ld KB\n", after, fresh, after - fresh);
    const bool last = phone.round(rounds + 1, msSince(begun) / 1000);
    std::printf("after the attack: %s\n", last ? "every check passed" : "a check FAILED");
    quiet.reset();
    if (logTo) {
        for (const char* text : {"refused", "closing", "beyond the total", "frame trickled", "frame stalled", "waited",
                                 "cut after"})
            std::printf("log: \"%s\" %zu times\n", text, hub.countInLog(text));
        if (std::string(logTo) != "1") {
            std::error_code ignored;
            fs::copy_file(hub.programDir() / "Quorvane3.log", logTo, fs::copy_options::overwrite_existing, ignored);
        }
    }
    const fs::path root = hub.root();
    hub.kill();
    endCompanions(root);
    return 0;
}
