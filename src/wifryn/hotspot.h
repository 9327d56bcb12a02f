#pragma once
// The hosted network on NetworkManager: one unsaved connection named
// kConnectionId in access-point mode on the first managed Wi-Fi device that
// can be an access point. Every function runs on the calling thread within
// one connected NmSession and sets the reason on failure (never the key).
#include "wifryn/nm_session.h"

#include <optional>
#include <string>

namespace wifryn {

inline constexpr const char* kConnectionId = "Wifryn hotspot";
inline constexpr int kActivationTimeoutMs = 15000;
inline constexpr size_t kMaxSsidBytes = 32;
inline constexpr size_t kMinKeyChars = 8;
inline constexpr size_t kMaxKeyChars = 63;

// "KOVA_" + 8 hash digits of the first Wi-Fi device's name-based id; empty
// without a Wi-Fi device.
std::string defaultSsid(NmSession& session);

// The fallback pass phrase for `ssid`: its first 4 hash digits and 4 random
// digits (getrandom). Empty when no random bytes could be read.
std::string fallbackKey(const std::string& ssid);

// Switches the Wi-Fi radio on, replaces our previous connections with a new
// one for `ssid`/`key` (already checked by the caller), activates it and
// waits for it. A failure after adding deletes the new connection again.
bool startHotspot(NmSession& session, const std::string& ssid, const std::string& key);

// Deactivates and deletes every connection of ours.
void stopHotspot(NmSession& session);

// {"enable":false}\n, or {"enable":true,"guid":..,"ssid":..}\n while ours is
// active; nothing when its device is unavailable or unmanaged.
std::optional<std::string> hotspotStateJson(NmSession& session);

// The SSID and device description of the first activated Wi-Fi device that
// does not carry our hotspot.
bool currentWifi(NmSession& session, std::string& ssid, std::string& description);

// The interface that carries our activated hotspot.
bool hotspotInterface(NmSession& session, std::string& iface);

}  // namespace wifryn
