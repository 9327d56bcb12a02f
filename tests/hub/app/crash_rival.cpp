// A library that tries to take over the crash signals when it is loaded.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
void rivalHandler(int)
{
    int fd = open("rival-handler-ran", O_WRONLY | O_CREAT, 0600);
    if (fd >= 0)
        close(fd);
    _exit(0);
}

__attribute__((constructor)) void takeOver()
{
    struct sigaction act {};
    act.sa_handler = rivalHandler;
    sigemptyset(&act.sa_mask);
    sigaction(SIGSEGV, &act, nullptr);
    signal(SIGSEGV, rivalHandler);
}
}  // namespace
