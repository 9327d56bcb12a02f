// The message server on veth adapters inside private network namespaces.
#include "capture/common/framed_packet.h"
#include "resident_memory.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"
#include "server_harness.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

namespace {

const std::string kInfo = std::string(kMessageClassPrefix) + "MsgServerInfo";

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

Json::Value obj(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

// The message object of a framed "MsgServerInfo" datagram.
Json::Value datagramMessage(const std::string& data)
{
    Json::Value header, message;
    if (data.size() < 8 || readFrameWord(data.data()) != data.size() - 4)
        return {};
    const uint32_t headerLength = readFrameWord(data.data() + 4);
    if (!parseJsonText(data.data() + 8, headerLength, header) || header["className"].asString() != kInfo)
        return {};
    const std::string text = header["msgJson"].asString();
    parseJsonText(text.data(), text.size(), message);
    return message;
}

class MessageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!ns.create(why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(ns.addPair(0));
    }
    bool waitRunning(size_t count) { return waitForServerAdapters(ns, count); }
    void startServer(const MessageServerConfig& config = {})
    {
        ASSERT_TRUE(waitRunning(1 + extraPairs));
        server.setConfig(config);
        server.setListener(&events);
        server.setPrimaryScreenSize(1920, 1080);
        server.setRecorderCommand([this](bool start) {
            std::lock_guard<std::mutex> lock(recorderLock);
            recorderCalls.push_back(start);
        });
        uint32_t address = 0;
        ASSERT_TRUE(startIn(ns, server, address));
        ASSERT_EQ(address, ipv4("198.18.0.1"));
    }
    // Connects, reads "MsgServerInfo" and announces the client.
    std::unique_ptr<TestClient> registered(const Json::Value& info, ClientId* id = nullptr)
    {
        auto c = std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1");
        EXPECT_TRUE(c->connected());
        auto first = c->next();
        EXPECT_TRUE(first && first->className == kInfo);
        const int before = events.count(kServerEventConnected);
        EXPECT_TRUE(c->sendClientInfo(info));
        waitUntil([&] { return events.count(kServerEventConnected) != before; }, std::chrono::seconds(30));
        EXPECT_GT(events.count(kServerEventConnected), before);
        if (id) {
            int seen = 0;
            events.waitFor([&](const EventLog::Entry& e) {
                if (e.type == kServerEventConnected && ++seen == before + 1) {
                    *id = e.client;
                    return true;
                }
                return false;
            }, 0);
        }
        return c;
    }
    // A marker broadcast: the first frame a client gets after it shows that
    // nothing else was queued before.
    void broadcastMarker() { server.broadcastMessage("marker", obj({{"m", 1}}), nullptr, 0, kAllClients); }

    NetNamespaces ns;
    int extraPairs = 0;
    std::mutex recorderLock;
    std::vector<bool> recorderCalls;  // written on the UDP thread
    EventLog events;
    MessageServer server;  // declared last: stopped before the namespaces go
};

TEST(ChooseBindAddress, Table)
{
    const uint32_t a = ipv4("10.0.0.1"), b = ipv4("10.0.1.1"), c = ipv4("10.9.9.9");
    struct Case { std::vector<uint32_t> list; uint32_t requested, chosen; };
    const Case cases[] = {
        {{a, b}, b, b}, {{a, b}, 0, a}, {{a, b}, c, a}, {{b}, a, b}, {{b}, 0, b}, {{}, a, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(chooseBindAddress(k.list, k.requested), k.chosen);
}

// Out of descriptors, the adapters cannot be asked: that is an error, never
// "no adapter" (which would read as "the bound address is gone").
TEST(LocalIPv4, AFailedQueryIsAnErrorNotAnEmptyList)
{
    // Made, and a member called, while descriptors are still there:
    // UndefinedBehaviorSanitizer's first type check of an object probes its
    // memory through a pipe (Clang) or reads the process's maps (GCC), which
    // it cannot open once they are gone; later checks hit its cache.
    MessageServer server;
    EXPECT_TRUE(server.startError().empty());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    const int openError = errno;
    int error = 0;
    const auto list = listLocalIPv4(&error);
    std::vector<uint32_t> addresses{1};
    const int count = getLocalIPv4List(addresses);
    uint32_t address = 0;
    const bool started = server.start(address, 0);
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(openError, EMFILE);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(addresses.empty());
    EXPECT_FALSE(started);
    EXPECT_NE(server.startError().find("cannot be listed"), std::string::npos) << server.startError();
    // With descriptors again, the same query works.
    listLocalIPv4(&error);
    EXPECT_EQ(error, 0);
}

TEST_F(MessageServerTest, AddressChoiceOverAdapters)
{
    ASSERT_TRUE(ns.addPair(1));
    ASSERT_TRUE(waitRunning(2));
    struct Case { const char* requested; const char* bound; };
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& k : cases) {
            MessageServer s;
            uint32_t address = ipv4(k.requested);
            ASSERT_TRUE(startIn(ns, s, address)) << k.requested;
            EXPECT_EQ(address, ipv4(k.bound)) << k.requested;
            EXPECT_EQ(s.boundAddress(), ipv4(k.bound));
            s.stop();
        }
    };
    check({{"198.18.1.1", "198.18.1.1"}, {"0.0.0.0", "198.18.0.1"}, {"10.9.9.9", "198.18.0.1"}});
    // An adapter whose far end is down is not up: one adapter left, it wins.
    ASSERT_TRUE(ns.setPeerDown(1));
    ASSERT_TRUE(waitRunning(1));
    check({{"198.18.1.1", "198.18.0.1"}});
    ASSERT_TRUE(ns.run(ns.serverNs(), "ip link del v0"));
    ASSERT_TRUE(waitRunning(0));
    MessageServer none;
    uint32_t address = ipv4("198.18.0.1");
    EXPECT_FALSE(startIn(ns, none, address));
}

TEST_F(MessageServerTest, HandshakeAndServerInfo)
{
    MessageServerConfig config;
    config.serverName = "会议室";
    config.ftpPassword = "s3cret";
    startServer(config);
    TestClient a(ns.clientNs(), "198.18.0.1");
    ASSERT_TRUE(a.connected());
    auto info = a.next();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->className, kInfo);
    const Json::Value& m = info->message;
    EXPECT_EQ(m["serverId"].asInt64(), server.serverId());
    EXPECT_EQ(m["name"].asString(), "会议室");
    EXPECT_EQ(m["platform"].asString(), "pc");
    EXPECT_EQ(m["screenWidth"].asInt(), 1920);
    EXPECT_EQ(m["screenHeight"].asInt(), 1080);
    EXPECT_EQ(m["useable"], Json::Value(true));
    EXPECT_EQ(m["versionCode"].asInt(), 20161207);
    EXPECT_EQ(m["versionName"].asString(), "3.2.2");
    EXPECT_FALSE(m.isMember("version5x"));
    EXPECT_EQ(m["ftpUrl"].asString(), "ftp://ftpd:s3cret@198.18.0.1:17171/");
    EXPECT_EQ(m["httpUrl"].asString(), "http://198.18.0.1:27272/");
    EXPECT_EQ(m["maxClients"].asInt(), 0);
    EXPECT_EQ(m["dataLength"].asInt(), 0);
    EXPECT_EQ(m.size(), 12u);  // the table's keys without "version5x", and "dataLength"

