// Preloaded into every process of the AddressSanitizer pass, children
// included. In a program built with AddressSanitizer it loads Mesa's
// software GL driver (named by QV_GL_DRIVER) for the whole life of the
// process: Mesa unloads the driver when its last context goes, and the
// blocks the driver still holds then look like leaks that LeakSanitizer
// cannot even name. Any other program (the shell, python, ffmpeg) is left
// alone: preloading the driver itself made each of them start up its
// compiler framework, a third of a second per process.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void keepGlDriver(void)
{
    const char* driver = getenv("QV_GL_DRIVER");
    if (!driver || !*driver || !dlsym(RTLD_DEFAULT, "__asan_init"))
        return;
    if (!dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE))
        fprintf(stderr, "keep_gl_driver: %s\n", dlerror());
}
