/*
 * Runs a message server and its senders against each other over Unix sockets inside one process. A
 * server started under a number is reached by sending to that number, and both sides find the
 * socket under XDG_RUNTIME_DIR, which the fixture points at a fresh folder for each test. Handlers
 * may run beside the test body, so what they record is guarded by a mutex or is atomic, and the
 * tests wait for it before checking. Peers that break the rules bypass the sender and write to the
 * socket themselves.
 */
#include "platform/local_message_channel.h"
#include "platform/spawn.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The folder must be set up before a server starts or a path is asked for, since the channel's
// place follows from the environment.
class LocalChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qv-channel.XXXXXX";
        folder_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(LocalChannel, AcceptsListedMessagesAndRefusesOthers)
{
    // Declared before the server, so they are destroyed after it and the handler never refers to
    // dead objects.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<LocalMessage> got;
    LocalMessageServer server({1145, WM_COPYDATA}, [&](const LocalMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back(m);
        arrived.notify_all();
    });
    ASSERT_TRUE(server.start(777));

    LocalMessage quit;
    quit.message = 1145;
    quit.wParam = 3;
    EXPECT_TRUE(sendLocalMessage(777, quit));
    LocalMessage other;
    other.message = 1156;  // not on the list
    EXPECT_FALSE(sendLocalMessage(777, other));
    LocalMessage copy;
    copy.message = WM_COPYDATA;
    copy.dwData = 100;
    copy.data.assign(4000, 'a');
    EXPECT_TRUE(sendLocalMessage(777, copy));
    LocalMessage huge = copy;
    huge.data.assign(kMaxCopyDataBytes + 1, 'b');
    EXPECT_FALSE(sendLocalMessage(777, huge));
    EXPECT_FALSE(sendLocalMessage(778, quit));  // nobody there

    std::unique_lock<std::mutex> lock(mutex);
    // Sending may return before the handler has run. The predicate also covers messages that
    // arrived before this wait began.
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 2; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, 1145);
    EXPECT_EQ(got[0].wParam, 3);
    EXPECT_EQ(got[1].dwData, 100u);
    EXPECT_EQ(got[1].data.size(), 4000u);
    // Three sends fail but one refusal is counted: 778 is not this server's number, and just one
    // of the unlisted and oversized messages may show up here.
    EXPECT_EQ(server.refusedCount(), 1);
}

TEST_F(LocalChannel, RefusesPeersOfAnotherUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    LocalMessageServer server({1145}, [](const LocalMessage&) { ADD_FAILURE() << "accepted a stranger"; });
    ASSERT_TRUE(server.start(779));
    const std::string path = localChannelPath(779);
    // Let the stranger reach the socket, so that only the uid check can stop it.
    std::filesystem::permissions(folder_, std::filesystem::perms::all);
    std::filesystem::permissions(path, std::filesystem::perms::all);
    // A tiny client run as nobody: connect and send one well-formed record.
    SpawnRequest r;
    r.program = "/usr/bin/setpriv";
    r.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                   "import socket,struct,sys;s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);"
                   "s.sendall(b'QVWM'+struct.pack('<iqqII',1145,0,0,0,0));s.recv(1)",
                   path};
    // The record is complete, 4 bytes of tag and 28 of fields, and 1145 is on the list, so its
    // content gives no ground for refusal. The final recv keeps the client connected until the
    // server answers or closes.
    auto p = spawnProcess(r);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->waitFor(30000));
    EXPECT_TRUE(waitUntil([&] { return server.refusedCount() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.refusedCount(), 1);
}

// A same-user peer connected to the channel that sends its bytes itself.
int rawPeer(uint32_t id)
{
    // The caller owns the returned descriptor; -1 means no connection was made.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = localChannelPath(id);
    // The copy leaves out the terminating zero, which the zeroed struct supplies; the path has to
    // be shorter than sun_path.
    std::memcpy(a.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(LocalChannel, SlowAndCrowdingPeersDoNotHoldUpAPost)
{
    std::atomic<int> delivered{0};
    LocalMessageServer server({1145}, [&](const LocalMessage&) { ++delivered; });
    ASSERT_TRUE(server.start(780));
    LocalMessage quit;
    quit.message = 1145;

    // One peer trickles its header a byte at a time, just inside the
    // sender's own per-read wait.
    const int trickler = rawPeer(780);
    ASSERT_GE(trickler, 0);
    std::atomic<bool> closedOnIt{false};
    std::atomic<int> bytesSent{0};
    std::thread trickle([&] {
        const char header[] = "QVWM";
        for (int i = 0; i < 4; ++i) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would
            // end the test process.
            if (send(trickler, header + i, 1, MSG_NOSIGNAL) != 1) {
                closedOnIt = true;
                return;
            }
            ++bytesSent;
            // The peer's pace, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        pollfd p{trickler, POLLIN, 0};
        char byte;
        // Only a recv of 0, the orderly end of the stream, counts as closed here; a timeout or an
        // error does not.
        closedOnIt = poll(&p, 1, 30000) == 1 && recv(trickler, &byte, 1, 0) == 0;
    });
    // The second condition ends the wait early if the server has already closed the peer.
    ASSERT_TRUE(waitUntil([&] { return bytesSent >= 1 || closedOnIt; }, std::chrono::seconds(30)));
    EXPECT_TRUE(sendLocalMessage(780, quit)) << "while a peer trickles";
    ASSERT_TRUE(waitUntil([&] { return bytesSent >= 2 || closedOnIt; }, std::chrono::seconds(30)));
    EXPECT_TRUE(sendLocalMessage(780, quit)) << "after the trickler's next byte";

    // More silent peers than the channel reads at once.
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i)
        silent.push_back(rawPeer(780));
    EXPECT_TRUE(sendLocalMessage(780, quit)) << "behind 40 silent peers";
    // Joined before the trickler's descriptor is closed, as the thread still uses it, and before
    // closedOnIt is checked.
    trickle.join();
    for (int fd : silent)
        close(fd);
    close(trickler);
    EXPECT_TRUE(closedOnIt) << "the trickling peer is closed at its deadline";
    // One delivery for each of the three posts; the trickler's four bytes never make a message.
    EXPECT_EQ(delivered.load(), 3);
    EXPECT_GE(server.refusedCount(), 1);
}

}  // namespace
