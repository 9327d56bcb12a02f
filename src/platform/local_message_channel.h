#pragma once
// Messages that other programs of the same user post to the running main
// window. The window publishes a non-zero id (SET "MAINWND"); the id names a
// socket in the runtime folder. Only peers with our uid are accepted, only
// the message numbers given to the channel, values only (plus the bytes of a
// WM_COPYDATA record), never pointers.
#include "capture/common/handle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

constexpr int WM_COPYDATA = 0x004A;
constexpr uint32_t kMaxCopyDataBytes = 65536;

struct LocalMessage {
    int message = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    uint32_t dwData = 0;          // WM_COPYDATA only
    std::vector<uint8_t> data;    // WM_COPYDATA only
};

// One record on the channel's socket, little-endian host order (same
// machine, same user):
//   char magic[4] = "QVWM"; int32 message; int64 wParam; int64 lParam;
//   uint32 dwData; uint32 dataLength; then dataLength bytes.
constexpr size_t kLocalRecordHeaderBytes = 4 + 4 + 8 + 8 + 4 + 4;

// Decodes and checks a record's fixed header: the magic, a message number in
// `accepted`, a data length within kMaxCopyDataBytes that only WM_COPYDATA
// may carry. On success `out` holds the values (dwData zero but for
// WM_COPYDATA, no data yet) and `dataLength` the count of data bytes that
// follow. `header` holds kLocalRecordHeaderBytes bytes. Pure; false refuses
// the record.
bool decodeLocalRecordHeader(const uint8_t* header, const std::set<int>& accepted, LocalMessage& out,
                             uint32_t& dataLength);

// The socket path that `id` names.
std::string localChannelPath(uint32_t id);
// Channels may also be named, like a window found by its title: letters,
// digits, "{", "}", "-" and "_", at most 64 characters. "" for other names.
bool validChannelName(const std::string& name);
std::string localChannelPath(const std::string& name);

// One thread serves every peer at once: a peer that is slow to send its
// record cannot hold up the others, and each must complete its record within
// a deadline of its own.
class LocalMessageServer {
public:
    // Called on the channel's own thread for each accepted message.
    using Receiver = std::function<void(const LocalMessage&)>;

    LocalMessageServer(std::set<int> acceptedMessages, Receiver receiver);
    ~LocalMessageServer();  // stops and joins

    // Binds the socket that `id` names (a stale socket file of a dead
    // instance is replaced) and starts the thread. False on failure.
    bool start(uint32_t id);
    // The same on the channel called `name` (validChannelName).
    bool start(const std::string& name);
    void stop();
    // Messages refused since start (wrong uid, number or format): for tests and the log.
    int refusedCount() const { return refused_.load(); }

private:
    // A connection whose record is being read (channel thread only).
    struct Peer {
        int fd = -1;
        int64_t deadlineMs = 0;        // monotonic; closed unheard after it
        std::vector<uint8_t> record;   // bytes read so far
        size_t expected = 0;           // the header, then header + data
    };
    enum class PeerState { reading, finished };

    bool startAt(const std::string& path);
    void run();
    void acceptPeer(std::vector<Peer>& peers);
    // Reads what the peer has sent without waiting; finished when its record
    // was delivered or refused, or the peer went away.
    PeerState readPeer(Peer& peer);
    // False when the header is not one this channel takes.
    bool checkHeader(Peer& peer);
    void deliver(const Peer& peer);

    std::set<int> accepted_;
    Receiver receiver_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    Handle thread_;
    std::atomic<int> refused_{0};
};

// Sends one message to the window that `id` names. False when nobody listens
// or the listener did not acknowledge within 2 s.
bool sendLocalMessage(uint32_t id, const LocalMessage& message);
// The same, telling a window that is gone from one that did not answer.
enum class LocalDelivery { taken, nobodyListens, noAnswer };
LocalDelivery deliverLocalMessage(uint32_t id, const LocalMessage& message);
// The same to the channel called `name`.
bool sendLocalMessage(const std::string& name, const LocalMessage& message);
// The same to the socket at `path`.
bool sendLocalMessageTo(const std::string& path, const LocalMessage& message);
