#pragma once
// What the message server needs from the settings, filled in by start-up
// from the profile (never read by the server itself).
#include "hub/net/share_limits.h"
#include "hub/net/udp_reply_limiter.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct MessageServerConfig {
    // SET "srvName" as UTF-8: "name" of "MsgServerInfo".
    std::string serverName;
    // Password of the FTP account "ftpd" announced in "ftpUrl"; a secret,
    // never logged. Must equal the FTP companion's password.
    std::string ftpPassword = "zebqunol";
    // True when the program started in classroom mode: "MsgServerInfo" then
    // carries "version5x" and "maxClients" = classroomClientLimit.
    bool classroomMode = false;
    int classroomClientLimit = 60;
    // Connections at once, registered or not: far above any room (each one
    // costs two threads and a descriptor, so the threads follow this bound).
    // In classroom mode never fewer than classroomClientLimit +
    // maxUnregistered. Shared by ShareTable's rule: past an address's share
    // its own handshake gives way, else the newcomer is refused; at the
    // total the newcomer from an address holding less than the most
    // represented one is admitted and that address's least useful connection
    // is closed (a handshake, then the slowest registered one); otherwise it
    // is accepted and closed at once, with a log line.
    int maxConnections = int(kConnectionsTotal);
    int maxConnectionsPerAddress = int(kConnectionsPerAddress);
    // Connections that have not sent "MsgClientInfo" yet: at most this many
    // at once (a room joining at once stays below it), by the same rule
    // among the handshakes, none closed before kHandshakeGraceMs. Each must
    // register within registrationTimeoutMs and may send frames of at most
    // unregisteredFrameLimitBytes (an announcement is a few hundred bytes).
    int maxUnregistered = int(kHandshakesTotal);
    int registrationTimeoutMs = 10000;
    uint32_t unregisteredFrameLimitBytes = 8 * 1024;
    // A frame whose bytes stop arriving for this long, or trickle below the
    // progress floor (share_limits.h), closes its connection (a frame half
    // read cannot resume); what it held goes back. Between frames a
    // registered connection may stay quiet for ever.
    int frameStallTimeoutMs = 10000;
    // Replies to UDP datagrams, per source address and in total (see
    // UdpReplyLimiter).
    UdpReplyLimits udpReplies;
    // Receive storage beyond each connection's standing 64 KiB, charged by
    // the bytes that arrived (FrameStorage), all connections together: at
    // most this many bytes, and an eighth of it from one address (see
    // FrameBudget). A frame whose growth does not fit waits, its connection
    // unread, for at most roomWaitLimitMs; then it is cut and its sender
    // told.
    size_t frameBudgetBytes = kFrameMemoryTotalBytes;
    size_t frameBudgetPerAddressBytes = kFrameMemoryPerAddressBytes;
    int64_t roomWaitLimitMs = kRoomWaitLimitMs;
    // Bytes of frames a connection may have waiting in its send queue; a
    // client that stops reading is closed when it would exceed this.
    size_t sendQueueLimitBytes = 32u * 1024u * 1024u;
    // Bytes of live-push packets ("MsgLiveData") a connection may have
    // waiting; past it the waiting packets and every later one up to the
    // next key frame are dropped for that connection alone.
    size_t livePacketLimitBytes = 1024u * 1024u;
};
