/*
 * Keeps one reason string per thread, so a failure on one thread never overwrites another's.
 */
#include "wifryn/last_error.h"

namespace wifryn {

namespace {
thread_local std::string tlsReason;
}

void setLastError(std::string reason) { tlsReason = std::move(reason); }
void clearLastError() { tlsReason.clear(); }
const char* lastError() { return tlsReason.c_str(); }

}  // namespace wifryn
