#pragma once
// Every share a peer can hold of the hub, in one place: the totals (far above
// any room), what one peer address may hold, what one client may hold, and
// the progress floor. The rule that applies them is ShareTable's.
#include <cstddef>
#include <cstdint>

// Progress is a rate over a window: bytes per second over the last
// kProgressWindowMs. A frame, a file or a viewer moving less than
// kProgressFloorBytesPerSecond over its window is trickling: a frame ends, a
// file or a viewer is the first to go when its total is reached. Nothing is
// judged before it had kProgressWindowMs (its grace).
constexpr uint64_t kProgressFloorBytesPerSecond = 16 * 1024;
constexpr int64_t kProgressWindowMs = 5000;

// Message connections (37373), registered or not.
constexpr size_t kConnectionsTotal = 256;
constexpr size_t kConnectionsPerAddress = 32;
// Handshakes (connections that did not register yet): a cap of their own,
// and none is closed for a newer one before it had kHandshakeGraceMs, the
// time a phone needs to register.
constexpr size_t kHandshakesTotal = 64;
constexpr int64_t kHandshakeGraceMs = 3000;

// Files received at once ("MsgFile").
constexpr size_t kFilesPerClient = 8;
constexpr size_t kFilesPerAddress = 16;
constexpr size_t kFilesTotal = 128;

// URL downloads ("MsgOpenURL"): running, and waiting their turn.
constexpr size_t kDownloadsRunningTotal = 4;
constexpr size_t kDownloadsRunningPerClient = 2;
constexpr size_t kDownloadsRunningPerAddress = 2;
constexpr size_t kDownloadsWaitingTotal = 16;
constexpr size_t kDownloadsWaitingPerClient = 8;
constexpr size_t kDownloadsWaitingPerAddress = 8;

// Live viewers (37374).
constexpr size_t kViewersTotal = 128;
constexpr size_t kViewersPerAddress = 16;

// Frame memory: receive storage beyond each connection's standing part,
// charged by the bytes that arrived. A frame that waits for room waits at
// most kRoomWaitLimitMs; then it is cut and its sender told.
constexpr size_t kFrameMemoryTotalBytes = 256u * 1024u * 1024u;
constexpr size_t kFrameMemoryPerAddressBytes = 32u * 1024u * 1024u;
constexpr int64_t kRoomWaitLimitMs = 30000;