    // Messages of a client that has not announced itself are not dispatched.
    ASSERT_TRUE(a.send("early", obj({})));
    ASSERT_TRUE(a.sendClientInfo(obj({{"mac", "m-a"}, {"uniqueId", "A"}, {"tag", "win_mira"},
                                      {"width", 800}, {"height", 600}})));
    auto connected = events.waitFor([](const EventLog::Entry& e) { return e.type == kServerEventConnected; });
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->peer, "198.18.0.2");
    EXPECT_TRUE(server.isControllingClient(connected->client));
    EXPECT_TRUE(server.hasControllingClient());
    EXPECT_EQ(server.getControllingTag(), "win_mira");
    EXPECT_EQ(server.getControllingWidth(), 800);
    EXPECT_EQ(server.getControllingHeight(), 600);
    std::vector<uint32_t> addresses;
    EXPECT_EQ(server.getClientAddresses(addresses), 1);
    EXPECT_EQ(addresses, std::vector<uint32_t>{ipv4("198.18.0.2")});

    ASSERT_TRUE(a.send("com.vantrel.tq.msg.MsgPing", obj({{"x", 1}})));
    auto message = events.waitFor([](const EventLog::Entry& e) { return e.type == kServerEventMessage; });
    ASSERT_TRUE(message);
    EXPECT_EQ(message->className, "com.vantrel.tq.msg.MsgPing");
    EXPECT_EQ(events.count(kServerEventMessage), 1);  // "early" was dropped

    // While a controller is connected, newcomers learn the server is taken.
    TestClient c(ns.clientNs(), "198.18.0.1");
    auto second = c.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message["useable"], Json::Value(false));

    // The name and the screen size as they are when each client comes.
    server.setServerName("Room 2");
    server.setPrimaryScreenSize(1280, 720);
    TestClient d(ns.clientNs(), "198.18.0.1");
    auto third = d.next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->message["name"].asString(), "Room 2");
    EXPECT_EQ(third->message["screenWidth"].asInt(), 1280);
    EXPECT_EQ(third->message["screenHeight"].asInt(), 720);
}

