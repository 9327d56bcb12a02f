#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, kill, Ctrl+C)
// turned into the program's ordinary quit: the handler only writes the
// signal's number into a pipe (async-signal-safe); a socket notifier on the
// UI thread reads it and calls the quit callback, so shutdown runs in full
// on the UI thread, as for the quit command. The crash handler's signals
// (SEGV, BUS, ILL, FPE, ABRT) are not among these.
//
// install() once at start-up, before any thread starts (a signal that comes
// before the event loop waits in the pipe); watch() on the UI thread once
// the application object exists.
#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationSignals {
public:
    // Creates the pipe and installs the handlers. False (with errno) when
    // the pipe cannot be made; the signals then keep their default action.
    static bool install();
    // Calls `quit` (UI thread) with the signal's number for each signal
    // that comes, until this object goes.
    explicit TerminationSignals(std::function<void(int)> quit);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};
