// libFuzzer target: a record of the local message channel (header, then the
// data bytes). An accepted header names an accepted number, carries data only
// for WM_COPYDATA and never more than kMaxCopyDataBytes.
#include "platform/local_message_channel.h"
#include "platform/window_message.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The numbers the main window takes.
    static const std::set<int> accepted = {UM_QUIT, UM_SHOW_WELCOME, UM_CLOSE_SCREEN_ENCODERS, UM_RESET_EDIT_TEXT,
                                           UM_RECORDING_STATE, WM_COPYDATA};
    if (size < kLocalRecordHeaderBytes)
        return 0;
    uint8_t header[kLocalRecordHeaderBytes];
    std::memcpy(header, data, sizeof header);
    LocalMessage message;
    uint32_t dataLength = 0;
    if (!decodeLocalRecordHeader(header, accepted, message, dataLength))
        return 0;
    if (!accepted.count(message.message) || dataLength > kMaxCopyDataBytes ||
        (message.message != WM_COPYDATA && (dataLength != 0 || message.dwData != 0)) || !message.data.empty())
        std::abort();
    // The data that follows, as the channel reads it.
    if (size - kLocalRecordHeaderBytes >= dataLength)
        message.data.assign(data + kLocalRecordHeaderBytes, data + kLocalRecordHeaderBytes + dataLength);
    return 0;
}
