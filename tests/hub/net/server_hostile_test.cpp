// The message server against hostile peers on the namespaces' adapter:
// oversized and value-dense frames, silent and unregistered connections,
// connection churn, reply floods and announcements without an id.
#include "server_harness.h"
#include "../../wait_until.h"
#include "log_capture.h"
#include "resident_memory.h"

#include "capture/common/framed_packet.h"
#include "capture/common/tcp_io.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kPrefix = kMessageClassPrefix;

Json::Value obj(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

// Writes one frame with `header` as its header text and `payloadBytes` zero bytes.
bool sendRaw(int fd, const std::string& header, size_t payloadBytes = 0)
{
    std::string payload(payloadBytes, '\0');
    auto frame = buildFrame(header, payload.data(), static_cast<int>(payload.size()));
    return frame && TcpSend(fd, frame->getLen(), frame->getBuffer()) == frame->getLen();
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!ns.create(why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(ns.addPair(0));
    }
    void startServer(const MessageServerConfig& config = {})
    {
        waitForServerAdapters(ns, 1);
        server.setConfig(config);
        server.setListener(&events);
        server.setRecorderCommand([this](bool) { ++recorderCalls; });
        uint32_t address = 0;
        ASSERT_TRUE(startIn(ns, server, address));
    }
    std::unique_ptr<TestClient> connect()
    {
        auto c = std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1");
        EXPECT_TRUE(c->connected());
        auto first = c->next();
        EXPECT_TRUE(first && first->className == kPrefix + "MsgServerInfo");
        return c;
    }
    // Waits until `count` connected events were raised.
    bool connectedEvents(int count, int timeoutMs = 30000)
    {
        return events.waitForCount([](const EventLog::Entry& e) { return e.type == kServerEventConnected; }, count,
                                   timeoutMs);
    }
    std::unique_ptr<TestClient> registered(const std::string& id, const char* source = nullptr,
                                           ClientId* clientId = nullptr)
    {
        auto c = source ? std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, source)
                        : connect();
        if (source)
            EXPECT_TRUE(c->next()) << id;
        const int before = events.count(kServerEventConnected);
        EXPECT_TRUE(c->sendClientInfo(obj({{"uniqueId", id}, {"admin", false}})));
        EXPECT_TRUE(connectedEvents(before + 1)) << id;
        if (clientId)
            *clientId = events.entries(kServerEventConnected).back().client;
        return c;
    }
    std::vector<ClientId> removedClients()
    {
        std::vector<ClientId> ids;
        for (const EventLog::Entry& e : events.entries(kServerEventRemoved))
            ids.push_back(e.client);
        return ids;
    }

    LogCapture log;  // first: outlives the server's threads
    NetNamespaces ns;
    EventLog events;
    std::atomic<int> recorderCalls{0};
    MessageServer server;  // declared last: stopped before the namespaces go
};

TEST_F(HostileTest, UnregisteredLargeFrameClosesTheConnection)
{
    startServer();
    auto c = connect();
    sendRaw(c->fd(), R"({"className":"x","msgJson":"{}"})", 1024 * 1024);
    EXPECT_TRUE(c->closedWithoutFrames(3000));
    // A registered client may still send a large payload.
    auto r = registered("R");
    ASSERT_TRUE(sendRaw(r->fd(), R"({"className":")" + kPrefix + R"(MsgLiveData","msgJson":"{}"})", 1024 * 1024));
    EXPECT_TRUE(events.waitFor([](const EventLog::Entry& e) { return e.className.find("MsgLiveData") != std::string::npos; }));
}