TEST_F(MessageServerTest, ClassroomModeAnnouncesLimit)
{
    MessageServerConfig config;
    config.classroomMode = true;
    config.classroomClientLimit = 40;
    startServer(config);
    TestClient a(ns.clientNs(), "198.18.0.1");
    auto info = a.next();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->message["version5x"], Json::Value(true));
    EXPECT_EQ(info->message["maxClients"].asInt(), 40);
}

TEST_F(MessageServerTest, ControllingClientRules)
{
    startServer();
    ClientId aId = 0;
    auto a = registered(obj({{"uniqueId", "A"}, {"tag", "t"}}), &aId);
    ASSERT_TRUE(server.isControllingClient(aId));

    // A second admin ("admin" absent) is closed without a word.
    TestClient b(ns.clientNs(), "198.18.0.1");
    ASSERT_TRUE(b.next());
    ASSERT_TRUE(b.sendClientInfo(obj({{"mac", "B"}})));
    EXPECT_TRUE(b.closedWithoutFrames(4000));
    EXPECT_TRUE(events.waitFor([](const EventLog::Entry& e) { return e.type == kServerEventRemoved; }));
    EXPECT_TRUE(server.isControllingClient(aId));

    // "admin": false is a viewer: it gets broadcasts, and announcing itself
    // again raises the connected event again.
    ClientId vId = 0;
    auto v = registered(obj({{"uniqueId", "V"}, {"admin", false}}), &vId);
    EXPECT_FALSE(server.isControllingClient(vId));
    EXPECT_TRUE(server.isRegisteredClient(vId));
    broadcastMarker();
    auto marker = v->next();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->className, "marker");
    marker = a->next();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->className, "marker");
    const int connectedBefore = events.count(kServerEventConnected);
    ASSERT_TRUE(v->sendClientInfo(obj({{"uniqueId", "V"}, {"admin", false}})));
    waitUntil([&] { return events.count(kServerEventConnected) != connectedBefore; }, std::chrono::seconds(30));
    EXPECT_EQ(events.count(kServerEventConnected), connectedBefore + 1);

    // A broadcast aimed at one client reaches that client alone.
    server.broadcastMessage("only-a", obj({}), nullptr, 0, aId);
    broadcastMarker();
    auto toA = a->next();
    ASSERT_TRUE(toA);
    EXPECT_EQ(toA->className, "only-a");
    ASSERT_TRUE(a->next());  // the marker
    auto toV = v->next();
    ASSERT_TRUE(toV);
    EXPECT_EQ(toV->className, "marker");

    // The controller announcing itself again finds its own flag and is
    // closed; its tag goes with it.
    ASSERT_TRUE(a->sendClientInfo(obj({{"uniqueId", "A"}})));
    EXPECT_TRUE(a->closedWithoutFrames(4000));
    EXPECT_TRUE(events.waitFor([&](const EventLog::Entry& e) {
        return e.type == kServerEventRemoved && e.client == aId;
    }));
    EXPECT_FALSE(server.hasControllingClient());
    EXPECT_EQ(server.getControllingTag(), "");
    EXPECT_TRUE(server.hasRegisteredClient());
}

