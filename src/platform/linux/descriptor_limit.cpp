#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// Written once in main before any thread starts; read in forked children.
rlimit inherited{};
bool raised = false;

}  // namespace

bool raiseDescriptorLimit()
{
    raised = false;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    inherited = limit;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(kServingDescriptors)
                                                          : std::min<rlim_t>(limit.rlim_max, kServingDescriptors);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return true;
    rlimit more = limit;
    more.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &more) != 0)
        return false;
    raised = true;
    return true;
}

void restoreInheritedDescriptorLimit()
{
    if (raised)
        setrlimit(RLIMIT_NOFILE, &inherited);
}
