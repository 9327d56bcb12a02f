/*
 * Runs a Wi-Fi access point through NetworkManager's client library and reports on its state.
 * Nothing about the hotspot is stored here: its connections are found again by their id,
 * kConnectionId, whenever one is queried, stopped or replaced. Changes go through
 * NmSession::call(), which starts an asynchronous request and hands back the result for the
 * matching finish function. As the client's cache can change while that runs, objects needed
 * across a call are held by a reference. Functions that fail return false, null or an empty value
 * and leave the reason in setLastError(), so a connected session must be passed in.
 */
#include "wifryn/hotspot.h"

#include "wifryn/last_error.h"
#include "wifryn/ssid_hash.h"

#include <json/json.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace wifryn {

namespace {

// Namespace of the name-based ids that the default SSID is derived from.
constexpr uuid_t kDeviceIdNamespace = {0x5b, 0x3e, 0x91, 0x0c, 0x7a, 0x24, 0x4f, 0x1d,
                                       0x9e, 0x62, 0xc8, 0x17, 0x40, 0xad, 0x3b, 0xf5};

// A GObject reference released at scope end.
template <typename T>
struct Ref {
    T* p = nullptr;
    // Takes over a reference the caller already owns and adds none; a borrowed pointer needs
    // g_object_ref() first.
    explicit Ref(T* object = nullptr) : p(object) {}
    ~Ref() { if (p) g_object_unref(p); }
    // A copy would release the same reference twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

// The id is the sole mark of ownership: a profile that carries the same id counts as ours and gets
// deleted with the rest. A missing id never matches.
bool isOurs(NMConnection* connection) {
    const char* id = nm_connection_get_id(connection);
    return id && std::string_view(id) == kConnectionId;
}

bool isOurs(NMActiveConnection* active) {
    const char* id = nm_active_connection_get_id(active);
    return id && std::string_view(id) == kConnectionId;
}

// The pointers are borrowed from the client. Take a reference before running the context if a
// device is still needed afterwards.
std::vector<NMDeviceWifi*> wifiDevices(NMClient* client) {
    std::vector<NMDeviceWifi*> out;
    const GPtrArray* devices = nm_client_get_devices(client);
    for (guint i = 0; devices && i < devices->len; ++i) {
        auto* device = static_cast<NMDevice*>(g_ptr_array_index(devices, i));
        if (NM_IS_DEVICE_WIFI(device)) out.push_back(NM_DEVICE_WIFI(device));
    }
    return out;
}

// Our active connections, referenced (the client's cache may change while
// the context runs).
std::vector<NMActiveConnection*> ourActiveConnections(NMClient* client) {
    std::vector<NMActiveConnection*> out;
    const GPtrArray* actives = nm_client_get_active_connections(client);
    for (guint i = 0; actives && i < actives->len; ++i) {
        auto* active = static_cast<NMActiveConnection*>(g_ptr_array_index(actives, i));
        // The caller owns this reference and must release it.
        if (isOurs(active)) out.push_back(NM_ACTIVE_CONNECTION(g_object_ref(active)));
    }
    return out;
}

std::vector<NMRemoteConnection*> ourConnections(NMClient* client) {
    std::vector<NMRemoteConnection*> out;
    const GPtrArray* connections = nm_client_get_connections(client);
    for (guint i = 0; connections && i < connections->len; ++i) {
        auto* connection = static_cast<NMRemoteConnection*>(g_ptr_array_index(connections, i));
        // Referenced for the caller to release: deleting a connection runs the context, which can
        // drop it from the client's list while the caller is still walking its own copy.
        if (isOurs(NM_CONNECTION(connection))) out.push_back(NM_REMOTE_CONNECTION(g_object_ref(connection)));
    }
    return out;
}

bool deleteConnection(NmSession& session, NMRemoteConnection* connection) {
    auto pending = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        nm_remote_connection_delete_async(connection, c, cb, d);
    });
    // Without a value there is no result to pass to the finish function.
    if (!pending) return false;
    GError* error = nullptr;
    if (!nm_remote_connection_delete_finish(connection, pending->result, &error)) {
        setLastError("delete failed: " + takeErrorMessage(error));
        return false;
    }
    return true;
}

