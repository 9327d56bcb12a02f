#include "capture/common/framed_packet.h"
#include "log_capture.h"
#include "hub/net/message_server.h"
#include "hub/net/packet_reader.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string bytes(const std::shared_ptr<MyBuffer>& b) { return std::string(b->getBuffer(), b->getLen()); }

std::string word(uint32_t v)
{
    std::string s(4, '\0');
    writeFrameWord(s.data(), v);
    return s;
}

// A frame with the given words, which need not agree with the content.
std::string rawFrame(uint32_t total, uint32_t headerLength, const std::string& rest)
{
    return word(total) + word(headerLength) + rest;
}

std::string frameOf(const std::string& header, const std::string& payload = "")
{
    return rawFrame(static_cast<uint32_t>(4 + header.size() + payload.size()), static_cast<uint32_t>(header.size()),
                    header + payload);
}

std::string clientHeader(const std::string& className, const std::string& msgJson)
{
    Json::Value h;
    h["className"] = className;
    h["msgJson"] = msgJson;
    return compactJson(h);
}

TEST(PackMessage, GoldenBytesWithoutPayload)
{
    Json::Value m;
    m["b"] = 1;
    m["a"] = "x";
    const std::string header =
        "{\"className\":\"com.vantrel.tq.msg.MsgTest\",\"msgJson\":\"{\\\"a\\\":\\\"x\\\",\\\"b\\\":1,"
        "\\\"dataLength\\\":0}\\n\"}\n";
    ASSERT_EQ(header.size(), 96u);
    EXPECT_EQ(bytes(MessageServer::packMessage("com.vantrel.tq.msg.MsgTest", m, nullptr, 0)),
              std::string("\x64\x00\x00\x00\x60\x00\x00\x00", 8) + header);
}

TEST(PackMessage, GoldenBytesWithChineseTextAndPayload)
{
    Json::Value m;
    m["text"] = "中文";
    m["dataLength"] = 99;  // replaced by the payload's length
    const std::string header =
        "{\"className\":\"com.vantrel.tq.msg.MsgText\",\"msgJson\":\"{\\\"dataLength\\\":3,"
        "\\\"text\\\":\\\"中文\\\"}\\n\"}\n";
    EXPECT_EQ(bytes(MessageServer::packMessage("com.vantrel.tq.msg.MsgText", m, "\x00\x01\xff", 3)),
              std::string("\x67\x00\x00\x00\x60\x00\x00\x00", 8) + header + std::string("\x00\x01\xff", 3));
    EXPECT_FALSE(MessageServer::packMessage("x", Json::Value(5), nullptr, 0));
}

struct ReadResult {
    std::vector<FrameStatus> statuses;  // up to and including the first `closed`
    std::vector<std::string> classes;
    std::vector<int> payloadLengths;
};

// Feeds `input` (in pieces of `chunk` bytes when > 0) into one end of a
// socket pair, then closes it, and reads frames from the other end until
// the reader reports the connection closed.
ReadResult readAll(const std::string& input, size_t chunk = 0)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread writer([&] {
        size_t step = chunk ? chunk : input.size();
        for (size_t at = 0; at < input.size(); at += step) {
            if (send(fds[1], input.data() + at, std::min(step, input.size() - at), MSG_NOSIGNAL) < 0)
                break;
            if (chunk)
                std::this_thread::yield();
        }
        shutdown(fds[1], SHUT_WR);
    });
    ReadResult result;
    ReceiveBuffer buffer;
    ClientFrame frame;
    for (;;) {
        int64_t when = 0;
        FrameStatus s = readClientFrame(fds[0], "10.0.0.9", buffer, frame, &when);
        result.statuses.push_back(s);
        if (s == FrameStatus::message) {
            result.classes.push_back(frame.className);
            result.payloadLengths.push_back(frame.payloadLength);
        }
        if (s == FrameStatus::closed)
            break;
    }
    close(fds[0]);  // a writer still sending gets EPIPE and stops
    writer.join();
    close(fds[1]);
    return result;
}

using S = FrameStatus;

