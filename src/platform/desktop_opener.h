#pragma once
// Files opened with the desktop's handler (xdg-open, an argument list, no
// shell), with a bound on openers running at once: a peer that sends many
// files in a row must not start as many processes. Openers past the bound
// wait in a queue; past the queue's bound a file is not opened (logged).
// An opener counts until it ends; it outlives this program (it is the
// user's viewer, or starts it).
//
// Threads: openOnDesktop from any thread; one waiter thread, started at the
// first use, reaps the openers and starts the waiting ones. The start hook
// runs on whichever of these starts an opener.
#include <cstddef>
#include <string>

constexpr size_t kMaxRunningOpeners = 4;
constexpr size_t kMaxWaitingOpeners = 16;

enum class OpenerStart { started, queued, dropped, failed };

// Starts `xdg-open path`, or queues it. `failed`: xdg-open could not be run.
OpenerStart openOnDesktop(const std::string& path);

// Called just before each opener starts, so that a watcher of the windows
// it will show can note what is there already. Runs with the openers' lock
// held: it must return quickly and must not open files. Set once at
// start-up, before the first open; null: none.
using OpenerStartHook = void (*)();
void setOpenerStartHook(OpenerStartHook hook);

// For tests: the openers running and waiting now.
size_t runningOpeners();
size_t waitingOpeners();
