// libFuzzer target: the "msgJson" text of a registration message, parsed as
// the frame reader parses it and read by the registration reader. Whatever
// the text, the reader returns without throwing, and the FTP host it takes is
// the text between an "@" and a ":" of the address.
#include "capture/common/framed_packet.h"
#include "hub/net/client_info.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value message;
    if (!parseJsonText(reinterpret_cast<const char*>(data), size, message) || !message.isObject())
        return 0;
    ClientInfo info;
    if (!readClientInfo(message, info))
        return 0;
    if (info.hasFtpUrl) {
        const std::string host = ftpHost(info.ftpUrl);
        if (!host.empty() && info.ftpUrl.find("@" + host + ":") == std::string::npos)
            std::abort();
    }
    return 0;
}
