/*
 * Carries signals to the UI thread over one process-wide pipe, which the static install() makes
 * and each TerminationSignals object reads. Without that pipe the constructor sets up no notifier
 * and quit is never called.
 */
#include "hub/app/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

void onSignal(int sig)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    // A full pipe already holds a quit: the byte may be lost.
    ssize_t ignored = write(g_pipe[1], &number, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

bool TerminationSignals::install()
{
    if (g_pipe[0] >= 0)
        return true;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        sigaction(sig, &action, nullptr);
    return true;
}

TerminationSignals::TerminationSignals(std::function<void(int)> quit)
{
    if (g_pipe[0] < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [quit = std::move(quit)] {
        unsigned char number = 0;
        // Drains the pipe, one quit call per byte; its non-blocking end makes the last read fail
        // instead of hanging the UI thread.
        while (read(g_pipe[0], &number, 1) == 1)
            quit(number);
    });
}

TerminationSignals::~TerminationSignals() = default;
