#pragma once
// The text commands of the discovery port (UDP 37372). Pure; called on the
// server's UDP thread.
#include <cstddef>

enum class UdpCommand {
    none,         // anything else: ignored without an answer
    hello,        // "hello": discovery, answered with the server information
    startRecord,  // "start-record"
    stopRecord,   // "stop-record"
};

// The command of one received datagram of `length` bytes. Its text ends at
// the first zero byte or at the datagram's end; the words match exactly.
UdpCommand parseUdpCommand(const char* datagram, size_t length);
