#pragma once
// What an earlier run of this program left behind when it did not shut down
// (a crash, SIGKILL), ended at start-up once the instance lock is ours:
// - processes of our uid, in our network namespace, that run from this
//   program folder (executable or script there; the process manager and the
//   main program left out), each with its process group, and the HTTP
//   server named by its pid file in the runtime folder;
// - the local channels' socket files "Quorvane3-<pid>.sock" whose process is
//   gone and where nobody accepts.
// A live main program of this folder in our namespace means the processes
// are its own: they are then left alone. UI thread, start-up only.
#include <string>

// Returns the number of processes ended.
int endLeftoverCompanions(const std::string& programFolder);
// Returns the number of socket files removed.
int removeStaleChannelSockets();
