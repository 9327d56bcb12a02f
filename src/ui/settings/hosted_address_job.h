#pragma once
// The wait after the hosted network has opened: look for the hosted
// adapter's address until it is usable, then hand it to `bind` (which stores
// it and restarts the program). Runs on a worker of the pool and touches no
// window; it holds nothing of the page that scheduled it.
#include "hub/components/services.h"

#include <functional>
#include <string>

struct HostedAddressWaits {
    int firstMs = 3000;     // before the first look
    int unusableMs = 5000;  // after an address that is not usable yet
    int noneMs = 3000;      // after a look without an address
    int noneLooks = 6;      // looks without an address before giving up
    // Looks at an unusable address before giving up (about 60 s): an endless
    // wait would hold a pool worker that shutdown waits for.
    int unusableLooks = 12;
};

// Returns when an address was bound, the looks ran out or shutdown began
// (`network.waitUnlessStopping` returned false). While one runs, a second
// returns at once. Any thread.
void waitHostedAddressJob(components::HostedNetwork& network, const std::function<void(const std::string&)>& bind,
                          const HostedAddressWaits& waits = {});
