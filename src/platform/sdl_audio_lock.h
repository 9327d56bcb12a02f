#pragma once
// One lock for everything in this process that starts or ends SDL audio:
// SDL_InitSubSystem / SDL_QuitSubSystem(SDL_INIT_AUDIO) keep an unguarded
// reference count, and SDL_OpenAudioDevice picks a free device slot without
// a lock, so two threads doing either at once race (the sound outputs of
// the player, the client audio and the recorder clock, and the sound clips
// open devices from their own threads). Held only around those calls and
// SDL_CloseAudioDevice, never inside an audio callback.
#include <mutex>

std::mutex& sdlAudioLock();
