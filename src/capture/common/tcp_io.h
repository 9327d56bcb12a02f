#pragma once
// Exact-length reads and writes on a stream socket, shared by every framed
// connection. Both wait without a time limit; a thread blocked in them is
// woken by shutdown() of the socket from another thread. Callable from any
// thread, one reader and one writer per socket at a time. Errors leave errno
// set for the caller's log line.

// Reads exactly `length` bytes into `buffer`. Returns `length` when
// complete, 0 when the peer closed first, a negative value on an error.
int TcpRecv(int fd, int length, void* buffer);

// Writes exactly `length` bytes of `data` on a non-blocking socket, waiting
// for room when the socket would block. Never raises SIGPIPE. Returns
// `length` when complete, -1 on an error (a closed peer included).
int TcpSend(int fd, int length, const void* data);
