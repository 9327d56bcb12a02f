/*
 * Checks both directions of the framed protocol: the bytes packMessage builds, and what
 * readClientFrame makes of bytes fed through a local socket pair. Inputs are built from the inside
 * out, with clientHeader and then frameOf, or with rawFrame when the words are to contradict the
 * content. readAll plays a whole input to its end, while Pair keeps the sending end open for the
 * tests of stalls and waits. Those steer the reader with a FrameBudget, a FrameStorage charged to
 * it and the limits of a ReceiveWatch, then compare status, charge and log.
 */
#include "capture/common/framed_packet.h"
#include "log_capture.h"
#include "hub/net/message_server.h"
#include "hub/net/packet_reader.h"

#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Ten minutes, far beyond the length of a test, so a budget given this deadline does not time out
// a wait here.
constexpr int64_t kLongWaitMs = 600000;

std::string bytes(const std::shared_ptr<MyBuffer>& b) { return std::string(b->getBuffer(), b->getLen()); }

std::string word(uint32_t v)
{
    // The word goes out lowest byte first, as the golden bytes below show: 100 is 64 00 00 00.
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
    // The total counts the header's length word, the header and the payload, but not itself. The
    // header "5" without payload gives total 5 and header length 1, in 9 bytes on the wire.
    return rawFrame(static_cast<uint32_t>(4 + header.size() + payload.size()), static_cast<uint32_t>(header.size()),
                    header + payload);
}

// msgJson is a string that itself holds JSON, so it is escaped once more inside the header. That
// lets a test put broken text such as "{" into a header that still parses.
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
    // The keys are set out of order on purpose: the expected text has them sorted, with the
    // dataLength that packMessage adds.
    m["b"] = 1;
    m["a"] = "x";
    const std::string header =
        "{\"className\":\"com.vantrel.tq.msg.MsgTest\",\"msgJson\":\"{\\\"a\\\":\\\"x\\\",\\\"b\\\":1,"
        "\\\"dataLength\\\":0}\\n\"}\n";
    ASSERT_EQ(header.size(), 96u);
    // 0x64 is the total, 100 = 4 + 96 + 0, and 0x60 the header's 96 bytes. The explicit length 8
    // is needed because the words contain zero bytes, at which a plain literal would end.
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
    // Lengths count UTF-8 bytes, not characters: the two Chinese characters take 6 of the header's
    // 96 bytes. With 3 bytes of payload the total is 4 + 96 + 3 = 103, or 0x67.
    EXPECT_EQ(bytes(MessageServer::packMessage("com.vantrel.tq.msg.MsgText", m, "\x00\x01\xff", 3)),
              std::string("\x67\x00\x00\x00\x60\x00\x00\x00", 8) + header + std::string("\x00\x01\xff", 3));
    // A message that is not a JSON object gives a null buffer.
    EXPECT_FALSE(MessageServer::packMessage("x", Json::Value(5), nullptr, 0));
}

// What one run of the reader returned. classes and payloadLengths have an entry for each `message`
// status only, so their indexes do not match those of statuses.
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
    // The input may be larger than the socket buffers, so sending it on the reading thread could
    // block before the first read.
    std::thread writer([&] {
        size_t step = chunk ? chunk : input.size();
        for (size_t at = 0; at < input.size(); at += step) {
            if (send(fds[1], input.data() + at, std::min(step, input.size() - at), MSG_NOSIGNAL) < 0)
                break;
            if (chunk)
                std::this_thread::yield();
        }
        // Ending the stream is what brings the reader to `closed` once it has used up the input.
        shutdown(fds[1], SHUT_WR);
    });
    ReadResult result;
    FrameStorage storage;
    ClientFrame frame;
    for (;;) {
        int64_t when = 0;
        FrameStatus s = readClientFrame(fds[0], "10.0.0.9", storage, frame, &when);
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

// A good frame follows each bad one, so the statuses show whether the connection outlived it.
// Words that contradict each other or pass the limits end the connection, since the next frame's
// start is no longer known. Unusable JSON in a well-framed message costs only that frame. Deep
// nesting is treated by place: in the header it ends the connection, in msgJson it drops the
// frame.
TEST(PacketReader, TableOfFrames)
{
    const std::string good = frameOf(clientHeader("com.vantrel.tq.msg.MsgA", "{\"k\":1}\n"), "pay");
    struct Case {
        const char* name;
        std::string input;
        std::vector<S> statuses;
        const char* log;
    };
    // The values sit right at the bounds: 16777216 is one more than the largest total accepted,
    // and a header of 7 is one more than the 6 bytes that a total of 10 leaves after the header's
    // length word.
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
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one.
        LogCapture log;
        ReadResult r = readAll(c.input);
        EXPECT_EQ(r.statuses, c.statuses);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // The messages that get through must be the good frame, which shows that the reader found
        // its start again after the bad one.
        for (size_t i = 0; i < r.classes.size(); ++i) {
            EXPECT_EQ(r.classes[i], "com.vantrel.tq.msg.MsgA");
            EXPECT_EQ(r.payloadLengths[i], 3);
        }
    }
}

