/*
 * Hands out one process-wide mutex, created on the first call.
 */
#include "platform/sdl_audio_lock.h"

std::mutex& sdlAudioLock()
{
    static std::mutex lock;
    return lock;
}
