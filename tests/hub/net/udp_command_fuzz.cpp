// libFuzzer target: one datagram of the discovery port. A command is found
// only when the text before the first zero byte is exactly its word.
#include "hub/net/udp_command.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool holdsWord(const uint8_t* data, size_t size, const char* word)
{
    const size_t n = std::strlen(word);
    return size >= n && std::memcmp(data, word, n) == 0 && (size == n || data[n] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const UdpCommand command = parseUdpCommand(reinterpret_cast<const char*>(data), size);
    const bool expected = (command == UdpCommand::hello && holdsWord(data, size, "hello")) ||
                          (command == UdpCommand::startRecord && holdsWord(data, size, "start-record")) ||
                          (command == UdpCommand::stopRecord && holdsWord(data, size, "stop-record")) ||
                          (command == UdpCommand::none && !holdsWord(data, size, "hello") &&
                           !holdsWord(data, size, "start-record") && !holdsWord(data, size, "stop-record"));
    if (!expected)
        std::abort();
    return 0;
}
