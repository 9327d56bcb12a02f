#pragma once
// A line in the log for an exception that a catch-all stopped: where it was
// caught, its type and, for a std::exception, its what(). Each place logs
// each type once for the life of the process, so a fault that repeats with
// every frame or message cannot flood the log.
//
// Call inside a catch block only (it reads the exception being handled).
// Any thread.

// `where` names the place ("screen encoder: the consumer callback").
void logCaughtException(const char* where) noexcept;