bool deactivate(NmSession& session, NMActiveConnection* active) {
    NMClient* client = session.client();
    auto pending = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        nm_client_deactivate_connection_async(client, active, c, cb, d);
    });
    if (!pending) return false;
    GError* error = nullptr;
    if (!nm_client_deactivate_connection_finish(client, pending->result, &error)) {
        setLastError("deactivation failed: " + takeErrorMessage(error));
        return false;
    }
    return true;
}

void deleteOurConnections(NmSession& session) {
    for (NMRemoteConnection* connection : ourConnections(session.client())) {
        // The result is ignored on purpose of the loop: one failed delete leaves its text as the
        // last error, and the remaining connections are still tried.
        deleteConnection(session, connection);
        g_object_unref(connection);
    }
}

bool enableRadio(NmSession& session) {
    NMClient* client = session.client();
    // With the radio already on, no request is sent.
    if (nm_client_wireless_get_enabled(client)) return true;
    auto pending = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        nm_client_dbus_set_property(client, NM_DBUS_PATH, NM_DBUS_INTERFACE, "WirelessEnabled",
                                    g_variant_new_boolean(TRUE), NmSession::kCallTimeoutMs, c, cb, d);
    });
    if (!pending) return false;
    GError* error = nullptr;
    if (!nm_client_dbus_set_property_finish(client, pending->result, &error)) {
        setLastError("cannot switch the Wi-Fi radio on: " + takeErrorMessage(error));
        return false;
    }
    return true;
}

// The first managed Wi-Fi device with the access-point capability.
NMDeviceWifi* accessPointDevice(NMClient* client) {
    const auto devices = wifiDevices(client);
    // Tells the two failures apart: a managed device without the capability gives "device cannot
    // be an access point", while unmanaged devices alone give "no Wi-Fi device", whatever they are
    // capable of. The returned device is borrowed.
    bool anyManaged = false;
    for (NMDeviceWifi* wifi : devices) {
        if (!nm_device_get_managed(NM_DEVICE(wifi))) continue;
        anyManaged = true;
        if (nm_device_wifi_get_capabilities(wifi) & NM_WIFI_DEVICE_CAP_AP) return wifi;
    }
    setLastError(anyManaged ? "device cannot be an access point" : "no Wi-Fi device");
    return nullptr;
}

// Builds the whole profile in memory; the caller owns the returned connection. Each setting passes
// to the connection when it is added, so the settings need no release here, and later changes
// through the local pointers would still reach the profile.
NMConnection* buildConnection(const std::string& iface, const std::string& ssid, const std::string& key) {
    NMConnection* connection = nm_simple_connection_new();

    char* uuid = nm_utils_uuid_generate();
    NMSetting* base = nm_setting_connection_new();
    // g_object_set() copies the strings, so uuid can be freed right after. Autoconnect is off, so
    // NetworkManager does not start the hotspot by itself; the interface name ties the profile to
    // the chosen device. The list must end with nullptr.
    g_object_set(base, NM_SETTING_CONNECTION_ID, kConnectionId, NM_SETTING_CONNECTION_UUID, uuid,
                 NM_SETTING_CONNECTION_TYPE, NM_SETTING_WIRELESS_SETTING_NAME,
                 NM_SETTING_CONNECTION_AUTOCONNECT, FALSE, NM_SETTING_CONNECTION_INTERFACE_NAME,
                 iface.c_str(), nullptr);
    g_free(uuid);
    nm_connection_add_setting(connection, base);

    // An SSID is a run of bytes, not a string, so it is passed with its length. The setting holds
    // its own reference, which lets ours go below.
    GBytes* ssidBytes = g_bytes_new(ssid.data(), ssid.size());
    NMSetting* wireless = nm_setting_wireless_new();
    g_object_set(wireless, NM_SETTING_WIRELESS_SSID, ssidBytes, NM_SETTING_WIRELESS_MODE,
                 NM_SETTING_WIRELESS_MODE_AP, nullptr);
    g_bytes_unref(ssidBytes);
    nm_connection_add_setting(connection, wireless);

    NMSetting* security = nm_setting_wireless_security_new();
    g_object_set(security, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "wpa-psk",
                 NM_SETTING_WIRELESS_SECURITY_PSK, key.c_str(), nullptr);
    auto* wsec = NM_SETTING_WIRELESS_SECURITY(security);
    // RSN with CCMP for both pairwise and group traffic restricts the network to WPA2 with AES;
    // clients limited to the older WPA or TKIP cannot join.
    nm_setting_wireless_security_add_proto(wsec, "rsn");
    nm_setting_wireless_security_add_pairwise(wsec, "ccmp");
    nm_setting_wireless_security_add_group(wsec, "ccmp");
    nm_connection_add_setting(connection, security);

    NMSetting* ip4 = nm_setting_ip4_config_new();
    // "Shared" makes NetworkManager give the clients addresses by DHCP and route their traffic
    // through the host's own connection.
    g_object_set(ip4, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP4_CONFIG_METHOD_SHARED, nullptr);
    nm_connection_add_setting(connection, ip4);
    NMSetting* ip6 = nm_setting_ip6_config_new();
    g_object_set(ip6, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP6_CONFIG_METHOD_IGNORE, nullptr);
    nm_connection_add_setting(connection, ip6);
    return connection;
}

