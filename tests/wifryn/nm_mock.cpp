/*
 * Starts a private D-Bus daemon in a temporary folder, optionally puts a mocked NetworkManager on
 * it, and drives that mock through blocking calls. start() has to succeed before the other
 * requests, since they go through call() on the connection it opens. Each reply is a GVariant that
 * the receiver unrefs, so strings are copied out before the reply is released. stop() takes
 * everything down in reverse order. The free functions at the end read single values from the
 * nested dictionary that settings() returns.
 */
#include "nm_mock.h"
#include "../wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace wifryn_test {

namespace {

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
constexpr const char* kMainObject = "/org/freedesktop";
// How long the private bus and the mock may take to come up (a loaded
// two-core machine took over 5 s for the bus's address once).
constexpr int kNameWaitMs = 30000;

// One line from `fd` within `timeoutMs`.
std::string readLine(int fd, int timeoutMs) {
    // The bytes are taken one at a time, so nothing after the newline is consumed. On a timeout,
    // or when the writer closes its end, the result is empty and a partial line is dropped.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 50 ms a turn, so the deadline is looked at again even when nothing
        // arrives; an interrupted poll just retries.
        if (poll(&p, 1, 50) <= 0) continue;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return {};
}

// Asks politely first and kills after 3 s, so this may block for about 6 s. The pointer is empty
// afterwards, which makes a second call do nothing.
void endProcess(std::unique_ptr<ProcessHandle>& process) {
    if (!process) return;
    process->signal(SIGTERM);
    if (!process->waitFor(3000)) {
        process->signal(SIGKILL);
        process->waitFor(3000);
    }
    process.reset();
}

// Looks up settings[group][key] and returns the value with a reference of its own, so the group
// can be released here and the caller unrefs the result. Null settings, a missing group and a
// missing key all give null. The value's type is left to the caller to check.
GVariant* lookup(GVariant* settings, const char* group, const char* key) {
    if (!settings) return nullptr;
    GVariant* groupDict = g_variant_lookup_value(settings, group, G_VARIANT_TYPE("a{sv}"));
    if (!groupDict) return nullptr;
    GVariant* value = g_variant_lookup_value(groupDict, key, nullptr);
    g_variant_unref(groupDict);
    return value;
}

}  // namespace

NmMock::~NmMock() { stop(); }

// Brings up the bus, then this object's connection, then the mock, as each needs the one before. A
// failure returns at once and leaves what was already started to stop() or the destructor.
std::string NmMock::start(Mode mode) {
    char pattern[] = "/tmp/wifryn-bus.XXXXXX";
    if (!mkdtemp(pattern)) return "mkdtemp failed";
    folder_ = pattern;
    const std::string config = folder_ + "/bus.conf";
    {
        // The inner block closes and so flushes the file before the daemon reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>system</type>\n"
               "  <listen>unix:path=" << folder_ << "/bus</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }
    int pipeFds[2];
    // Close-on-exec keeps the pipe ends from leaking into the children; the daemon is given its
    // end as stdout explicitly.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
    SpawnRequest daemon;
    daemon.program = "/usr/bin/dbus-daemon";
    // --nofork keeps the daemon in the spawned process, so that signals sent through its handle
    // reach it. The address is printed on descriptor 1, the pipe.
    daemon.arguments = {"--config-file=" + config, "--nofork", "--print-address=1"};
    daemon.stdoutFd = pipeFds[1];
    daemon_ = spawnProcess(daemon);
    // With this copy of the write end closed, a daemon that dies early shows as end of file, and
    // readLine() returns at once without using up its 30 s.
    close(pipeFds[1]);
    if (!daemon_) {
        close(pipeFds[0]);
        return "dbus-daemon did not start";
    }
    address_ = readLine(pipeFds[0], kNameWaitMs);
    close(pipeFds[0]);
    if (address_.empty()) return "dbus-daemon printed no address";
    // GLib reads this when the process first opens its shared system-bus connection and then keeps
    // that connection, so code under test must not have opened it before.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    GError* error = nullptr;
    // The message-bus flag makes GLib send the Hello that a bus demands before it routes other
    // calls.
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
        std::string text = error->message;
        g_error_free(error);
        return "cannot connect to the private bus: " + text;
    }
    // The bus now runs with no owner for the NetworkManager name, as on a system without that
    // service.
    if (mode == Mode::busOnly) return {};

    SpawnRequest python;
    python.program = "/usr/bin/python3";
    python.arguments = {"-m", "dbusmock", "--system", "--template", "networkmanager"};
    mock_ = spawnProcess(python);
    if (!mock_) return "python3 -m dbusmock did not start";
    bool owned = false, ended = false;
    // Each look asks the bus.
    waitUntil([&] {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", kNmName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        // g_variant_get writes a gboolean, which is an int, so it cannot write into the bool
        // directly. A failed call leaves FALSE and counts as "not yet".
        gboolean has = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        owned = has;
        // A wait of zero only asks whether the mock has ended. Without this, a mock that fails at
        // start, say for a missing module, would cost the full 30 s.
        ended = !owned && mock_->waitFor(0);
        return owned || ended;
    }, std::chrono::milliseconds(kNameWaitMs), std::chrono::milliseconds(20));
    if (owned) return {};
    if (ended) return "the NetworkManager mock ended at start";
    return "the NetworkManager mock took no name within 30 s";
}

// The connection closes before the bus under it ends, and the mock ends before the daemon. Each
// step checks what exists and clears it, so this works after a partial start() and when called
// twice. The address and the environment variable keep their values.
void NmMock::stop() {
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    endProcess(mock_);
    endProcess(daemon_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

// Sends to the NetworkManager name and blocks for up to 5 s. Floating `args` are consumed. No
// reply type is demanded, so the caller must unpack with the format that the method really
// returns. `errorText` is written only on failure.
GVariant* NmMock::call(const std::string& path, const std::string& iface, const std::string& method,
                       GVariant* args, std::string* errorText) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kNmName, path.c_str(), iface.c_str(), method.c_str(), args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        if (errorText) *errorText = error->message;
        g_error_free(error);
    }
    return reply;
}

