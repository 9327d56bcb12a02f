/*
 * Checks the byte layout of frames, the JSON text they carry, and the blocking-style socket
 * helpers beneath them. The frame tests compare whole byte strings, so length words, their byte
 * order and the payload position are all pinned. The socket tests run TcpSend and TcpRecv over a
 * real loopback connection, once with a peer that reads in pieces and once with a peer that has
 * gone.
 */
#include "capture/common/framed_packet.h"
#include "capture/common/tcp_io.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The explicit length matters because frames contain zero bytes.
std::string bytes(const MyBuffer& b) { return std::string(const_cast<MyBuffer&>(b).getBuffer(), b.getLen()); }

TEST(FramedPacket, FrameLayoutWithAndWithoutPayload)
{
    auto plain = buildFrame("{}\n", nullptr, 0);
    ASSERT_TRUE(plain);
    // The first word counts all that follows it: 4 bytes for the header length plus 3 of header
    // make 7. The second word is the header length alone.
    EXPECT_EQ(bytes(*plain), std::string("\x07\x00\x00\x00\x03\x00\x00\x00{}\n", 11));
    auto withPayload = buildFrame("{}\n", "\x01\x02", 2);
    ASSERT_TRUE(withPayload);
    // Two payload bytes raise the total to 9, while the header length stays 3.
    EXPECT_EQ(bytes(*withPayload), std::string("\x09\x00\x00\x00\x03\x00\x00\x00{}\n\x01\x02", 13));
    EXPECT_EQ(bytes(*keepAliveFrame()), std::string(4, '\0'));
    EXPECT_FALSE(buildFrame("{}\n", nullptr, -1));
    EXPECT_EQ(readFrameWord("\x04\x03\x02\x01"), 0x01020304u);
}

TEST(FramedPacket, CompactJsonSortsKeysKeepsUtf8AndEndsWithNewline)
{
    Json::Value v;
    // Keys go in out of order, so the expected text shows the sorting.
    v["zeta"] = "中文";
    v["alpha"][0] = 1;
    v["alpha"][1] = Json::Value(Json::objectValue);
    v["mid"] = Json::Value();
    EXPECT_EQ(compactJson(v), "{\"alpha\":[1,{}],\"mid\":null,\"zeta\":\"中文\"}\n");
}

TEST(FramedPacket, ParseJsonTextRefusesWithoutThrowing)
{
    Json::Value out;
    // All 24 characters are passed: a leading comment and text after the object are both
    // tolerated.
    EXPECT_TRUE(parseJsonText("/* c */ {\"a\":1} trailing", 24, out));
    EXPECT_EQ(out["a"].asInt(), 1);
    // Nesting this deep exceeds the parser's limit and must come back as false, not as an
    // exception. The earlier object in out must be gone as well.
    const std::string deep(100000, '[');
    EXPECT_FALSE(parseJsonText(deep.data(), deep.size(), out));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(parseJsonText("", 0, out));
    EXPECT_FALSE(parseJsonText("{\"a\":", 5, out));
}

// A connected loopback TCP pair with ephemeral ports.
struct TcpPair {
    int client = -1, server = -1;
    TcpPair()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one, which getsockname reads back for the
        // client.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        // The client is non-blocking, so connect may return before the handshake is done; the
        // blocking accept then waits for the connection.
        client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~TcpPair()
    {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

TEST(TcpIo, LargeWriteThroughSmallBufferArrivesExactly)
{
    TcpPair pair;
    // A small send buffer on a non-blocking socket makes the kernel take the data in parts, so
    // TcpSend has to wait and continue to reach the full count.
    int small = 4096;
    setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string data(8 * 1024 * 1024, '\0');
    // i * 131 alone repeats every 256 bytes; i >> 13 shifts the pattern by one per 8192 bytes, so
    // swapped neighbouring blocks would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 13));
    std::string got(data.size(), '\0');
    int received = 0;
    std::thread reader([&] {
        // Slow reader: small pieces.
        int done = 0;
        while (done < static_cast<int>(got.size())) {
            int piece = std::min<int>(65536, static_cast<int>(got.size()) - done);
            if (TcpRecv(pair.server, piece, &got[done]) != piece)
                break;
            done += piece;
        }
        received = done;
    });
    EXPECT_EQ(TcpSend(pair.client, static_cast<int>(data.size()), data.data()), static_cast<int>(data.size()));
    // The join must come before received is read, as the reader thread writes it without a lock.
    reader.join();
    EXPECT_EQ(received, static_cast<int>(data.size()));
    EXPECT_TRUE(got == data);
}

TEST(TcpIo, ClosedPeerGivesErrorsNotSignals)
{
    TcpPair pair;
    close(pair.server);
    // Keeps the destructor from closing the same descriptor number twice.
    pair.server = -1;
    std::string data(1 << 20, 'x');
    // The first send may be accepted by the kernel; a later one fails with
    // EPIPE, which must be a result rather than SIGPIPE.
    int r = 0;
    for (int i = 0; i < 10 && r >= 0; ++i)
        r = TcpSend(pair.client, static_cast<int>(data.size()), data.data());
    EXPECT_EQ(r, -1);
    char c;
    // Both an orderly end (0) and an error (negative) are accepted.
    EXPECT_LE(TcpRecv(pair.client, 1, &c), 0);
}

}  // namespace