const char* activeReasonText(NMActiveConnectionStateReason reason) {
    switch (reason) {
    case NM_ACTIVE_CONNECTION_STATE_REASON_NONE: return "none";
    case NM_ACTIVE_CONNECTION_STATE_REASON_USER_DISCONNECTED: return "user disconnected";
    case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_DISCONNECTED: return "device disconnected";
    case NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_STOPPED: return "service stopped";
    case NM_ACTIVE_CONNECTION_STATE_REASON_IP_CONFIG_INVALID: return "IP configuration invalid";
    case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECT_TIMEOUT: return "connect timeout";
    case NM_ACTIVE_CONNECTION_STATE_REASON_NO_SECRETS: return "no secrets";
    case NM_ACTIVE_CONNECTION_STATE_REASON_LOGIN_FAILED: return "login failed";
    case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECTION_REMOVED: return "connection removed";
    case NM_ACTIVE_CONNECTION_STATE_REASON_DEPENDENCY_FAILED: return "dependency failed";
    case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REALIZE_FAILED: return "device realize failed";
    case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REMOVED: return "device removed";
    default: return "unknown";
    }
}

// Adds the connection unsaved (the key stays in NetworkManager's memory).
NMRemoteConnection* addUnsaved(NmSession& session, NMConnection* connection) {
    NMClient* client = session.client();
    auto pending = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        nm_client_add_connection_async(client, connection, FALSE, c, cb, d);
    });
    if (!pending) return nullptr;
    GError* error = nullptr;
    // The finish function returns a reference the caller owns, or null with `error` set.
    NMRemoteConnection* remote = nm_client_add_connection_finish(client, pending->result, &error);
    if (!remote) setLastError("adding the connection failed: " + takeErrorMessage(error));
    return remote;
}

// Works in two stages: the request returns once NetworkManager has accepted the activation, and
// the wait below then follows the state until it succeeds, fails or runs out of time. On failure
// the connection stays in place; startHotspot() removes it.
bool activateAndWait(NmSession& session, NMRemoteConnection* remote, NMDeviceWifi* device) {
    NMClient* client = session.client();
    auto pending = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        nm_client_activate_connection_async(client, NM_CONNECTION(remote), NM_DEVICE(device), nullptr, c, cb, d);
    });
    if (!pending) return false;
    GError* error = nullptr;
    Ref<NMActiveConnection> active(nm_client_activate_connection_finish(client, pending->result, &error));
    if (!active.p) {
        setLastError("activation failed: " + takeErrorMessage(error));
        return false;
    }
    const auto state = [&] { return nm_active_connection_get_state(active.p); };
    // The states are ordered, with deactivating and deactivated after activated, so >= catches
    // both endings. Without that test a refused activation would be reported as a timeout after
    // the full wait.
    if (!session.runUntil([&] { return state() == NM_ACTIVE_CONNECTION_STATE_ACTIVATED ||
                                        state() >= NM_ACTIVE_CONNECTION_STATE_DEACTIVATING; },
                          kActivationTimeoutMs)) {
        setLastError("timed out");
        return false;
    }
    // The wait also ends on failure, so the state is read again before success is reported.
    if (state() != NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
        setLastError(std::string("activation failed: ") +
                     activeReasonText(nm_active_connection_get_state_reason(active.p)));
        return false;
    }
    return true;
}

