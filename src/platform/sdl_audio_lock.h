#pragma once
// The lock around SDL's audio bookkeeping. SDL 2 keeps the audio subsystem's
// reference count (SDL_InitSubSystem / SDL_QuitSubSystem) and its table of
// open devices without a lock of its own: SDL_OpenAudioDevice picks a free
// slot and fills it later, so two opens at once can be handed the same
// device id, and one output then pauses, feeds or closes the other's device.
// Every sound output of ours takes this lock around the subsystem's init and
// quit and around SDL_OpenAudioDevice, from whichever thread opens it.
//
// One lock per linked image: a shared library that uses it has its own.
#include <mutex>

inline std::mutex& sdlAudioLock()
{
    static std::mutex lock;
    return lock;
}