TEST_F(HostileTest, FrameOfTinyValuesIsRefusedAndMemoryReturns)
{
    startServer();
    auto r = registered("R");
    const long idle = residentKb();
    {
        // About 15 MiB of "0,": millions of values in one message.
        std::string values = "[0";
        values.reserve(15u << 20);
        while (values.size() < (15u << 20))
            values += ",0";
        values += "]";
        std::string header = R"({"className":")" + kPrefix + R"(MsgPhotos","msgJson":"{\"urls\":)" + values + R"(}"})";
        ASSERT_TRUE(sendRaw(r->fd(), header));
    }
    // The connection stays and the next message is dispatched.
    ASSERT_TRUE(r->send(kPrefix + "MsgSpot", obj({{"action", 1}})));
    EXPECT_TRUE(events.waitFor([](const EventLog::Entry& e) { return e.className.find("MsgSpot") != std::string::npos; },
                               10000));
    EXPECT_EQ(events.count(kServerEventMessage), 1) << "the dense frame is dropped";
    EXPECT_LT(residentKb() - idle, 50 * 1024) << "resident memory after the frame, kB over idle";
}

// Clients each sending 15 MiB of a 16 MiB frame: their storage grows with
// what arrived until the budget is taken, then they wait unread (none is
// closed); holders that all wait let the largest of them go on, one frame
// past the budget at most. Every frame arrives, and the memory goes back
// when they are done.
TEST_F(HostileTest, LargeFramesWaitForTheBudgetAndTheirMemoryGoesBack)
{
    MessageServerConfig config;
    config.frameBudgetBytes = 64u << 20;
    config.frameBudgetPerAddressBytes = 64u << 20;
    startServer(config);
    constexpr int kClients = 12;
    const uint32_t total = (16u << 20) - 1;
    const std::string header = R"({"className":")" + kPrefix + R"(MsgPhoto","msgJson":"{}"})";
    std::string frame = std::string(4, '\0') + std::string(4, '\0') + header;
    writeFrameWord(frame.data(), total);
    writeFrameWord(frame.data() + 4, uint32_t(header.size()));
    frame.resize(size_t(total) + 4, 'p');
    const size_t firstPart = 15u << 20;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(registered("L" + std::to_string(i)));
    const long idle = residentKb();

    std::atomic<bool> finish{false};
    std::atomic<int> sentFirst{0};
    std::vector<std::thread> senders;
    for (auto& c : clients)
        senders.emplace_back([&, fd = c->fd()] {
            if (TcpSend(fd, int(firstPart), frame.data()) == int(firstPart))
                ++sentFirst;
            while (!finish)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            TcpSend(fd, int(frame.size() - firstPart), frame.data() + firstPart);
        });
    const size_t limit = (64u << 20) + total;  // the budget, and one frame past it
    auto taken = [&] { return server.arrivingFrameBytes() >= (48u << 20); };
    ASSERT_TRUE(waitUntil(taken, std::chrono::seconds(30)));
    long peak = 0;
    size_t peakHeld = 0;
    for (int i = 0; i < 20; ++i) {  // while the budget is taken and the rest push
        peak = std::max(peak, residentKb() - idle);
        peakHeld = std::max(peakHeld, server.arrivingFrameBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(peakHeld, limit);
    EXPECT_LT(sentFirst.load(), kClients) << "some senders wait for the hub to read";
    finish = true;
    for (auto& t : senders)
        t.join();
    EXPECT_TRUE(events.waitForCount(
        [](const EventLog::Entry& e) { return e.className.find("MsgPhoto") != std::string::npos; }, kClients, 20000));
    EXPECT_EQ(events.count(kServerEventRemoved), 0) << "nobody is closed for a large frame";
    EXPECT_LT(peak, 100 * 1024) << "kB over idle while the frames arrive";
    clients.clear();
    EXPECT_TRUE(events.waitForCount([](const EventLog::Entry& e) { return e.type == kServerEventRemoved; }, kClients,
                                    5000));
    const long after = residentKb() - idle;
    std::printf("%d clients with 16 MiB frames, budget 64 MiB: peak %ld kB (%zu kB charged), after %ld kB over idle\n",
                kClients, peak, peakHeld >> 10, after);
    EXPECT_LT(after, 20 * 1024) << "kB over idle after the frames";
}

TEST_F(HostileTest, SilentConnectionsDoNotLockOutTheRoom)
{
    // Long enough for the room's own handshake on a busy machine.
    MessageServerConfig config;
    config.registrationTimeoutMs = 5000;
    startServer(config);
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 64; ++i)
        silent.push_back(std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1"));
    auto room = registered("R");
    EXPECT_EQ(events.count(kServerEventConnected), 1);
    // A connection that never registers is closed after its deadline.
    auto late = connect();
    EXPECT_TRUE(late->closedWithoutFrames(30000));
}

// With the default limits: one host holding its whole share of connections,
// or flooding handshakes that never finish, does not keep another host out.
TEST_F(HostileTest, OneHostCannotLockOthersOut)
{
    ASSERT_TRUE(ns.run(ns.clientNs(), "ip addr add 198.18.0.3/24 dev v0p"));
    // The flood below takes seconds in a sanitizer build on a busy machine:
    // the pending handshake must not end by its own deadline meanwhile.
    MessageServerConfig config;
    config.registrationTimeoutMs = 60000;
    startServer(config);
    auto from = [this](const char* source) {
        return std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, source);
    };
    // Another host's handshake in progress outlives a flood of unfinished ones.
    auto pending = from("198.18.0.3");
    ASSERT_TRUE(pending->next());
    std::vector<std::unique_ptr<TestClient>> flood;
    for (int i = 0; i < 3 * config.maxUnregistered; ++i)
        flood.push_back(from("198.18.0.2"));
    ASSERT_TRUE(flood.back()->next(10000)) << "the newest is served";
    flood.front()->next(10000);  // its "MsgServerInfo", when that went out before it gave way
    EXPECT_TRUE(flood.front()->ended() || flood.front()->closedWithoutFrames(10000))
        << "the oldest of the flooding host gives way";
    ASSERT_TRUE(pending->sendClientInfo(obj({{"uniqueId", "P"}, {"admin", false}})));
    ASSERT_TRUE(connectedEvents(1));
    flood.clear();

    // One host registers up to its share; past it, it alone is refused.
    std::vector<std::unique_ptr<TestClient>> crowd;
    for (int i = 0; i < config.maxConnectionsPerAddress; ++i) {
        crowd.push_back(from("198.18.0.2"));
        ASSERT_TRUE(crowd.back()->next()) << i;
        ASSERT_TRUE(crowd.back()->sendClientInfo(obj({{"uniqueId", "C" + std::to_string(i)}, {"admin", false}})));
        ASSERT_TRUE(connectedEvents(2 + i)) << i;
    }
    EXPECT_TRUE(from("198.18.0.2")->closedWithoutFrames(10000));
    auto other = from("198.18.0.3");
    ASSERT_TRUE(other->next());
    ASSERT_TRUE(other->sendClientInfo(obj({{"uniqueId", "O"}, {"admin", false}})));
    EXPECT_TRUE(connectedEvents(2 + config.maxConnectionsPerAddress));
}

// Many addresses holding one fresh handshake each, up to the handshakes'
// total: none of them may go yet (their grace), and a phone from an address
// of its own is admitted all the same, without closing any of them.
TEST_F(HostileTest, HandshakesInTheirGraceAtManyAddressesDoNotKeepAPhoneOut)
{
    constexpr int kAddresses = 4;
    for (int i = 0; i < kAddresses; ++i)
        ASSERT_TRUE(ns.run(ns.clientNs(), "ip addr add 198.18.0." + std::to_string(10 + i) + "/24 dev v0p"));
    ASSERT_TRUE(ns.run(ns.clientNs(), "ip addr add 198.18.0.3/24 dev v0p"));
    MessageServerConfig config;
    config.maxUnregistered = kAddresses;
    config.registrationTimeoutMs = 60000;
    startServer(config);
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < kAddresses; ++i) {
        const std::string source = "198.18.0." + std::to_string(10 + i);
        waiting.push_back(
            std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, source.c_str()));
        ASSERT_TRUE(waiting.back()->next()) << source;
    }
    TestClient phone(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, "198.18.0.3");
    ASSERT_TRUE(phone.next(10000)) << "the phone is refused";
    ASSERT_TRUE(phone.sendClientInfo(obj({{"uniqueId", "P"}, {"admin", false}})));
    EXPECT_TRUE(connectedEvents(1));
    // Only while their grace lasts is none of them to go.
    if (std::chrono::steady_clock::now() - begun < std::chrono::milliseconds(kHandshakeGraceMs))
        for (const auto& w : waiting)
            EXPECT_FALSE(w->closedWithoutFrames(0)) << "a handshake in its grace was closed";
}

