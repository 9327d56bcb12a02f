#include "ui/settings/hosted_address_job.h"

#include "platform/logger.h"

#include <atomic>

namespace {

bool usable(const std::string& address)
{
    return address != "0.0.0.0" && address.rfind("169.", 0) != 0;
}

}  // namespace

void waitHostedAddressJob(components::HostedNetwork& network, const std::function<void(const std::string&)>& bind,
                          const HostedAddressWaits& waits)
{
    // One wait per process: a second open while one runs would otherwise
    // restart the program twice.
    static std::atomic<bool> running{false};
    if (running.exchange(true)) {
        logout("hosted network: an address wait is already running");
        return;
    }
    struct Clear {
        ~Clear() { running = false; }
    } clear;
    if (!network.waitUnlessStopping(waits.firstMs))
        return;
    int noneLooks = 0;
    int unusableLooks = 0;
    for (;;) {
        const std::string address = network.hostedNetworkAddress();
        if (!address.empty() && usable(address)) {
            bind(address);
            return;
        }
        if (!address.empty()) {
            if (++unusableLooks >= waits.unusableLooks) {
                logout("hosted network: %s never became usable; giving up", address.c_str());
                return;
            }
            if (!network.waitUnlessStopping(waits.unusableMs))
                return;
            continue;
        }
        // The wait comes before the count: the sixth look ends after its wait.
        if (!network.waitUnlessStopping(waits.noneMs) || ++noneLooks >= waits.noneLooks)
            return;
    }
}
