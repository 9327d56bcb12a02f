#pragma once
// Handlers of client messages whose subsystems are not part of this build
// yet: each is one named call that logs that the message was not carried
// out. No Qt.
#include <json/value.h>

#include <cstdint>
#include <string>

namespace pending_handlers {

void removeLivePushConsumer(int64_t handle);
void closeReceivedFiles();
void stopRecorder();
void stopClientAudio();
// One call per client message class that has no handler yet.
void notCarriedOut(const char* shortClassName);

}  // namespace pending_handlers