// Registered connections that send only the total word of a 16 MiB frame:
// they cost the budget nothing (a phone's large frame gets through a budget
// smaller than one of their announcements at once), and each is closed once
// its frame has stalled for its deadline; a quiet registered client with no
// frame begun stays.
TEST_F(HostileTest, StalledFramesCostWhatArrivedAndEndAtTheirDeadline)
{
    MessageServerConfig config;
    config.frameBudgetBytes = 8u << 20;
    config.frameBudgetPerAddressBytes = 8u << 20;
    config.frameStallTimeoutMs = 3000;
    startServer(config);
    ClientId quietId = 0, phoneId = 0;
    auto quiet = registered("Q", nullptr, &quietId);
    auto phone = registered("P", nullptr, &phoneId);
    std::vector<std::unique_ptr<TestClient>> holders;
    std::string word(4, '\0');
    writeFrameWord(word.data(), (16u << 20) - 1);
    for (int i = 0; i < 8; ++i) {
        holders.push_back(registered("H" + std::to_string(i)));
        ASSERT_EQ(TcpSend(holders.back()->fd(), 4, word.data()), 4);
    }
    ASSERT_TRUE(sendRaw(phone->fd(), R"({"className":")" + kPrefix + R"(MsgPhoto","msgJson":"{}"})", 1u << 20));
    ASSERT_TRUE(events.waitFor([](const EventLog::Entry& e) { return e.className.find("MsgPhoto") != std::string::npos; },
                               10000));
    EXPECT_EQ(events.count(kServerEventRemoved), 0) << "the phone's frame came before the holders' deadline";

    ASSERT_TRUE(events.waitForCount([](const EventLog::Entry& e) { return e.type == kServerEventRemoved; }, 8, 20000));
    const std::vector<ClientId> removed = removedClients();
    EXPECT_EQ(std::count(removed.begin(), removed.end(), quietId), 0);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), phoneId), 0);
    EXPECT_TRUE(log.contains("frame stalled: no byte for 3000 ms after 4 of 16777215 bytes")) << log.text();
    // What the phone's frame held goes back once its connection is quiet.
    EXPECT_TRUE(waitUntil([&] { return server.arrivingFrameBytes() == 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(quiet->send(kPrefix + "MsgSpot", obj({{"action", 1}})));
    EXPECT_TRUE(events.waitFor([quietId](const EventLog::Entry& e) {
        return e.client == quietId && e.type == kServerEventMessage;
    }));
}

// At the total, a newcomer from an address that holds less than the most
// represented one is admitted and that address's slowest connection gives
// way (the quiet ones first); the phone alone at its address is never the
// one, and once the newcomer's own address is the most represented, it is
// refused.
TEST_F(HostileTest, AtTheTotalTheSlowestOfTheMostRepresentedAddressGivesWay)
{
    for (const char* a : {"198.18.0.3/24", "198.18.0.4/24"})
        ASSERT_TRUE(ns.run(ns.clientNs(), std::string("ip addr add ") + a + " dev v0p"));
    MessageServerConfig config;
    config.maxConnections = 6;
    config.maxConnectionsPerAddress = 5;
    startServer(config);
    std::vector<ClientId> quietIds(2), busyIds(3);
    ClientId phoneId = 0;
    std::vector<std::unique_ptr<TestClient>> quiet, busy, newcomers;
    for (int i = 0; i < 2; ++i)
        quiet.push_back(registered("Q" + std::to_string(i), "198.18.0.2", &quietIds[i]));
    for (int i = 0; i < 3; ++i)
        busy.push_back(registered("B" + std::to_string(i), "198.18.0.2", &busyIds[i]));
    auto phone = registered("P", "198.18.0.3", &phoneId);
    std::atomic<bool> done{false};
    std::thread busyness([&] {
        while (!done) {
            for (auto& b : busy)
                b->send(kPrefix + "MsgSpot", obj({{"action", 1}}));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto from4 = [this] {
        return std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, "198.18.0.4");
    };
    // The busy ones' rate over the window counts from their first seconds on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<TestClient> n = from4();
        ASSERT_TRUE(n->next(5000).has_value()) << i;
        newcomers.push_back(std::move(n));
        ASSERT_TRUE(events.waitForCount([](const EventLog::Entry& e) { return e.type == kServerEventRemoved; }, i + 1,
                                        10000));
        if (i == 1) {
            std::vector<ClientId> removed = removedClients();
            std::sort(removed.begin(), removed.end());
            std::sort(quietIds.begin(), quietIds.end());
            EXPECT_EQ(removed, quietIds) << "the quiet ones of the crowded address first";
        }
    }
    const std::vector<ClientId> removed = removedClients();
    EXPECT_EQ(std::count_if(removed.begin(), removed.end(),
                            [&](ClientId c) { return std::count(busyIds.begin(), busyIds.end(), c) != 0; }),
              1);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), phoneId), 0);
    EXPECT_TRUE(from4()->closedWithoutFrames(5000)) << "its address is the most represented now";
    done = true;
    busyness.join();
    EXPECT_EQ(events.count(kServerEventRemoved), 3);
    EXPECT_TRUE(log.contains("refused: 6 connections open, the most at once")) << log.text();
}