TEST(PacketReader, LargestTotalIsRead)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgBig", "{}");
    // Fills the total to exactly 16777215, which is 4 for the length word, the header and this
    // payload. The keep-alive sent after it shows that the reader stopped at the frame's last
    // byte.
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
    // Such pieces can end inside a length word, the header or a multi-byte character, none of
    // which may matter to the result.
    for (size_t chunk : {1u, 3u, 7u}) {
        ReadResult r = readAll(input, chunk);
        EXPECT_EQ(r.statuses, (std::vector<S>{S::message, S::message, S::message, S::closed})) << chunk;
    }
}

// A socket pair whose far end the test writes to and keeps open.
struct Pair {
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Pair()
    {
        // A test that has closed an end itself sets it to -1, for which close does nothing but
        // fail.
        close(fds[0]);
        close(fds[1]);
    }
    // Writes `bytes` from a thread of its own (they may pass the pair's
    // buffers), then ends the stream when `end`.
    std::thread write(const std::string& bytes, bool end = false)
    {
        // The bytes are copied into the thread, so the caller's string may go away, but `this` is
        // not: the thread must be joined before the Pair is destroyed.
        return std::thread([this, bytes, end] {
            // MSG_NOSIGNAL turns a write to a closed reader into an error; SIGPIPE would end the
            // test program.
            send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (end)
                shutdown(fds[1], SHUT_WR);
        });
    }
    int reader() const { return fds[0]; }
    int fds[2] = {-1, -1};
};

constexpr uint32_t kAddress = 7;

// A sender can announce 16 MiB with four bytes. The charge to the budget and the storage must
// follow the bytes that came, not those announced.
TEST(PacketReader, LargeFramesAreChargedByWhatArrived)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgBig", "{}");
    const std::string big = frameOf(header, std::string(1u << 20, 'p'));
    const std::string small = frameOf(header, "abc");
    // The 64 bytes taken off the payload make room for the header and its length word, so that the
    // total stays below 16 MiB and is accepted.
    const std::string announced = frameOf(header, std::string((16u << 20) - 64, 'p'));
    struct Case {
        const char* what;
        std::string sent;     // then the sender pauses, the connection open, or ends it
        size_t arrivedBytes;  // of a frame begun and not done; 0: the sender ends
        size_t messages;
    };
    const Case cases[] = {
        {"the word of 16 MiB", announced.substr(0, 4), 4, 0},
        {"the word and header of 16 MiB", announced.substr(0, 8 + header.size()), 8 + header.size(), 0},
        {"300 KiB of 16 MiB", announced.substr(0, 300u << 10), 300u << 10, 0},
        {"small, 1 MiB and small frames whole", small + big + small, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameBudget budget(256u << 20, 256u << 20, kLongWaitMs);
        const std::atomic<bool> cancel{false};
        FrameStorage storage(budget, kAddress, cancel);
        ReceiveWatch watch;
        // Ends the read in the cases where the sender pauses with the connection open; nothing
        // else would.
        watch.frameStallMs = 100;
        LogCapture log;
        Pair pair;
        // Only the case of whole frames ends the stream, and its reader therefore stops at
        // `closed` without a stall.
        std::thread writer = pair.write(c.sent, c.arrivedBytes == 0);
        ClientFrame frame;
        size_t messages = 0;
        FrameStatus s;
        while ((s = readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch)) == S::message)
            ++messages;
        writer.join();
        EXPECT_EQ(s, S::closed);
        EXPECT_EQ(messages, c.messages);
        if (c.arrivedBytes > 0) {
            EXPECT_TRUE(log.contains("frame stalled")) << log.text();
            EXPECT_LE(budget.heldBytes(), c.arrivedBytes) << "charged no more than arrived";
            // Storage may grow ahead of the data, but at most to twice what arrived: 600 KiB for
            // 300 KiB, or kStandingFrameBytes where that is more.
            EXPECT_LE(storage.capacity(), std::max(2 * c.arrivedBytes, kStandingFrameBytes));
        } else {
            EXPECT_LE(budget.heldBytes(), big.size()) << "the 1 MiB frame's storage is kept";
            EXPECT_GT(budget.heldBytes(), 0u);
        }
        // The storage is the budget's only user here, so both must count the same bytes, and
        // release() must bring the budget back to zero.
        EXPECT_EQ(budget.heldBytes(), storage.chargedBytes());
        storage.release();
        EXPECT_EQ(budget.heldBytes(), 0u);
    }
}

