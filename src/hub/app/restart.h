#pragma once
// Restarting the program: the process manager is asked to start it again
// ("-run"). False when the process manager is missing: the program is then
// to re-execute itself at the end of its shutdown. The caller then quits.
bool requestRestartByProcessManager();