TEST_F(HostileTest, RegisteredPeerThatOnlyListensStaysConnected)
{
    // Deadlines short enough to pass several times over while the client
    // says nothing after its announcement.
    MessageServerConfig config;
    config.registrationTimeoutMs = 500;
    config.frameStallTimeoutMs = 300;
    startServer(config);
    auto quiet = registered("Q");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        auto f = quiet->next(100);  // reads the keep-alive words, sends nothing
        ASSERT_FALSE(f) << "unexpected frame " << f->className;
    }
    EXPECT_FALSE(quiet->ended());
    EXPECT_GE(quiet->keepAlives(), 2);
    EXPECT_EQ(events.count(kServerEventRemoved), 0);
    ASSERT_TRUE(quiet->send(kPrefix + "MsgSpot", obj({{"action", 1}})));
    EXPECT_TRUE(events.waitFor([](const EventLog::Entry& e) { return e.type == kServerEventMessage; }));
}

TEST_F(HostileTest, FastReconnectsAllRegister)
{
    startServer();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
        auto c = std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1");
        ASSERT_TRUE(c->connected()) << i;
        auto info = c->next();
        ASSERT_TRUE(info && info->className == kPrefix + "MsgServerInfo") << "refused at " << i;
        ASSERT_TRUE(c->sendClientInfo(obj({{"uniqueId", "U" + std::to_string(i)}, {"admin", false}})));
        ASSERT_TRUE(connectedEvents(i + 1)) << i;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(events.count(kServerEventConnected), 2000);
    std::printf("2000 handshakes in %.2f s\n", seconds);
}

