#include "media/sdl_setup.h"

#include "platform/logger.h"

#include <SDL.h>

bool initSdl()
{
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    // SDL would otherwise turn SIGINT and SIGTERM into SDL_QUIT events that
    // nobody reads, and the program would no longer end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        logout("SDL_Init failed: %s", SDL_GetError());
        return false;
    }
    return true;
}

void quitSdl()
{
    SDL_Quit();
}