std::string NmMock::addWifiDevice(const std::string& name, const std::string& iface, int state) {
    GVariant* reply = call(kMainObject, kMockIface, "AddWiFiDevice",
                           g_variant_new("(ssi)", name.c_str(), iface.c_str(), state));
    if (!reply) return {};
    const char* path = nullptr;
    // "&s" lends a pointer into the reply, so the path is copied before the reply is released.
    g_variant_get(reply, "(&s)", &path);
    std::string out = path;
    g_variant_unref(reply);
    return out;
}

bool NmMock::setProperty(const std::string& path, const std::string& iface, const std::string& name,
                         GVariant* value) {
    GVariant* reply = call(kMainObject, kMockIface, "SetProperty",
                           g_variant_new("(sssv)", path.c_str(), iface.c_str(), name.c_str(), value));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

// Three calls that build on each other: the access point and the saved connection each return a
// path, and the active connection is made from both. If a step fails the result is empty, and what
// the earlier steps added stays in the mock.
std::string NmMock::addStationConnection(const std::string& device, const std::string& ssid) {
    // g_variant_new reads its variable arguments by the format string, so their types must match
    // it exactly: 'u' needs an unsigned int, hence the suffixes, and 'y' a guchar.
    GVariant* ap = call(kMainObject, kMockIface, "AddAccessPoint",
                        g_variant_new("(ssssuuuyu)", device.c_str(), "station_ap", ssid.c_str(),
                                      "66:55:44:33:22:11", 2u, 2437u, 54000u, static_cast<guchar>(80), 0x100u));
    if (!ap) return {};
    const char* apPath = nullptr;
    g_variant_get(ap, "(&s)", &apPath);
    std::string apText = apPath;
    g_variant_unref(ap);
    std::string error;
    GVariant* connection = call(kMainObject, kMockIface, "AddWiFiConnection",
                                g_variant_new("(ssss)", device.c_str(), "station", ssid.c_str(), "wpa-psk"), &error);
    if (!connection) {
        fprintf(stderr, "AddWiFiConnection: %s\n", error.c_str());
        return {};
    }
    const char* connectionPath = nullptr;
    g_variant_get(connection, "(&s)", &connectionPath);
    std::string connectionText = connectionPath;
    g_variant_unref(connection);
    // "^as" reads the array up to its null entry.
    const char* devices[] = {device.c_str(), nullptr};
    GVariant* active = call(kMainObject, kMockIface, "AddActiveConnection",
                            g_variant_new("(^assssu)", devices, connectionText.c_str(), apText.c_str(), "station",
                                          2u), &error);
    if (!active) {
        fprintf(stderr, "AddActiveConnection: %s\n", error.c_str());
        return {};
    }
    const char* activePath = nullptr;
    g_variant_get(active, "(&s)", &activePath);
    std::string out = activePath;
    g_variant_unref(active);
    return out;
}

GVariant* NmMock::managerProperty(const char* name) {
    GVariant* reply = call("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.NetworkManager", name));
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    // "v" unwraps the variant and gives a new reference, so the value outlives the reply and the
    // caller unrefs it.
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
}

// An empty list can mean no connections or a failed call; the two look the same here.
std::vector<std::string> NmMock::connections() {
    std::vector<std::string> out;
    GVariant* reply = call("/org/freedesktop/NetworkManager/Settings", "org.freedesktop.NetworkManager.Settings",
                           "ListConnections", nullptr);
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    const char* path = nullptr;
    g_variant_get(reply, "(ao)", &iter);
    while (g_variant_iter_next(iter, "&o", &path)) out.emplace_back(path);
    // "ao" allocated this iterator, so it is freed here. The paths it lent point into the reply,
    // which is released last.
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

std::vector<std::string> NmMock::activeConnections() {
    std::vector<std::string> out;
    GVariant* list = managerProperty("ActiveConnections");
    if (!list) return out;
    // This iterator lives on the stack and is only initialised, so unlike the one in connections()
    // it needs no free.
    GVariantIter iter;
    const char* path = nullptr;
    g_variant_iter_init(&iter, list);
    while (g_variant_iter_next(&iter, "&o", &path)) out.emplace_back(path);
    g_variant_unref(list);
    return out;
}

GVariant* NmMock::settings(const std::string& connectionPath) {
    GVariant* reply = call(connectionPath, "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings",
                           nullptr);
    if (!reply) return nullptr;
    // The child has its own reference and stays valid after the reply is gone. It is a snapshot:
    // later changes in the mock need a new call.
    GVariant* dict = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    return dict;
}

// A value of another type reads as "", just like a missing one, so a test cannot tell these from a
// string that is really empty.
std::string settingString(GVariant* settings, const char* group, const char* key) {
    GVariant* value = lookup(settings, group, key);
    std::string out;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
    return out;
}

std::string settingBytes(GVariant* settings, const char* group, const char* key) {
    GVariant* value = lookup(settings, group, key);
    std::string out;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
        // The length is passed along, so zero bytes inside the value are kept; a copy up to the
        // first zero would cut it short.
        out.assign(data, size);
    }
    if (value) g_variant_unref(value);
    return out;
}

// `fallback` also stands in for a value of another type: a string "true" with fallback false gives
// false.
bool settingBool(GVariant* settings, const char* group, const char* key, bool fallback) {
    GVariant* value = lookup(settings, group, key);
    bool out = fallback;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    return out;
}

}  // namespace wifryn_test
