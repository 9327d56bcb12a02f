/*
 * Turns JSON objects into datagram text and back, checks MD5 texts and builds the list of slide
 * picture addresses. Nothing is kept between calls; bad input to the decoder gives an empty
 * result, so callers need no exception handling for it.
 */
#include "ui/ppt/ppt_protocol.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ppt {

std::string encode(const Json::Value& object) {
    return Json::FastWriter().write(object);  // members in key order, newline at the end
}

std::optional<Json::Value> decode(std::string_view datagram) {
    if (datagram.empty()) return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(datagram.data(), datagram.data() + datagram.size(), &value, &errors)) return std::nullopt;
    } catch (const Json::Exception&) {
        return std::nullopt;  // nested deeper than the reader's stack limit
    }
    // The object test comes first: looking up a key in an array or a number throws, and this line
    // is outside the try block.
    if (!value.isObject() || !value["cmd"].isString()) return std::nullopt;
    return value;
}

bool isMd5Text(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::vector<std::string> slideImageUrls(const std::string& address, const std::string& md5, int count) {
    std::vector<std::string> urls;
    // A zero or negative count gives an empty list.
    for (int i = 0; i < std::min(count, kMaxSlideImages); ++i) {
        char index[16];
        // Three digits are the minimum, not a limit: 7 gives "007" and 1000 gives "1000".
        std::snprintf(index, sizeof index, "%03d", i);
        urls.push_back("http://" + address + ":" + std::to_string(kDocumentsHttpPort) + "/.temp/" + md5 + "_" +
                       index + ".png");
    }
    return urls;
}

}  // namespace ppt