// Descriptors this process holds open.
int openDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Peers at eight addresses connect, half of them register, and close, as
// fast as they can: what the server holds open stays near what is connected
// at once plus a sweep's worth of closed connections, and goes back to where
// it was once they stop. (A backlog of closed connections not yet removed
// holds their sockets: under a flood from hundreds of addresses one held
// thousands and ran the program out of descriptors.)
TEST_F(HostileTest, AChurnGivesItsSocketsBackAsItGoes)
{
    constexpr int kAddresses = 8;
    for (int i = 0; i < kAddresses; ++i)
        ASSERT_TRUE(ns.run(ns.clientNs(), "ip addr add 198.18.0." + std::to_string(10 + i) + "/24 dev v0p"));
    startServer();
    const int before = openDescriptors();
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0}, refused{0};
    std::mutex mostLock;
    int most = 0;  // the most descriptors open over `before`, under mostLock
    std::vector<std::thread> peers;
    for (int i = 0; i < kAddresses; ++i)
        peers.emplace_back([&, i] {
            const std::string source = "198.18.0." + std::to_string(10 + i);
            for (int n = 0; !stop; ++n) {
                TestClient c(ns.clientNs(), "198.18.0.1", kMessageServerPort, 0, source.c_str());
                if (!c.connected() || !c.next(10000)) {
                    ++refused;
                    continue;
                }
                if (n % 2 == 0)
                    c.sendClientInfo(obj({{"uniqueId", source + "-" + std::to_string(n)}, {"admin", false}}));
                // What is open while this peer's connection still is.
                const int open = openDescriptors() - before;
                {
                    std::lock_guard<std::mutex> lock(mostLock);
                    most = std::max(most, open);
                }
                ++cycles;
            }
        });
    // 4 000 connections come and go (two minutes at most).
    constexpr int kCycles = 4000;
    waitUntil([&] { return cycles >= kCycles; }, std::chrono::seconds(120));
    stop = true;
    for (auto& t : peers)
        t.join();
    std::printf("%d connections, %d refused; at most %d more descriptors open\n", cycles.load(), refused.load(),
                most);
    EXPECT_GE(cycles.load(), kCycles);
    // Each peer's socket and the server's end of it, and the connections
    // closed since the last sweep: a couple of hundred at this rate.
    EXPECT_LT(most, 512);
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + 2; }, std::chrono::seconds(30)))
        << openDescriptors() - before << " descriptors still open";
}

