#pragma once
// A private system bus (dbus-daemon) with python3-dbusmock's NetworkManager
// template on it, for the tests and the benchmark of the hosted-network
// library. start() points DBUS_SYSTEM_BUS_ADDRESS at the private bus; the
// destructor ends both processes by pid and removes the folder. The helper
// talks to the mock over its own private bus connection, never the process's
// shared system-bus connection. One thread only.
#include "platform/spawn.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace wifryn_test {

class NmMock {
public:
    enum class Mode { withNetworkManager, busOnly };

    NmMock() = default;
    ~NmMock();
    NmMock(const NmMock&) = delete;
    NmMock& operator=(const NmMock&) = delete;

    // Empty on success, else what failed.
    std::string start(Mode mode = Mode::withNetworkManager);
    void stop();
    const std::string& busAddress() const { return address_; }

    // Calls a method of the mock; the reply (owned, may be null on error,
    // with `error` set).
    GVariant* call(const std::string& path, const std::string& iface, const std::string& method,
                   GVariant* args, std::string* error = nullptr);

    // AddWiFiDevice(name, iface, state) on the mock's manager object.
    std::string addWifiDevice(const std::string& name, const std::string& iface, int state);
    // SetProperty on the mock (emits PropertiesChanged, so libnm sees it).
    bool setProperty(const std::string& path, const std::string& iface, const std::string& name,
                     GVariant* value);
    // An access point, a saved connection for it and an activated connection
    // on `device`, as a station would have. Returns the active path.
    std::string addStationConnection(const std::string& device, const std::string& ssid);

    std::vector<std::string> connections();
    std::vector<std::string> activeConnections();
    // GetSettings of one connection (owned a{sa{sv}}).
    GVariant* settings(const std::string& connectionPath);

private:
    GVariant* managerProperty(const char* name);

    std::string folder_;
    std::string address_;
    std::unique_ptr<ProcessHandle> daemon_;
    std::unique_ptr<ProcessHandle> mock_;
    GDBusConnection* bus_ = nullptr;
};

// A string of a{sa{sv}} settings, or "" when absent.
std::string settingString(GVariant* settings, const char* group, const char* key);
// The bytes of an "ay" setting.
std::string settingBytes(GVariant* settings, const char* group, const char* key);
// A boolean setting; `fallback` when absent.
bool settingBool(GVariant* settings, const char* group, const char* key, bool fallback);

}  // namespace wifryn_test
