#include "capture/common/framed_packet.h"

#include <json/reader.h>
#include <json/writer.h>

#include <climits>
#include <exception>

uint32_t readFrameWord(const void* bytes)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void writeFrameWord(void* bytes, uint32_t value)
{
    auto* b = static_cast<unsigned char*>(bytes);
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
    b[2] = static_cast<unsigned char>(value >> 16);
    b[3] = static_cast<unsigned char>(value >> 24);
}

std::shared_ptr<MyBuffer> buildFrame(const std::string& header, const void* payload, int payloadLength)
{
    if (payloadLength < 0 || (payloadLength > 0 && payload == nullptr))
        return nullptr;
    // total counts the header-length word; the buffer adds the total word.
    const long long total = static_cast<long long>(header.size()) + payloadLength + kFrameWordBytes;
    if (total + kFrameWordBytes > INT_MAX)
        return nullptr;
    auto frame = std::make_shared<MyBuffer>(static_cast<unsigned>(total + kFrameWordBytes), nullptr);
    unsigned char words[2 * kFrameWordBytes];
    writeFrameWord(words, static_cast<uint32_t>(total));
    writeFrameWord(words + kFrameWordBytes, static_cast<uint32_t>(header.size()));
    frame->appendBuffer(words, sizeof words);
    frame->appendBuffer(header.data(), static_cast<int>(header.size()));
    frame->appendBuffer(payload, payloadLength);
    return frame;
}

std::shared_ptr<MyBuffer> keepAliveFrame()
{
    static const std::shared_ptr<MyBuffer> word = [] {
        const unsigned char zero[kFrameWordBytes] = {0, 0, 0, 0};
        return std::make_shared<MyBuffer>(zero, kFrameWordBytes);
    }();
    return word;
}

std::string compactJson(const Json::Value& value)
{
    // jsoncpp's FastWriter escapes every non-ASCII character; the peers
    // expect raw UTF-8, so the stream writer is configured to match the
    // fast writer's layout instead.
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        b["commentStyle"] = "None";
        b["enableYAMLCompatibility"] = false;
        b["dropNullPlaceholders"] = false;
        return b;
    }();
    try {
        std::string text = Json::writeString(builder, value);
        text.push_back('\n');
        return text;
    } catch (const std::exception&) {
        return "null\n";  // only on allocation failure
    }
}

bool parseJsonText(const char* text, size_t length, Json::Value& out)
{
    out = Json::Value();
    if (text == nullptr || length == 0)
        return false;
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        b["allowComments"] = true;
        b["failIfExtra"] = false;
        b["collectComments"] = false;
        b["stackLimit"] = 256;
        return b;
    }();
    try {
        // One reader a thread, made at its first parse: a reader starts each
        // parse afresh, and making one costs more than a small frame's parse.
        thread_local const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text, text + length, &out, nullptr)) {
            out = Json::Value();
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // jsoncpp throws when the nesting exceeds stackLimit.
        out = Json::Value();
        return false;
    }
}