TEST_F(MessageServerTest, FtpUrlNamingAnotherHostGetsCapabilities)
{
    startServer();
    struct Case { const char* url; bool capabilities; };
    const Case cases[] = {
        {"ftp://u:p@198.18.0.2:2121/", false},
        {"ftp://u:p@10.1.1.1:2121/", true},
        {"ftp://u:p@host", false},  // ":" before "@": no host
        {"no marks", false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url);
        auto c = registered(obj({{"uniqueId", "C" + std::to_string(n++)}, {"admin", false}, {"ftpUrl", k.url}}));
        broadcastMarker();
        auto first = c->next();
        ASSERT_TRUE(first);
        if (k.capabilities) {
            EXPECT_EQ(first->className, "com.vantrel.tq.msg.MsgCapabilities");
            EXPECT_EQ(first->message, obj({{"clientFtpSupported", false}, {"dataLength", 0}, {"what", 0}}));
            first = c->next();
            ASSERT_TRUE(first);
        }
        EXPECT_EQ(first->className, "marker");
    }
}

TEST_F(MessageServerTest, DiscoveryAnswers)
{
    extraPairs = 1;
    ASSERT_TRUE(ns.addPair(1));
    startServer();
    auto answer = udpAsk(ns.clientNs(), "198.18.0.1", "hello", 2000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->source, ipv4("198.18.0.1"));
    Json::Value m = datagramMessage(answer->data);
    EXPECT_EQ(m["useable"], Json::Value(true));
    EXPECT_EQ(m["ftpUrl"].asString(), "ftp://ftpd:zebqunol@198.18.0.1:17171/");

    auto broadcast = udpAsk(ns.clientNs(), "198.18.0.255", "hello", 2000, true);
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(broadcast->source, ipv4("198.18.0.1"));
    EXPECT_EQ(datagramMessage(broadcast->data)["serverId"].asInt64(), server.serverId());

    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.0.1", "hello\n", 1000));
    // The text ends at the first zero byte.
    EXPECT_TRUE(udpAsk(ns.clientNs(), "198.18.0.1", std::string("hello\0x", 7), 2000).has_value());
    // Another address of this machine is not the server's.
    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.1.1", "hello", 1000));
    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.1.255", "hello", 1000, true));

    // The recorder commands come only from this machine: a registered
    // client's address is no proof in UDP.
    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.0.1", "start-record", 1000));
    auto viewer = registered(obj({{"uniqueId", "V"}, {"admin", false}}));
    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.0.1", "start-record", 1000));
    auto started = udpAsk(ns.serverNs(), "198.18.0.1", "start-record", 2000);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->data, "recorder-started");
    auto stopped = udpAsk(ns.serverNs(), "198.18.0.1", "stop-record", 2000);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->data, "recorder-stoped");
    {
        std::lock_guard<std::mutex> lock(recorderLock);
        EXPECT_EQ(recorderCalls, (std::vector<bool>{true, false}));
    }

    // With a controlling client, "hello" goes unanswered.
    auto a = registered(obj({{"uniqueId", "A"}}));
    EXPECT_FALSE(udpAsk(ns.clientNs(), "198.18.0.1", "hello", 1000));
}