std::string ssidText(GBytes* bytes) {
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const guint8*>(g_bytes_get_data(bytes, &size));
    // Takes at most kMaxSsidBytes, and converts bytes that are not valid UTF-8 into readable text.
    // The result is newly allocated and freed below; null bytes at the top give an empty string.
    char* text = nm_utils_ssid_to_utf8(data, std::min<gsize>(size, kMaxSsidBytes));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string connectionSsid(NMRemoteConnection* connection) {
    if (!connection) return {};
    NMSettingWireless* wireless = nm_connection_get_setting_wireless(NM_CONNECTION(connection));
    // A profile without a wireless setting yields an empty name, like a null one.
    return wireless ? ssidText(nm_setting_wireless_get_ssid(wireless)) : std::string();
}

}  // namespace

// Derives a stable name from the first Wi-Fi device: its hardware address in upper case becomes a
// SHA-1 name-based UUID, and the UUID's text is hashed to digits. The same address gives the same
// name on every call, so nothing has to be saved.
std::string defaultSsid(NmSession& session) {
    const auto devices = wifiDevices(session.client());
    if (devices.empty()) {
        setLastError("no Wi-Fi device");
        return {};
    }
    // The permanent address comes first because the current one can be changed or randomised,
    // which would change the name; the current one serves when the driver reports no permanent
    // address.
    const char* mac = nm_device_wifi_get_permanent_hw_address(devices.front());
    if (!mac || !*mac) mac = nm_device_get_hw_address(NM_DEVICE(devices.front()));
    if (!mac || !*mac) {
        setLastError("Wi-Fi device has no hardware address");
        return {};
    }
    std::string name(mac);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    uuid_t id;
    uuid_generate_sha1(id, kDeviceIdNamespace, name.data(), name.size());
    // 36 characters of UUID text and the terminator.
    char text[37];
    uuid_unparse_upper(id, text);
    // The braces and the upper case are part of the hashed text; altering either would give
    // existing devices a new name.
    return "KOVA_" + hashDigits("{" + std::string(text) + "}", 8);
}

// Starts with digits hashed from the SSID and fills up to 8 characters with random digits, so two
// calls for one SSID can return different keys. Returns an empty string when the system gives no
// random bytes, which OpenWirfyn reports as an error.
std::string fallbackKey(const std::string& ssid) {
    std::string key = hashDigits(ssid, 4);
    while (key.size() < 8) {
        unsigned char bytes[8];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
        for (unsigned char b : bytes) {
            // 250 values split evenly into 25 per digit, while 250 to 255 would favour 0 to 5. So
            // 137 adds '7' and 251 is skipped; if skipped bytes leave the key short, the outer
            // loop draws 8 more.
            if (b < 250 && key.size() < 8) key.push_back(static_cast<char>('0' + b % 10));  // unbiased
        }
    }
    return key;
}

// The order matters: the radio is on before a device is chosen, and a device is known to be
// suitable before the old hotspot is removed. A failure in those first steps therefore leaves an
// existing hotspot's profile in place.
bool startHotspot(NmSession& session, const std::string& ssid, const std::string& key) {
    if (!enableRadio(session)) return false;
    NMDeviceWifi* device = accessPointDevice(session.client());
    if (!device) return false;
    // The device is borrowed from the client's cache, and the calls below run the context; this
    // reference keeps it alive until the function returns.
    Ref<NMDeviceWifi> keepDevice(NM_DEVICE_WIFI(g_object_ref(device)));
    const char* iface = nm_device_get_iface(NM_DEVICE(device));
    if (!iface) {
        setLastError("no Wi-Fi device");
        return false;
    }
    // Removes profiles left by earlier starts, so that they do not pile up under the same id.
    deleteOurConnections(session);

    Ref<NMConnection> connection(buildConnection(iface, ssid, key));
    Ref<NMRemoteConnection> remote(addUnsaved(session, connection.p));
    if (!remote.p) return false;
    if (!activateAndWait(session, remote.p, device)) {
        // Saved first, because a failing delete would overwrite the reason the activation failed.
        const std::string reason = lastError();
        deleteConnection(session, remote.p);
        setLastError(reason);
        return false;
    }
    return true;
}

