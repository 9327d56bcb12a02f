#pragma once
// The main program's single-instance lock (a SingleInstanceLock of this
// name); the process manager waits on it before it starts the program again.
constexpr const char* kInstanceMutexName = "{EA16C3A8-7E12-460C-91BE-8F0542978525}";
