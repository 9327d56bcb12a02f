// The link server with scripted clients and a recording capturer: the rate
// table, rate values, packet framing and limits, and the announcement bytes.
#include "capture/common/capture_link.h"
#include "capture/common/framed_packet.h"
#include "capture/vrixwin10impl/tcp_server.h"

#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Stands in for the capturer and keeps the rates in call order. The lock lets the server's thread
// add calls while the test thread waits for them.
class RecordingCapture : public FrameRateControl {
public:
    void setFrameRate(int rate) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rates_.push_back(rate);
        changed_.notify_all();
    }
    // Waits until `n` calls were made (20 s at most: a 16 MiB packet is slow
    // to read under a sanitizer on a loaded machine); returns them.
    std::vector<int> waitCalls(size_t n, std::chrono::milliseconds timeout = 20000ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // On a time-out the calls made so far are returned, so the caller's comparison fails and
        // not the wait. With n = 0 it returns at once, which the tests use as a snapshot.
        changed_.wait_for(lock, timeout, [&] { return rates_.size() >= n; });
        return rates_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> rates_;
};

// A blocking scripted client.
class Client {
public:
    explicit Client(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The receive buffer has to be set before connect, because the TCP window scaling is
        // agreed on during the handshake.
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    // The result is ignored: the server may drop the client in the middle of a write, and
    // droppedWithin() is what tells the test so. MSG_NOSIGNAL keeps such a write from ending the
    // test program.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void sendRate(const Json::Value& rate)
    {
        Json::Value msg(Json::objectValue);
        msg["frameRate"] = rate;
        send(packet(styledLinkHeader("set-frame-rate", msg)));
    }
    // True when the server closed the connection within the time.
    bool droppedWithin(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Short polls of 50 ms let the loop look at the deadline again. Data that arrives is
            // thrown away, and a reset counts as a close just as an orderly end does.
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return true;
            }
        }
        return false;
    }
    // Reads until the server closes the connection, adding up the bytes.
    void readUntilClosed(std::atomic<size_t>& bytes)
    {
        char buffer[65536];
        // There is no deadline here: only a close or a socket error ends the loop, so the server
        // has to be stopped before a thread running this is joined.
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            bytes += static_cast<size_t>(n);
        }
    }
    std::string receive(size_t length)
    {
        std::string out(length, '\0');
        size_t got = 0;
        while (got < length) {
            pollfd p{fd_, POLLIN, 0};
            // Three seconds of silence or a close end the read early, and the shorter string then
            // fails the caller's comparison instead of hanging the test.
            if (::poll(&p, 1, 3000) <= 0)
                break;
            const ssize_t n = ::recv(fd_, out.data() + got, length - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return out;
    }

    static std::string words(uint32_t total, uint32_t headerLength)
    {
        std::string w(8, '\0');
        writeFrameWord(w.data(), total);
        writeFrameWord(w.data() + 4, headerLength);
        return w;
    }
    static std::string packet(const std::string& header, size_t payload = 0)
    {
        // The total counts the header length word but not itself. The header "[1,2]" has 5 bytes,
        // so the words are 9 and 5 and the packet takes 13 bytes.
        return words(static_cast<uint32_t>(header.size() + payload + 4), static_cast<uint32_t>(header.size())) +
               header + std::string(payload, '\0');
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class LinkServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capturer is set and the port bound before the thread starts, so the server runs with
        // both in place. Port 0 lets the system choose, and the clients ask port() for the result.
        server_.setCapture(&capture_);
        ASSERT_TRUE(server_.listen("127.0.0.1", 0));
        io_ = std::thread([this] { server_.run(); });
    }
    void TearDown() override
    {
        // The stop is posted so that it runs on the server's own thread, and the join then waits
        // until run() has returned.
        boost::asio::post(server_.ioContext(), [this] { server_.stop(); });
        io_.join();
    }
    void waitClients(size_t n)
    {
        // The wait's result is not needed: the assertion below compares again and prints the
        // actual count on failure.
        waitUntil([&] { return server_.clientCount() == n; }, 30s);
        ASSERT_EQ(server_.clientCount(), n);
    }

    // Declared before the server, so it is destroyed after it and the pointer given to
    // setCapture() stays valid for the server's whole life.
    RecordingCapture capture_;
    TcpServer server_;
    std::thread io_;
};

TEST_F(LinkServerTest, RunsAtTheHighestRateOverClients)
{
    auto silent = std::make_unique<Client>(server_.port());
    waitClients(1);
    // Gives an unwanted call time to show up before the list is checked for being empty.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(capture_.waitCalls(0).empty());  // a silent client starts nothing

    auto ten = std::make_unique<Client>(server_.port());
    ten->sendRate(3);
    EXPECT_EQ(capture_.waitCalls(1).back(), 5);  // the silent client counts as 5
    ten->sendRate(10);
    // The highest of 5 (silent) and 10. Each step below waits for one more call than the last, so
    // each change of the highest rate has to reach the capturer.
    EXPECT_EQ(capture_.waitCalls(2).back(), 10);
    auto fast = std::make_unique<Client>(server_.port());
    fast->sendRate(25);
    EXPECT_EQ(capture_.waitCalls(3).back(), 25);
    // Closing the socket takes this client's 25 out of the table, which leaves 5 and 10. The later
    // resets leave 5 and then no client, which gives 0.
    fast.reset();
    EXPECT_EQ(capture_.waitCalls(4).back(), 10);
    ten.reset();
    EXPECT_EQ(capture_.waitCalls(5).back(), 5);
    silent.reset();
    EXPECT_EQ(capture_.waitCalls(6).back(), 0);
}

TEST_F(LinkServerTest, RateValuesThatAreNoIntChangeNothingAndKeepTheClient)
{
    Client client(server_.port());
    client.sendRate(10);
    client.sendRate(0);  // stops capture; the client stays
    client.sendRate("x");
    client.sendRate(3e9);
    client.sendRate(Json::Value(Json::arrayValue));
    client.sendRate(Json::Value(Json::objectValue));
    client.sendRate(1000);  // clamped
    client.sendRate(-4);    // clamped
    // Eight values give four calls: the text, 3e9, the array and the object add none, 1000 becomes
    // 60 and -4 becomes 0. All come over one connection in order, so a call for a bad value would
    // stand before the last 0.
    const std::vector<int> expected = {10, 0, 60, 0};
    EXPECT_EQ(capture_.waitCalls(expected.size()), expected);
    Json::Value other(Json::objectValue);
    client.send(Client::packet(styledLinkHeader("unknown", other)));  // ignored
    EXPECT_FALSE(client.droppedWithin(200ms));
    EXPECT_EQ(server_.clientCount(), 1u);
}

TEST_F(LinkServerTest, FramingTable)
{
    const std::string rate9 = "{\"cmd\":\"set-frame-rate\",\"msg\":{\"frameRate\":9}}";
    struct Case {
        const char* name;
        std::string bytes;
        bool dropped;
        int rate;  // the rate the packet sets when it is parsed (0: none)
    };
    // The first case has one byte more than the limit and sends almost nothing after the words, so
    // the total alone must cause the drop. The second reaches the limit exactly: 46 header bytes,
    // 16777165 of payload and 4 make 0xFFFFFF. In the fourth, total 10 leaves 6 bytes for a header
    // that claims 7; all 6 are sent, so the server is not just waiting for more.
    const std::vector<Case> cases = {
        {"total 0x1000000", Client::words(0x1000000, 2) + "{}", true, 0},
        {"total 0xFFFFFF complete", Client::packet(rate9, 0xFFFFFF - 4 - rate9.size()), false, 9},
        {"keep-alive word first", std::string(4, '\0') + Client::packet(rate9), false, 9},
        {"header length beyond total", Client::words(10, 7) + "{}{}{}", true, 0},
        {"header not JSON", Client::packet("{cmd"), true, 0},
        {"cmd without msg", Client::packet("{\"cmd\":\"set-frame-rate\"}"), true, 0},
        {"header an array", Client::packet("[1,2]"), true, 0},
        {"cmd not text", Client::packet("{\"cmd\":[1],\"msg\":{}}"), false, 0},
    };
    size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Client client(server_.port());
            client.send(c.bytes);
            // A drop is noticed as soon as it comes, so its long limit costs nothing; a client
            // that is to stay uses up the full 200 ms.
            EXPECT_EQ(client.droppedWithin(c.dropped ? 20000ms : 200ms), c.dropped);
            if (c.rate != 0) {
                EXPECT_EQ(capture_.waitCalls(++calls).back(), c.rate);
            }
        }
        // The old client has to be gone first, since it would still count in the highest rate of
        // the next case. Its leaving can add a call too (from 9 to 0), so the count is read anew.
        waitClients(0);
        calls = capture_.waitCalls(0).size();
    }

    // Two packets in one write, then one split over many writes.
    Client client(server_.port());
    client.send(Client::packet(rate9) + Client::packet("{\"cmd\":\"set-frame-rate\",\"msg\":{\"frameRate\":11}}"));
    auto got = capture_.waitCalls(calls + 2);
    ASSERT_GE(got.size(), calls + 2);
    EXPECT_EQ(got[calls], 9);
    EXPECT_EQ(got[calls + 1], 11);
    const std::string split = Client::packet("{\"cmd\":\"set-frame-rate\",\"msg\":{\"frameRate\":13}}");
    // Pieces of 7 bytes cut even the 8 bytes of the two words, so the server has to join the
    // header length from two pieces. The pause makes it likely that they arrive as separate reads.
    for (size_t i = 0; i < split.size(); i += 7) {
        client.send(split.substr(i, 7));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(capture_.waitCalls(calls + 3).back(), 13);
}

