#pragma once
// Restarting the program: the process manager is asked to start it again
// ("-run"); when the process manager is missing, the program re-executes
// itself at the end of its shutdown instead. The caller then quits.
class CQuorvane3App;

void requestRestart(CQuorvane3App& app);
