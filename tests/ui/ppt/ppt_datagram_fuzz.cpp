// libFuzzer target: a datagram between the presentation controller and its
// companion. Whatever the bytes, decoding returns nothing or an object with
// a string "cmd" that survives writing and reading again (unchanged when
// it is ASCII); the slide pictures a reply's "ret" names stay within their
// bound.
#include "ui/ppt/ppt_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define check(holds) ((holds) ? void(0) : (std::fprintf(stderr, "broken: %s\n", #holds), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > ppt::kMaxDatagram)
        return 0;
    const auto decoded = ppt::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded)
        return 0;
    check(decoded->isObject() && (*decoded)["cmd"].isString());
    // Text that is not UTF-8 is written as replacement characters: only
    // ASCII datagrams come back byte for byte.
    const std::string text = ppt::encode(*decoded);
    const auto again = ppt::decode(text);
    check(again);
    if (std::all_of(data, data + size, [](uint8_t b) { return b < 0x80; }))
        check(*again == *decoded);
    const Json::Value& ret = (*decoded)["ret"];
    if (ret.isInt()) {
        const std::string md5 = (*decoded)["md5"].isString() ? (*decoded)["md5"].asString() : std::string();
        const auto urls = ppt::slideImageUrls("198.18.0.1", md5, ret.asInt());
        check(urls.size() <= size_t(ppt::kMaxSlideImages));
        check(urls.size() == size_t(std::max(0, std::min(ret.asInt(), ppt::kMaxSlideImages))));
    }
    return 0;
}
