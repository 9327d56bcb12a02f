#pragma once
// The datagrams between the presentation controller and its companion: one
// compact JSON object each (keys sorted, newline at the end), UTF-8, with the
// key "cmd". Pure functions; any thread.
#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ppt {

inline constexpr uint16_t kCompanionPort = 16161;
inline constexpr uint16_t kControllerPort = 16162;
inline constexpr int kDocumentsHttpPort = 27272;
inline constexpr size_t kMaxDatagram = 64511;

// MsgPPT actions sent to clients.
enum Action { kSlideImages = 2, kEnded = 3, kSlideChanged = 4, kSlidePosition = 5, kFileOpened = 6 };

std::string encode(const Json::Value& object);

// The object of a datagram, or nothing when it is empty, not JSON (nested
// too deep included), not an object or has no string "cmd". Never throws.
std::optional<Json::Value> decode(std::string_view datagram);

// 32 hexadecimal digits.
bool isMd5Text(const std::string& text);

// Slide pictures named at most: the count comes from a datagram, and each
// name is a string kept for the broadcast (a presentation has far fewer).
inline constexpr int kMaxSlideImages = 10000;

// "http://<address>:27272/.temp/<md5>_%03d.png" for i in [0, count), count
// cut to kMaxSlideImages.
std::vector<std::string> slideImageUrls(const std::string& address, const std::string& md5, int count);

}  // namespace ppt