TEST_F(MessageServerTest, DisconnectAllMakesServerBusyForEightSeconds)
{
    startServer();
    auto a = registered(obj({{"uniqueId", "A"}}));
    const int64_t begin = nowMs();
    server.disconnectAll();
    EXPECT_FALSE(server.hasRegisteredClient());
    EXPECT_TRUE(a->closedWithoutFrames(3000));
    EXPECT_TRUE(events.waitFor([](const EventLog::Entry& e) { return e.type == kServerEventRemoved; }));
    auto busy = udpAsk(ns.clientNs(), "198.18.0.1", "hello", 2000);
    ASSERT_TRUE(busy);
    EXPECT_EQ(datagramMessage(busy->data)["useable"], Json::Value(false));
    int64_t freeAt = 0;
    while (nowMs() - begin < 12000) {
        auto again = udpAsk(ns.clientNs(), "198.18.0.1", "hello", 1000);
        if (again && datagramMessage(again->data)["useable"] == Json::Value(true)) {
            freeAt = nowMs() - begin;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(freeAt, 8000);
    EXPECT_LE(freeAt, 10000);
}

TEST_F(MessageServerTest, IdleClientGetsKeepAliveWords)
{
    startServer();
    auto c = registered(obj({{"uniqueId", "V"}, {"admin", false}}));
    const int before = c->keepAlives();
    const int64_t begin = nowMs();
    while (nowMs() - begin < 3500)
        c->next(static_cast<int>(3500 - (nowMs() - begin)));
    const int words = c->keepAlives() - before;
    EXPECT_GE(words, 2);
    EXPECT_LE(words, 4);
}

TEST_F(MessageServerTest, ClientThatNeverReadsIsClosedAndMemoryStaysBounded)
{
    MessageServerConfig config;
    config.sendQueueLimitBytes = 4u * 1024u * 1024u;
    startServer(config);
    ClientId slowId = 0;
    auto slow = registered(obj({{"uniqueId", "S"}, {"admin", false}}), &slowId);
    int small = 4096;
    setsockopt(slow->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto reader = registered(obj({{"uniqueId", "R"}, {"admin", false}}));
    const std::string payload(512 * 1024, 'p');
    const long before = residentKb();
    int received = 0;
    long peak = before;
    for (int i = 0; i < 200; ++i) {  // 100 MB in all
        server.broadcastMessage("big", obj({{"i", i}}), payload.data(), static_cast<int>(payload.size()),
                                kAllClients);
        auto f = reader->next(5000);
        if (f && f->className == "big" && f->payloadLength == static_cast<int>(payload.size()))
            ++received;
        peak = std::max(peak, residentKb());
    }
    EXPECT_EQ(received, 200);
    EXPECT_TRUE(events.waitFor([&](const EventLog::Entry& e) {
        return e.type == kServerEventRemoved && e.client == slowId;
    }, 5000));
    EXPECT_LT(peak - before, 48 * 1024) << "resident set grew by " << (peak - before) << " KB";
}

}  // namespace

namespace {

TEST_F(MessageServerTest, ConnectionCapStaleIdsAndStopMidFrame)
{
    MessageServerConfig config;
    config.maxConnections = 2;
    startServer(config);
    ClientId firstId = 0;
    auto first = registered(obj({{"uniqueId", "F"}, {"admin", false}}), &firstId);
    TestClient second(ns.clientNs(), "198.18.0.1");
    ASSERT_TRUE(second.next());
    // Above the cap a connection is closed at once, and the server goes on
    // accepting once there is room.
    TestClient third(ns.clientNs(), "198.18.0.1");
    EXPECT_TRUE(third.closedWithoutFrames(3000));

    // A removed client's id is never given again: a reply aimed at it
    // reaches nobody, not the next connection.
    first.reset();
    ASSERT_TRUE(events.waitFor([&](const EventLog::Entry& e) {
        return e.type == kServerEventRemoved && e.client == firstId;
    }, 5000));
    TestClient fourth(ns.clientNs(), "198.18.0.1");
    ASSERT_TRUE(fourth.next());
    server.broadcastMessage("stale", obj({}), nullptr, 0, firstId);
    broadcastMarker();
    auto f = fourth.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "marker");

    // A client stuck halfway through a frame does not hold up stop().
    const std::string partial = std::string("\x40\x00\x00\x00\x10\x00\x00\x00{\"cl", 12);
    ASSERT_EQ(::send(fourth.fd(), partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t begin = nowMs();
    server.stop();
    EXPECT_LT(nowMs() - begin, 1500);
    EXPECT_TRUE(fourth.closedWithoutFrames(2000));
}

}  // namespace

namespace {

TEST_F(MessageServerTest, HaltEndsListenAndDiscoveryButKeepsClients)
{
    startServer();
    auto v = registered(obj({{"uniqueId", "V"}, {"admin", false}}));
    server.halt();
    // The listener is shut when halt() returns, discovery at its next poll.
    EXPECT_FALSE(TestClient(ns.clientNs(), "198.18.0.1").connected());
    EXPECT_TRUE(waitUntil([&] { return !udpAsk(ns.clientNs(), "198.18.0.1", "hello", 1000); },
                          std::chrono::seconds(30)));
    broadcastMarker();
    auto f = v->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "marker");
}

}  // namespace

namespace {

// About 30 s: the peer's address vanishes without a word (a phone that left
// the network); unacknowledged keep-alive words give up after the user
// time-out rather than the system's many minutes.
TEST_F(MessageServerTest, SilentPeerIsFoundWithinAMinute)
{
    startServer();
    ClientId id = 0;
    auto c = registered(obj({{"uniqueId", "V"}, {"admin", false}}), &id);
    ASSERT_TRUE(ns.run(ns.clientNs(), "ip addr del 198.18.0.2/24 dev v0p"));
    const int64_t begin = nowMs();
    ASSERT_TRUE(events.waitFor([&](const EventLog::Entry& e) {
        return e.type == kServerEventRemoved && e.client == id;
    }, 60000));
    EXPECT_LT(nowMs() - begin, 60000);
}

}  // namespace