// Each case sends part of a frame and then nothing, the connection open: the
// read ends at the stall deadline, not before.
TEST(PacketReader, AFrameWhoseBytesStopEndsAtItsDeadline)
{
    const std::string small = frameOf(clientHeader("com.vantrel.tq.msg.MsgA", "{}"), "pay");
    const std::string large = frameOf(clientHeader("com.vantrel.tq.msg.MsgA", "{}"), std::string(1u << 20, 'p'));
    const struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"half a word", small.substr(0, 2)},
        {"a small frame but its last byte", small.substr(0, small.size() - 1)},
        {"a whole frame, then half of a large one", small + large.substr(0, large.size() / 2)},
    };
    constexpr int kStallMs = 150;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameStorage storage;
        ReceiveWatch watch;
        watch.frameStallMs = kStallMs;
        Pair pair;
        std::thread writer = pair.write(c.sent);
        ClientFrame frame;
        FrameStatus s;
        auto begin = std::chrono::steady_clock::now();
        // The clock starts again after each whole frame, so in the last case the time measured is
        // that of the unfinished frame alone.
        while ((s = readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch)) == S::message)
            begin = std::chrono::steady_clock::now();
        writer.join();
        EXPECT_EQ(s, S::closed);
        // The reader's clock counts whole milliseconds.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kStallMs - 1));
        EXPECT_EQ(watch.frameStartedAt.load(), 0) << "no frame in progress after the read";
    }
}

