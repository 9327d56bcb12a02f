#pragma once
// The client messages that bring files: "MsgFile" (its five actions) and the
// "MsgOpenURL" resource types 0 and 1 (a URL of our own HTTP server opened
// from the documents folder, any other downloaded). Client receive threads;
// opening runs on the worker pool or a download thread.
#include "hub/dispatch/dispatch_family.h"

DispatchResult msgFile(const Dispatch& d);
// resType 0 or 1 of "MsgOpenURL"; `anim` 0 when absent.
void openUrlResource(const Dispatch& d, const std::string& url, int32_t anim);
