/*
 * Drives the hosted Wi-Fi network through functions looked up by name in a library that is opened
 * afresh for each call. The free functions that need the library build a WifrynHandle, look up
 * their exports and give up when the library or an export is missing. HostedNetworkControl
 * supplies the program folder, the server name and the stored key and forwards to them. Its
 * interruptible wait is separate from the library and rests on a mutex, a condition variable and a
 * stop flag.
 */
#include "hub/app/hosted_network.h"

#include "hub/app/profile.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "wifryn/ssid_hash.h"
#include "wifryn/wifryn_api.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The library for one call, by absolute path: a bare name would not search
// the program folder. RTLD_NODELETE keeps it mapped after the handle is
// closed (GObject types cannot be unregistered). Empty when missing.
class WifrynHandle {
public:
    explicit WifrynHandle(const std::string& programDir)
    {
        const std::string path = wifrynLibraryPath(programDir);
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
        if (!handle_) {
            const char* why = dlerror();
            logout("hosted network: %s", why ? why : "cannot load the library");
        }
    }
    ~WifrynHandle()
    {
        if (handle_)
            dlclose(handle_);
    }
    // A copy would close the same handle twice.
    WifrynHandle(const WifrynHandle&) = delete;
    WifrynHandle& operator=(const WifrynHandle&) = delete;
    void* get() const { return handle_; }

private:
    void* handle_ = nullptr;
};

template <class Fn>
Fn symbol(void* library, const char* name)
{
    // `library` must not be null: glibc takes a null handle as RTLD_DEFAULT and would search the
    // whole process, so callers test the handle first.
    return reinterpret_cast<Fn>(dlsym(library, name));
}

void logLibraryError(void* library)
{
    auto lastError = symbol<WifrynLastErrorFn>(library, "WifrynLastError");
    const char* why = lastError ? lastError() : nullptr;
    logout("hosted network: %s", why && *why ? why : "the library gave no reason");
}

// Dotted IPv4 addresses of the up interface `name`, in the system's order.
std::string lastIpv4Of(const char* name)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::string();
    std::string out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
            continue;
        if (std::strcmp(it->ifa_name, name) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            out = text;  // the last one wins
    }
    freeifaddrs(list);
    return out;
}

}  // namespace

std::string hostedNetworkSsid(const std::string& serverName)
{
    // Eleven characters of prefix, at most ten digits and the final d fit with the terminator; a
    // hash of 1234 gives Virtual_AP_1234d.
    char text[32];
    std::snprintf(text, sizeof text, "Virtual_AP_%ud", static_cast<unsigned>(wifryn::hash33(serverName)));
    return text;
}

bool isUsableHostedAddress(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    return address != "0.0.0.0" && address.rfind("169.", 0) != 0;
}

std::string wifrynLibraryPath(const std::string& programDir)
{
    return programDir + "/libWifryn.so";
}

bool openHostedNetwork(const std::string& programDir, std::string& ssid, std::string& key)
{
    WifrynHandle handle(programDir);
    void* library = handle.get();
    if (!library)
        return false;
    auto open = symbol<WifrynOpenFn>(library, "OpenWirfyn");
    auto close = symbol<WifrynCloseFn>(library, "CloseWifryn");
    if (!open || !close) {
        logout("hosted network: the library lacks OpenWirfyn or CloseWifryn");
        return false;
    }
    close();  // a hosted network left running is stopped first
    // Both buffers carry text in and out. They start zero-filled and the copies leave at least the
    // last byte alone, so the library gets terminated strings: an SSID cut at 32 bytes and a key
    // of up to 63.
    char ssidBuffer[33] = {};
    char keyBuffer[64] = {};
    std::strncpy(ssidBuffer, ssid.c_str(), sizeof ssidBuffer - 1);
    // A key too long for the buffer goes in empty: the library then uses its
    // fallback (written back) instead of a silently cut key.
    if (key.size() < sizeof keyBuffer)
        std::memcpy(keyBuffer, key.data(), key.size());
    if (open(ssidBuffer, keyBuffer) != 1) {
        logLibraryError(library);
        return false;
    }
    // Reached only on success, so a failed call leaves both strings as the caller passed them.
    // strnlen keeps the read inside the buffer even if the library filled it without a terminator.
    ssid.assign(ssidBuffer, strnlen(ssidBuffer, sizeof ssidBuffer));
    key.assign(keyBuffer, strnlen(keyBuffer, sizeof keyBuffer));
    return true;
}

void closeHostedNetwork(const std::string& programDir)
{
    WifrynHandle handle(programDir);
    void* library = handle.get();
    if (!library)
        return;
    if (auto close = symbol<WifrynCloseFn>(library, "CloseWifryn"))
        close();
}

bool getHostedNetworkAddress(const std::string& programDir, std::string& out)
{
    // Cleared first, so a failing return leaves an empty string; hostedNetworkAddress() ignores
    // the result and relies on this.
    out.clear();
    WifrynHandle handle(programDir);
    void* library = handle.get();
    if (!library)
        return false;
    auto getInterface = symbol<WifrynGetInterfaceFn>(library, "GetWifrynInterface");
    if (!getInterface)
        return false;
    char name[IF_NAMESIZE + 1] = {};
    if (getInterface(name, sizeof name) != 1)
        return false;
    out = lastIpv4Of(name);
    return !out.empty();
}

bool isHostedNetworkAddress(const std::string& programDir, const std::string& address)
{
    std::string hosted;
    // Without a hosted address the answer is false, even for an empty `address`.
    return getHostedNetworkAddress(programDir, hosted) && hosted == address;
}

HostedNetworkControl::HostedNetworkControl(std::string programDir, std::function<std::string()> serverName)
    : programDir_(std::move(programDir)), serverName_(std::move(serverName))
{
}

bool HostedNetworkControl::openHostedNetwork(std::string& ssid, std::string& key)
{
    // Whatever the caller passed in is replaced, so the parameters only carry results. After a
    // failure they hold the values that were asked for.
    ssid = hostedNetworkSsid();
    key = hostedNetworkKey();
    return ::openHostedNetwork(programDir_, ssid, key);
}

void HostedNetworkControl::closeHostedNetwork()
{
    ::closeHostedNetwork(programDir_);
}

std::string HostedNetworkControl::hostedNetworkAddress()
{
    std::string address;
    getHostedNetworkAddress(programDir_, address);
    return address;
}

std::string HostedNetworkControl::hostedNetworkSsid()
{
    // Calling an empty std::function would throw, so without a name source the SSID is built from
    // the empty name.
    return ::hostedNetworkSsid(serverName_ ? serverName_() : std::string());
}

std::string HostedNetworkControl::hostedNetworkKey()
{
    return profile::getString("SET", "VAP_KEY");
}

bool HostedNetworkControl::isHostedNetworkAddress(uint32_t address)
{
    return ::isHostedNetworkAddress(programDir_, quendra::ip2string(address));
}

bool HostedNetworkControl::waitUnlessStopping(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, so true means that the full time passed and false
    // that a stop was requested. The predicate also absorbs spurious wake-ups and sees a stop made
    // before the wait began.
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

void HostedNetworkControl::stopWaits()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex, so a waiter cannot miss it between testing the flag and going
        // to sleep. Nothing clears it again: later waits return false at once.
        stopping_ = true;
    }
    wake_.notify_all();
}