// Takes down the active connections, then deletes the profiles. It returns nothing and goes on
// after a failed step, so a profile is deleted even if its deactivation failed; with no hotspot
// present it does nothing.
void stopHotspot(NmSession& session) {
    for (NMActiveConnection* active : ourActiveConnections(session.client())) {
        deactivate(session, active);
        g_object_unref(active);
    }
    deleteOurConnections(session);
}

// Has three outcomes: {"enable":false} without an active connection of ours, the full object with
// ssid and guid when its device is usable, and no value with an error set when the device is
// missing, unavailable, unmanaged or unknown. If there are several connections, the first one is
// reported.
std::optional<std::string> hotspotStateJson(NmSession& session) {
    Json::Value state(Json::objectValue);
    const auto actives = ourActiveConnections(session.client());
    std::optional<std::string> out;
    if (actives.empty()) {
        state["enable"] = false;
        out = Json::FastWriter().write(state);
    } else {
        NMActiveConnection* active = actives.front();
        const GPtrArray* devices = nm_active_connection_get_devices(active);
        NMDevice* device = devices && devices->len ? static_cast<NMDevice*>(g_ptr_array_index(devices, 0)) : nullptr;
        const NMDeviceState deviceState = device ? nm_device_get_state(device) : NM_DEVICE_STATE_UNKNOWN;
        if (!device || deviceState == NM_DEVICE_STATE_UNAVAILABLE || deviceState == NM_DEVICE_STATE_UNMANAGED ||
            deviceState == NM_DEVICE_STATE_UNKNOWN) {
            setLastError("hotspot device unavailable");
        } else {
            state["enable"] = true;
            state["ssid"] = connectionSsid(nm_active_connection_get_connection(active));
            const char* uuid = nm_active_connection_get_uuid(active);
            state["guid"] = uuid ? uuid : "";
            out = Json::FastWriter().write(state);
        }
    }
    // Released last, since the device and uuid above are borrowed from these objects; both
    // branches come through here.
    for (NMActiveConnection* active : actives) g_object_unref(active);
    return out;
}

// Takes the first activated Wi-Fi device that is not running our hotspot and has a readable name.
// The outputs are written only on success.
bool currentWifi(NmSession& session, std::string& ssid, std::string& description) {
    for (NMDeviceWifi* wifi : wifiDevices(session.client())) {
        NMDevice* device = NM_DEVICE(wifi);
        if (nm_device_get_state(device) != NM_DEVICE_STATE_ACTIVATED) continue;
        NMActiveConnection* active = nm_device_get_active_connection(device);
        if (!active || isOurs(active)) continue;
        std::string name;
        // The access point in use is asked first; the profile's own SSID stands in when no access
        // point is known or its name is empty.
        if (NMAccessPoint* ap = nm_device_wifi_get_active_access_point(wifi)) name = ssidText(nm_access_point_get_ssid(ap));
        if (name.empty()) name = connectionSsid(nm_active_connection_get_connection(active));
        if (name.empty()) continue;
        const char* text = nm_device_get_description(device);
        ssid = name;
        description = text ? text : "";
        return true;
    }
    setLastError("no connected Wi-Fi device");
    return false;
}

bool hotspotInterface(NmSession& session, std::string& iface) {
    bool found = false;
    const auto actives = ourActiveConnections(session.client());
    for (NMActiveConnection* active : actives) {
        // Here the connection must be fully activated, whereas hotspotStateJson() goes by the
        // device's state and can report a hotspot that is still starting.
        if (found || nm_active_connection_get_state(active) != NM_ACTIVE_CONNECTION_STATE_ACTIVATED) continue;
        const GPtrArray* devices = nm_active_connection_get_devices(active);
        if (!devices || devices->len == 0) continue;
        const char* name = nm_device_get_iface(static_cast<NMDevice*>(g_ptr_array_index(devices, 0)));
        // The name is copied while the connection is still referenced. After a match the loop
        // skips the rest, and the separate loop below releases them all.
        if (name) iface = name, found = true;
    }
    for (NMActiveConnection* active : actives) g_object_unref(active);
    if (!found) setLastError("hotspot not active");
    return found;
}

}  // namespace wifryn
