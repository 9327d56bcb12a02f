#pragma once
// The process's crash handler. On a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) or an uncaught C++ exception on any thread it writes a
// text report (signal, thread, backtrace, loaded libraries) to
// "Quorvane3.dmp" in the program folder (the user's state folder when that is
// not writable), prints "Fatal Error" and ends the process by the same signal.
// The report is written with async-signal-safe calls only and holds no
// memory contents.
//
// Once locked, later attempts by any library to install its own handler for
// those signals through sigaction() or signal() are ignored: the executable
// exports its own sigaction and signal (link the program with
// crash_handler.dynlist), which pass every other request to the C library.

// Installs the handlers; call once, early, on the main thread.
void installCrashHandler();
// Makes the handlers final. True when the executable exports the guarded
// functions (so libraries bind to them).
bool lockCrashHandler();
// The report's path chosen at installation.
const char* crashReportPath();