// The storage of a large frame stays for the next one (no new mapping per
// frame), is given back once the connection is quiet, and a wait for room
// in the budget ends when the connection ends.
TEST(PacketReader, StorageIsKeptBetweenFramesAndGivenBackWhenQuiet)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgFile", "{}");
    const std::string chunk = frameOf(header, std::string(64u << 10, 'p'));
    const std::string small = frameOf(header, "abc");
    // Far more room than the frames need, so that no read in this part waits for the budget.
    FrameBudget budget(256u << 20, 256u << 20, kLongWaitMs);
    const std::atomic<bool> never{false};
    FrameStorage storage(budget, kAddress, never);
    ReceiveWatch watch;
    watch.idleReleaseMs = 50;
    Pair pair;
    std::thread writer = pair.write(chunk + chunk + chunk);
    ClientFrame frame;
    const char* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch), S::message);
        EXPECT_EQ(frame.payloadLength, 64 << 10);
        if (i == 0)
            first = storage.data();
        // The same address means that the second and third frames were read without new storage.
        EXPECT_EQ(storage.data(), first) << "frame " << i << " read into the same storage";
    }
    writer.join();
    EXPECT_GT(budget.heldBytes(), 0u);
    // The release happens inside a read that waits for a frame to begin, so the read has to run on
    // another thread while this one watches the budget.
    std::thread quietReader([&] {
        EXPECT_EQ(readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch), S::message);
    });
    EXPECT_TRUE(waitUntil([&] { return budget.heldBytes() == 0; }, std::chrono::seconds(10)));
    // Sent only after the charge has fallen to zero: the reader must be able to take storage again
    // after giving it back.
    pair.write(small).join();
    quietReader.join();
    EXPECT_EQ(frame.payloadLength, 3);

    // Room that never comes: the read waits unread until the connection ends.
    FrameBudget full(4096, 4096, kLongWaitMs);
    // Another address holds all 4096 bytes and keeps them, so the frame's wait cannot end by
    // getting room.
    ASSERT_EQ(full.take(kAddress + 1, 4096, 0, never), FrameBudget::Took::taken);
    std::atomic<bool> ending{false};
    FrameStorage waiting(full, kAddress, ending);
    writer = pair.write(frameOf(header, std::string(1u << 20, 'p')));
    auto read = std::async(std::launch::async, [&] {
        return readClientFrame(pair.reader(), "p", waiting, frame, nullptr, {}, &watch);
    });
    EXPECT_TRUE(waitUntil([&] { return full.waiting() == 1; }, std::chrono::seconds(10)));
    // The flag must be set before the wake: a waiter that wakes and still finds it false would go
    // back to waiting, and with this budget's deadline that could last ten minutes.
    ending = true;
    full.wakeAll();
    EXPECT_EQ(read.get(), S::closed);
    EXPECT_EQ(waiting.chargedBytes(), 0u);
    // What is left is the other address's share; the wait that was ended took nothing.
    EXPECT_EQ(full.heldBytes(), 4096u);
    close(pair.fds[0]);  // the writer still blocked gets EPIPE
    // Keeps the Pair's destructor from closing the number again, which could by then belong to
    // another descriptor.
    pair.fds[0] = -1;
    writer.join();
}

// A frame in progress that receives less than the floor over its window ends
// (a byte now and then is no progress); time spent waiting for room in the
// budget is not the sender's and does not count against it.
TEST(PacketReader, ATricklingFrameEndsButAWaitForRoomIsNotCounted)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgFile", "{}");
    const std::string large = frameOf(header, std::string(1u << 20, 'p'));
    constexpr int64_t kWindowMs = 2000;
    {
        FrameStorage storage;
        ReceiveWatch watch;
        // Long enough that the stall deadline cannot be what ends this read; the progress floor
        // has to do it.
        watch.frameStallMs = 60000;
        // Over the window of 2 s this floor asks for 32 KiB, while the writer below sends one byte
        // every 200 ms, about ten in a window.
        watch.progressFloorBytesPerSecond = 16 * 1024;
        watch.progressWindowMs = kWindowMs;
        LogCapture log;
        Pair pair;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // The total's word goes out whole, so that a frame is in progress before the trickle
            // starts.
            ASSERT_EQ(send(pair.fds[1], large.data(), 4, MSG_NOSIGNAL), 4);
            for (size_t i = 4; i < large.size() && !stop; ++i) {
                if (send(pair.fds[1], large.data() + i, 1, MSG_NOSIGNAL) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        ClientFrame frame;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch), S::closed);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kWindowMs - 1));
        EXPECT_TRUE(log.contains("frame trickled")) << log.text();
        // The writer looks at the flag after each pause, so the join takes little more than 200 ms
        // instead of the time for 1 MiB of single bytes.
        stop = true;
        writer.join();
    }
    {
        // The frame waits past the window for room, then arrives at speed.
        FrameBudget budget(1u << 20, 1u << 20, kLongWaitMs);
        const std::atomic<bool> never{false};
        // The other address holds the whole budget until the test gives it back, which makes the
        // reader wait for as long as the test chooses.
        ASSERT_EQ(budget.take(kAddress + 1, 1u << 20, 0, never), FrameBudget::Took::taken);
        FrameStorage storage(budget, kAddress, never);
        ReceiveWatch watch;
        watch.progressFloorBytesPerSecond = 16 * 1024;
        watch.progressWindowMs = kWindowMs;
        Pair pair;
        std::thread writer = pair.write(large);
        ClientFrame frame;
        auto read = std::async(std::launch::async,
                               [&] { return readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch); });
        ASSERT_TRUE(waitUntil([&] { return budget.waiting() == 1; }, std::chrono::seconds(10)));
        EXPECT_NE(watch.roomWaitSince.load(), 0) << "the wait is seen by the deadlines of what the sender sends";
        // 2.5 s is longer than the 2 s window, so a reader that counted the wait as the sender's
        // slowness would end the frame here.
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs + 500));  // the wait itself, not a poll
        budget.giveBack(kAddress + 1, 1u << 20);
        // With its header the frame is a little larger than the whole budget of 1 MiB, and still
        // gets through once nobody else holds any of it.
        EXPECT_EQ(read.get(), S::message);
        EXPECT_EQ(frame.payloadLength, 1 << 20);
        EXPECT_NE(watch.roomWaitEndedAt.load(), 0);
        writer.join();
    }
}

