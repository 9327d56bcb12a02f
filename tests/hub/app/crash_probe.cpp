// A program that installs the crash handler and then crashes as asked:
//   crash_probe segv      null dereference on a worker thread
//   crash_probe throw     uncaught exception on a worker thread
//   crash_probe rival LIB load LIB (which installs its own SIGSEGV handler), then segv
#include "platform/crash_handler.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <thread>

namespace {
volatile int* g_null = nullptr;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    installCrashHandler();
    if (!lockCrashHandler()) {
        std::fprintf(stderr, "lock failed\n");
        return 3;
    }
    if (std::strcmp(argv[1], "rival") == 0 && argc > 2) {
        if (!dlopen(argv[2], RTLD_NOW)) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 4;
        }
    }
    std::thread worker([&] {
        if (std::strcmp(argv[1], "throw") == 0)
            throw std::runtime_error("nobody catches this");
        *g_null = 1;
    });
    worker.join();
    return 0;
}
