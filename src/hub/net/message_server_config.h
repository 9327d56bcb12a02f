#pragma once
// What the message server needs from the settings, filled in by start-up
// from the profile (never read by the server itself).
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
    // costs two threads and a descriptor). In classroom mode never fewer than
    // classroomClientLimit + maxUnregistered. Further ones are accepted and
    // closed at once, with a log line.
    int maxConnections = 256;
    // Connections at once from one peer address, so that one host cannot
    // lock the others out; enough for a room behind one NAT address.
    int maxConnectionsPerAddress = 96;
    // Connections that have not sent "MsgClientInfo" yet: at most this many
    // at once (a room joining at once stays below it); a newer one closes
    // the oldest of the address that holds the most of them, so a host
    // flooding handshakes closes its own. Each must register within
    // registrationTimeoutMs and may send frames of at most
    // unregisteredFrameLimitBytes (an announcement is a few hundred bytes).
    int maxUnregistered = 64;
    int registrationTimeoutMs = 10000;
    uint32_t unregisteredFrameLimitBytes = 8 * 1024;
    // Replies to UDP datagrams, per source address and in total (see
    // UdpReplyLimiter).
    UdpReplyLimits udpReplies;
    // Frames still arriving, all connections together: at most this many
    // bytes, and frameBudgetPerAddressBytes from one address (see
    // FrameBudget). A frame that does not fit waits, its connection unread.
    size_t frameBudgetBytes = 256u * 1024u * 1024u;
    size_t frameBudgetPerAddressBytes = 128u * 1024u * 1024u;
    // Bytes of frames a connection may have waiting in its send queue; a
    // client that stops reading is closed when it would exceed this.
    size_t sendQueueLimitBytes = 32u * 1024u * 1024u;
    // Bytes of live-push packets ("MsgLiveData") a connection may have
    // waiting; past it the waiting packets and every later one up to the
    // next key frame are dropped for that connection alone.
    size_t livePacketLimitBytes = 1024u * 1024u;
};
