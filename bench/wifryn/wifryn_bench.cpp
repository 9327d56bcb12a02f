// One hotspot start and stop through the library, loaded by dlopen for each
// call as its host does, beside the same four NetworkManager requests (add,
// activate, deactivate, delete) on one long-lived libnm client, against the
// NetworkManager mock on a private bus, in the same run.
#include "../latency_series.h"
#include "nm_mock.h"
#include "wifryn/wifryn_api.h"

#include <NetworkManager.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// Shared by both loops, so the two means rest on equally many cycles.
constexpr int kCycles = 50;

// The cast is unchecked: Fn has to match the signature the library exports under that name.
template <typename Fn>
Fn symbol(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

// One start and one stop, each with its own dlopen as the host loads it.
bool libraryCycle(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    // Room for the longest SSID, 32 bytes, and the longest WPA passphrase, 63 characters, each
    // with its closing zero.
    char ssid[33] = "Bench room";
    char key[64] = "bench-key-1";
    const bool opened = symbol<WifrynOpenFn>(library, "OpenWirfyn")(ssid, key) == 1;
    // The handle is given up between start and stop, so the stop goes through a fresh dlopen.
    // CloseWifryn is called even when the start failed, and only the start's answer decides the
    // result.
    dlclose(library);
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    symbol<WifrynCloseFn>(library, "CloseWifryn")();
    dlclose(library);
    return opened;
}

// The slot an asynchronous call reports into: null until onReady runs, then holding one reference
// that the caller must release.
struct Waiter {
    GAsyncResult* result = nullptr;
};

void onReady(GObject*, GAsyncResult* result, gpointer data) {
    // GIO lends the result only for the length of the callback, so a reference is taken to keep it
    // for the finish call made later.
    static_cast<Waiter*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Runs the default main context, sleeping between events, until onReady has filled the slot. Since
// it returns only then, a Waiter on the caller's stack outlives the callback that writes to it.
GAsyncResult* await(Waiter& w) {
    while (!w.result) g_main_context_iteration(nullptr, TRUE);
    return w.result;
}

// nm_connection_add_setting takes ownership of each setting, so only the uuid and the ssid bytes
// are released here. The caller owns the returned connection.
NMConnection* benchConnection(const char* iface) {
    NMConnection* connection = nm_simple_connection_new();
    char* uuid = nm_utils_uuid_generate();
    NMSetting* base = nm_setting_connection_new();
    // Autoconnect is off so that the profile comes up through the explicit activate request and
    // not by itself once added.
    g_object_set(base, NM_SETTING_CONNECTION_ID, "bench hotspot", NM_SETTING_CONNECTION_UUID, uuid,
                 NM_SETTING_CONNECTION_TYPE, NM_SETTING_WIRELESS_SETTING_NAME, NM_SETTING_CONNECTION_AUTOCONNECT,
                 FALSE, NM_SETTING_CONNECTION_INTERFACE_NAME, iface, nullptr);
    g_free(uuid);
    nm_connection_add_setting(connection, base);
    // 10 is the length of the text without its closing zero; an SSID is a run of bytes, not a C
    // string.
    GBytes* ssid = g_bytes_new("Bench room", 10);
    NMSetting* wireless = nm_setting_wireless_new();
    g_object_set(wireless, NM_SETTING_WIRELESS_SSID, ssid, NM_SETTING_WIRELESS_MODE, NM_SETTING_WIRELESS_MODE_AP,
                 nullptr);
    g_bytes_unref(ssid);
    nm_connection_add_setting(connection, wireless);
    NMSetting* security = nm_setting_wireless_security_new();
    g_object_set(security, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "wpa-psk", NM_SETTING_WIRELESS_SECURITY_PSK,
                 "bench-key-1", nullptr);
    nm_connection_add_setting(connection, security);
    NMSetting* ip4 = nm_setting_ip4_config_new();
    g_object_set(ip4, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP4_CONFIG_METHOD_SHARED, nullptr);
    nm_connection_add_setting(connection, ip4);
    return connection;
}

// Add, activate (until ACTIVATED), deactivate and delete on one client.
bool bareCycle(NMClient* client, NMDevice* device) {
    NMConnection* connection = benchConnection(nm_device_get_iface(device));
    Waiter added;
    nm_client_add_connection_async(client, connection, FALSE, nullptr, onReady, &added);
    NMRemoteConnection* remote = nm_client_add_connection_finish(client, await(added), nullptr);
    g_object_unref(added.result);
    g_object_unref(connection);
    if (!remote) return false;
    Waiter activated;
    nm_client_activate_connection_async(client, NM_CONNECTION(remote), device, nullptr, nullptr, onReady, &activated);
    NMActiveConnection* active = nm_client_activate_connection_finish(client, await(activated), nullptr);
    g_object_unref(activated.result);
    bool ok = active != nullptr;
    if (active) {
        // The states are ordered, ACTIVATED being 2, so DEACTIVATING (3) and DEACTIVATED (4) end
        // the wait as well and a connection that goes down does not hang the loop.
        while (nm_active_connection_get_state(active) < NM_ACTIVE_CONNECTION_STATE_ACTIVATED)
            g_main_context_iteration(nullptr, TRUE);
        Waiter deactivated;
        nm_client_deactivate_connection_async(client, active, nullptr, onReady, &deactivated);
        ok = nm_client_deactivate_connection_finish(client, await(deactivated), nullptr) && ok;
        g_object_unref(deactivated.result);
        g_object_unref(active);
    }
    // Reached even when activation failed, so the added profile does not stay behind for the next
    // cycle.
    Waiter deleted;
    nm_remote_connection_delete_async(remote, nullptr, onReady, &deleted);
    // The finish call stands left of && so that it runs even when ok is already false.
    ok = nm_remote_connection_delete_finish(remote, await(deleted), nullptr) && ok;
    g_object_unref(deleted.result);
    g_object_unref(remote);
    return ok;
}

// The samples are microseconds, hence the division by 1000. An empty series gives 0 instead of
// dividing by zero.
double meanMs(const LatencySeries& s) {
    double sum = 0;
    for (double v : s.values) sum += v;
    return s.values.empty() ? 0 : sum / double(s.values.size()) / 1000.0;
}

}  // namespace

int main() {
    wifryn_test::NmMock mock;
    const std::string error = mock.start();
    if (!error.empty()) {
        std::fprintf(stderr, "wifryn_bench: %s\n", error.c_str());
        return 1;
    }
    if (mock.addWifiDevice("mock_WiFi", "qvap0", 30).empty()) {
        std::fprintf(stderr, "wifryn_bench: no mock Wi-Fi device\n");
        return 1;
    }
    const std::string library = std::string(QV_PROGRAM_DIR) + "/libWifryn.so";

    LatencySeries viaLibrary("OpenWirfyn+CloseWifryn, dlopen per call");
    for (int i = 0; i < kCycles; ++i) {
        const auto start = BenchClock::now();
        // A failed cycle is counted as lost, yet its time still enters the series and the mean.
        if (!libraryCycle(library)) ++viaLibrary.lost;
        viaLibrary.values.push_back(microseconds(BenchClock::now() - start));
    }

    // Made once before the loop, so connecting and the first loading of objects stay out of the
    // bare figures.
    NMClient* client = nm_client_new(nullptr, nullptr);
    NMDevice* device = client ? nm_client_get_device_by_iface(client, "qvap0") : nullptr;
    if (!device) {
        std::fprintf(stderr, "wifryn_bench: libnm sees no mock device\n");
        return 1;
    }
    LatencySeries bare("add+activate+deactivate+delete, one client");
    for (int i = 0; i < kCycles; ++i) {
        const auto start = BenchClock::now();
        if (!bareCycle(client, device)) ++bare.lost;
        bare.values.push_back(microseconds(BenchClock::now() - start));
    }
    g_object_unref(client);

    const double libraryMs = meanMs(viaLibrary);
    const double bareMs = meanMs(bare);
    viaLibrary.print();
    bare.print();
    std::printf("mean per cycle: library %.2f ms, bare libnm %.2f ms, ratio %.2f (goal <= 3)\n", libraryMs, bareMs,
                bareMs > 0 ? libraryMs / bareMs : 0.0);
    // Only lost cycles make the run fail; missing the printed goal does not change the exit
    // status.
    return viaLibrary.lost || bare.lost ? 1 : 0;
}