TEST(PacketReader, TableOfFrames)
{
    const std::string good = frameOf(clientHeader("com.vantrel.tq.msg.MsgA", "{\"k\":1}\n"), "pay");
    struct Case {
        const char* name;
        std::string input;
        std::vector<S> statuses;
        const char* log;
    };
    const Case cases[] = {
        {"keep-alive then frame", word(0) + good, {S::keepAlive, S::message, S::closed}, "TcpRecv(totalLen 4): 0"},
        {"total 4, header 0", rawFrame(4, 0, "") + good, {S::closed}, "10.0.0.9 select < 0"},
        {"total 16 MiB", word(16777216) + good, {S::closed}, "10.0.0.9 totalLen: 16777216 is invalid"},
        {"total 3", word(3) + good, {S::closed}, "totalLen: 3 is invalid"},
        {"header longer than total - 4", rawFrame(10, 7, "{}\n...") + good, {S::closed}, "totalLen: 10 is invalid"},
        {"no msgJson", frameOf("{\"className\":\"x\"}\n") + good, {S::dropped, S::message, S::closed},
         "10.0.0.9 parse buffer failed!!!!!"},
        {"array header", frameOf("[1]") + good, {S::dropped, S::message, S::closed}, "parse buffer failed!!!!!"},
        {"number header", frameOf("5") + good, {S::dropped, S::message, S::closed}, "parse buffer failed!!!!!"},
        {"msgJson not an object", frameOf(clientHeader("x", "5")) + good, {S::dropped, S::message, S::closed},
         "parse buffer failed!!!!!"},
        {"msgJson not JSON", frameOf(clientHeader("x", "{")) + good, {S::dropped, S::message, S::closed},
         "parse buffer failed!!!!!"},
        {"className a number", frameOf("{\"className\":1,\"msgJson\":\"{}\"}") + good,
         {S::dropped, S::message, S::closed}, "parse buffer failed!!!!!"},
        {"deeply nested header", frameOf(std::string(100000, '[')) + good, {S::closed}, "select < 0"},
        {"deeply nested msgJson", frameOf(clientHeader("x", std::string(100000, '{'))) + good,
         {S::dropped, S::message, S::closed}, "parse buffer failed!!!!!"},
        {"cut inside the frame", good.substr(0, good.size() - 1), {S::closed}, "TcpRecv(json & data : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ReadResult r = readAll(c.input);
        EXPECT_EQ(r.statuses, c.statuses);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        for (size_t i = 0; i < r.classes.size(); ++i) {
            EXPECT_EQ(r.classes[i], "com.vantrel.tq.msg.MsgA");
            EXPECT_EQ(r.payloadLengths[i], 3);
        }
    }
}

TEST(PacketReader, LargestTotalIsRead)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgBig", "{}");
    const std::string payload(16777215 - 4 - header.size(), 'p');
    ReadResult r = readAll(frameOf(header, payload) + word(0));
    EXPECT_EQ(r.statuses, (std::vector<S>{S::message, S::keepAlive, S::closed}));
    ASSERT_EQ(r.payloadLengths.size(), 1u);
    EXPECT_EQ(r.payloadLengths[0], static_cast<int>(payload.size()));
}

TEST(PacketReader, FrameSplitIntoSmallWritesIsReadWhole)
{
    std::string input;
    for (int i = 0; i < 3; ++i)
        input += frameOf(clientHeader("com.vantrel.tq.msg.MsgA", "{\"text\":\"中文\"}\n"), "pay");
    for (size_t chunk : {1u, 3u, 7u}) {
        ReadResult r = readAll(input, chunk);
        EXPECT_EQ(r.statuses, (std::vector<S>{S::message, S::message, S::message, S::closed})) << chunk;
    }
}

struct RecordingGate final : FrameGate {
    bool admit(uint32_t total) override
    {
        asked.push_back(total);
        return allow;
    }
    std::vector<uint32_t> asked;
    bool allow = true;
};

// Reads frames from `input` (then end of stream) with `gate` until closed;
// `buffer` is left as the last read left it.
std::vector<S> readWithGate(const std::string& input, RecordingGate& gate, ReceiveBuffer& buffer)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread writer([&] {
        send(fds[1], input.data(), input.size(), MSG_NOSIGNAL);
        shutdown(fds[1], SHUT_WR);
    });
    std::vector<S> statuses;
    ClientFrame frame;
    while (statuses.empty() || statuses.back() != S::closed)
        statuses.push_back(readClientFrame(fds[0], "p", buffer, frame, nullptr, {}, &gate));
    close(fds[0]);
    writer.join();
    close(fds[1]);
    return statuses;
}

TEST(PacketReader, LargeFramesAskTheGateAndGrowWithWhatArrived)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgBig", "{}");
    const std::string big = frameOf(header, std::string(1u << 20, 'p'));
    const std::string small = frameOf(header, "abc");
    {
        RecordingGate gate;
        ReceiveBuffer buffer;
        EXPECT_EQ(readWithGate(small + big + small, gate, buffer), (std::vector<S>{S::message, S::message, S::message, S::closed}));
        EXPECT_EQ(gate.asked, (std::vector<uint32_t>{uint32_t(big.size() - 4)})) << "only the large frame asks";
    }
    {
        // 300 KiB of a 16 MiB frame, then the peer is gone: the buffer grew
        // with what arrived, not to the announced size.
        const std::string cut = frameOf(header, std::string((16u << 20) - 64, 'p')).substr(0, 300u << 10);
        RecordingGate gate;
        ReceiveBuffer buffer;
        EXPECT_EQ(readWithGate(cut, gate, buffer), (std::vector<S>{S::closed}));
        EXPECT_LE(buffer.capacity(), size_t(2 * (300u << 10) + kStandingFrameBytes));
    }
    {
        RecordingGate gate;
        gate.allow = false;
        ReceiveBuffer buffer;
        EXPECT_EQ(readWithGate(big, gate, buffer), (std::vector<S>{S::closed})) << "a refusing gate ends the read";
        EXPECT_EQ(buffer.capacity(), 0u);
    }
}

TEST(PacketReader, MessageAndPayloadContent)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Json::Value m;
    m["text"] = "中文";
    auto frame = MessageServer::packMessage("com.vantrel.tq.msg.MsgText", m, "abc", 3);
    ASSERT_EQ(send(fds[1], frame->getBuffer(), frame->getLen(), 0), frame->getLen());
    ReceiveBuffer buffer;  // empty: grows
    ClientFrame out;
    int64_t when = 0;
    ASSERT_EQ(readClientFrame(fds[0], "p", buffer, out, &when), FrameStatus::message);
    EXPECT_GT(when, 0);
    EXPECT_EQ(out.message["text"].asString(), "中文");
    EXPECT_EQ(out.message["dataLength"].asInt(), 3);
    EXPECT_EQ(std::string(out.payload, out.payloadLength), "abc");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