TEST_F(LinkServerTest, AnnouncementBytesReachEveryClient)
{
    Json::Value msg(Json::objectValue);
    msg["width"] = 1920;
    msg["height"] = 1080;
    msg["linesize"] = 7680;
    // The members stand in alphabetical order, not in the order they were set above, because
    // JsonCpp keeps object members sorted by name.
    const std::string header =
        "{\n\t\"cmd\" : \"capture-frame-data\",\n\t\"msg\" : \n\t{\n\t\t\"height\" : 1080,\n\t\t\"linesize\" : "
        "7680,\n\t\t\"width\" : 1920\n\t}\n}";
    const std::string golden = Client::words(static_cast<uint32_t>(header.size() + 4),
                                             static_cast<uint32_t>(header.size())) + header;
    auto packet = buildLinkPacket("capture-frame-data", msg);
    ASSERT_EQ(std::string(packet->getBuffer(), packet->getLen()), golden);

    Client a(server_.port()), b(server_.port());
    // A connect can succeed before the server has accepted the connection, so the broadcast waits
    // until both clients are counted.
    waitClients(2);
    server_.broadcast(packet);
    EXPECT_EQ(a.receive(golden.size()), golden);
    EXPECT_EQ(b.receive(golden.size()), golden);
}

TEST_F(LinkServerTest, AClientThatNeverReadsIsDropped)
{
    Client reader(server_.port());
    // The small receive buffer makes this client's unread data back up in the server sooner.
    Client stuck(server_.port(), 4096);
    waitClients(2);
    // 256 KiB packets: the stuck client's socket buffers fill, then its queue.
    auto big = buildFrame("{}", std::string(256 << 10, 'p').data(), 256 << 10);
    const size_t length = big->getLen();
    std::atomic<size_t> read{0};
    std::thread drain([&] { reader.readUntilClosed(read); });
    // Each packet goes out once the reader has every one before it: the
    // reader keeps up however slow the machine, only the stuck client falls
    // behind.
    for (size_t sent = 0; sent < 200 && server_.clientCount() == 2; ++sent) {
        // The target is the size of all packets sent before this one: 0 for the first, which
        // passes at once, and three lengths for the fourth.
        if (!waitUntil([&] { return read.load() >= sent * length; }, 20s)) {
            ADD_FAILURE() << "the reader got " << read.load() << " of " << sent * length << " bytes";
            break;
        }
        server_.broadcast(big);
    }
    // First discards what still sits in the socket's buffer, then sees the close.
    EXPECT_TRUE(stuck.droppedWithin(20s));
    EXPECT_EQ(server_.clientCount(), 1u) << "the reading client stays";
    // The stop closes the reader's connection and so ends the drain thread. Joining first would
    // wait forever, as the server keeps that client.
    boost::asio::post(server_.ioContext(), [this] { server_.stop(); });
    drain.join();
}

}  // namespace
