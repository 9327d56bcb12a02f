#pragma once
// The calling thread's reason for its last failed call of the library. Never
// holds a key.
#include <string>

namespace wifryn {

void setLastError(std::string reason);
void clearLastError();
// Valid until the calling thread's next call of the library.
const char* lastError();

}  // namespace wifryn
