/*
 * Maps a datagram's text to a command by exact, case-sensitive comparison.
 */
#include "hub/net/udp_command.h"

#include <cstring>
#include <string_view>

UdpCommand parseUdpCommand(const char* datagram, size_t length)
{
    // strnlen stays within length, as a datagram may hold no zero byte.
    const std::string_view word(datagram, strnlen(datagram, length));
    if (word == "hello")
        return UdpCommand::hello;
    if (word == "start-record")
        return UdpCommand::startRecord;
    if (word == "stop-record")
        return UdpCommand::stopRecord;
    return UdpCommand::none;
}
