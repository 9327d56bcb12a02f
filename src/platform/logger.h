#pragma once
// The shared logger: printf formats, one line per call, callable from any
// thread at once. Lines go to a file, or to standard output when no file was
// given; a logger that is switched off drops everything.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>

class Logger {
public:
    // `file` empty: standard output. The file is opened for appending.
    Logger(const std::filesystem::path& file, bool on);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void setOn(bool on);
    bool isOn() const;
    // False when a file was asked for and could not be opened.
    bool isOpen() const { return out_ != nullptr; }
    void logout(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vlogout(const char* format, va_list args);

private:
    mutable std::mutex mutex_;
    std::FILE* out_ = nullptr;
    bool ownsFile_ = false;
    bool on_ = false;
};

// The process's logger, owned by the application object; null before it is
// created and after it is deleted (then logout drops the line).
void setAppLogger(Logger* logger);
Logger* appLogger();
// Logs through the process's logger. Safe from any thread. A library of ours
// that links its own copy of this module (its archives hidden) and never sets
// a logger of its own logs through the program's: the program exports
// qv_program_vlogout (crash_handler.dynlist), which the library's copy finds.
void logout(const char* format, ...) __attribute__((format(printf, 1, 2)));
