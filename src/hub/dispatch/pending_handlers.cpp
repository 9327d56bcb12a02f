/*
 * The first four functions are empty and return at once; only notCarriedOut writes a log line,
 * naming the message class.
 */
#include "hub/dispatch/pending_handlers.h"

#include "platform/logger.h"

namespace pending_handlers {

void removeLivePushConsumer(int64_t) {}
void closeReceivedFiles() {}
void stopRecorder() {}
void stopClientAudio() {}
void notCarriedOut(const char* shortClassName)
{
    logout("%s: not carried out, not part of this build", shortClassName);
}

}  // namespace pending_handlers