// A frame that waits for room past the budget's deadline is cut: its bytes
// are read and dropped, its header is kept for the sender's answer, nothing
// stays charged, and the next frame is read as usual.
TEST(PacketReader, AFrameWaitingPastTheDeadlineIsCutAndTheConnectionGoesOn)
{
    const std::string header = clientHeader("com.vantrel.tq.msg.MsgFile", R"({"fileId":7})");
    // The deadline for room is 300 ms here, and the holder below does not give back, so the wait
    // is certain to time out.
    FrameBudget budget(1u << 20, 1u << 20, 300);
    const std::atomic<bool> never{false};
    ASSERT_EQ(budget.take(kAddress + 1, 1u << 20, 0, never), FrameBudget::Took::taken);
    FrameStorage storage(budget, kAddress, never);
    ReceiveWatch watch;
    LogCapture log;
    Pair pair;
    // Both frames go out in one stream: the second is read correctly only if the reader drops
    // exactly the rest of the first.
    std::thread writer = pair.write(frameOf(header, std::string(1u << 20, 'p')) + frameOf(header, "abc"));
    ClientFrame frame;
    ASSERT_EQ(readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch), S::cut);
    EXPECT_TRUE(frame.cut);
    EXPECT_EQ(frame.className, "com.vantrel.tq.msg.MsgFile");
    // The sender's answer needs the fields of the message, so they must survive although the
    // payload is gone.
    EXPECT_EQ(frame.message["fileId"].asInt(), 7);
    EXPECT_EQ(frame.payload, nullptr);
    EXPECT_EQ(storage.chargedBytes(), 0u);
    EXPECT_TRUE(log.contains("cut after")) << log.text();
    ASSERT_EQ(readClientFrame(pair.reader(), "p", storage, frame, nullptr, {}, &watch), S::message);
    EXPECT_EQ(frame.payloadLength, 3);
    // The same ClientFrame is used for both reads, so the flag of the cut frame must have been
    // cleared.
    EXPECT_FALSE(frame.cut);
    writer.join();
}

// Takes a message through both halves, packMessage and then the reader, and compares the content,
// where the tests above look mostly at statuses and lengths.
TEST(PacketReader, MessageAndPayloadContent)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Json::Value m;
    m["text"] = "中文";
    auto frame = MessageServer::packMessage("com.vantrel.tq.msg.MsgText", m, "abc", 3);
    // One thread can send and then read here because the small frame fits the socket's buffer.
    ASSERT_EQ(send(fds[1], frame->getBuffer(), frame->getLen(), 0), frame->getLen());
    FrameStorage storage;  // empty: grows
    ClientFrame out;
    int64_t when = 0;
    ASSERT_EQ(readClientFrame(fds[0], "p", storage, out, &when), FrameStatus::message);
    EXPECT_GT(when, 0);
    EXPECT_EQ(out.message["text"].asString(), "中文");
    // The test did not set dataLength; packMessage added it from the payload's length.
    EXPECT_EQ(out.message["dataLength"].asInt(), 3);
    EXPECT_EQ(std::string(out.payload, out.payloadLength), "abc");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