TEST_F(HostileTest, RepliesToOneSourceAreBounded)
{
    startServer();
    int fd;
    {
        NetNamespaces::Enter inside(ns.clientNs());
        fd = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = ipv4("198.18.0.1");
    for (int i = 0; i < 1000; ++i)
        sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int answers = 0;
    char data[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 1500) > 0 && recv(fd, data, sizeof data, 0) > 0)
        ++answers;
    close(fd);
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 12) << "burst 4, then 2 a second";
    // A start-record from an address of another machine does nothing.
    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.0.1", "start-record", 500));
    EXPECT_EQ(recorderCalls.load(), 0);
}

TEST_F(HostileTest, AnnouncementWithoutAnIdRaisesNoConnectedEvent)
{
    startServer();
    auto drops = [this] {
        const std::string text = log.text();
        const std::string line = "unregistered client, dropped: " + kPrefix + "MsgSpot";
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    int sent = 0;
    for (const Json::Value& info : {obj({{"uniqueId", ""}}), obj({{"uniqueId", Json::Value()}}), obj({{"tag", "x"}})}) {
        auto c = connect();
        ASSERT_TRUE(c->sendClientInfo(info));
        ASSERT_TRUE(c->send(kPrefix + "MsgSpot", obj({{"action", 1}})));  // still unregistered: dropped
        ++sent;
        // The drop comes after the announcement was handled.
        ASSERT_TRUE(waitUntil([&] { return drops() == sent; }, std::chrono::seconds(10)));
    }
    EXPECT_EQ(events.count(kServerEventConnected), 0);
    EXPECT_EQ(events.count(kServerEventMessage), 0);
}

}  // namespace
