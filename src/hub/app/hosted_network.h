#pragma once
// The main program's side of the hosted Wi-Fi network: the SSID rule, opening
// and closing it through the program folder's libWifryn.so, and finding the
// hosted adapter's IPv4 address. The library is loaded by absolute path for
// each call and never unloaded (it holds GLib types); nothing else is kept.
#include "hub/components/services.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

// "Virtual_AP_%u" followed by a literal "d", the number being the signed-byte
// hash33 of the server name's UTF-8. At most 22 characters.
std::string hostedNetworkSsid(const std::string& serverName);
// A dotted IPv4 address that is neither "0.0.0.0" nor link-local ("169.").
bool isUsableHostedAddress(const std::string& address);

// The library file of the program folder `programDir`.
std::string wifrynLibraryPath(const std::string& programDir);

// Stops a running hosted network, then opens one with `ssid` and `key`; on
// success both hold what the library used (it may substitute its own key).
// Blocks for the seconds NetworkManager takes: never on the UI thread. Any
// thread. Failure is logged as "hosted network: <reason>".
bool openHostedNetwork(const std::string& programDir, std::string& ssid, std::string& key);
// Stops the hosted network; a missing library or export does nothing.
void closeHostedNetwork(const std::string& programDir);
// The hosted adapter's IPv4 address (the last one of an up interface), false
// when there is none. Any thread.
bool getHostedNetworkAddress(const std::string& programDir, std::string& out);
// True when `address` (dotted) is the hosted adapter's current address.
bool isHostedNetworkAddress(const std::string& programDir, const std::string& address);

// The component the start window and the settings dialog use. Created on the
// UI thread by the application; it outlives the worker pool.
class HostedNetworkControl final : public components::HostedNetwork {
public:
    // `serverName` is read at each call (SET "srvName" may change).
    HostedNetworkControl(std::string programDir, std::function<std::string()> serverName);

    bool openHostedNetwork(std::string& ssid, std::string& key) override;
    void closeHostedNetwork() override;
    std::string hostedNetworkAddress() override;
    std::string hostedNetworkSsid() override;
    std::string hostedNetworkKey() override;
    bool isHostedNetworkAddress(uint32_t address) override;
    bool waitUnlessStopping(int milliseconds) override;
    void stopWaits() override;

private:
    const std::string programDir_;
    std::function<std::string()> serverName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
};
