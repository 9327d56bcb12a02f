/*
 * Writes timestamped lines to a file or stdout, one at a time under a mutex. The free logout uses
 * the logger given to setAppLogger; without one it forwards to another copy's exported
 * qv_program_vlogout, and if there is none the line is dropped.
 */
#include "platform/logger.h"

#include <atomic>
#include <dlfcn.h>
#include <ctime>
#include <sys/time.h>

// A file that cannot be opened leaves out_ null, and vlogout then drops its lines. stdout is not
// owned, so the destructor only flushes it.
Logger::Logger(const std::filesystem::path& file, bool on) : on_(on)
{
    if (file.empty()) {
        out_ = stdout;
    } else {
        out_ = std::fopen(file.c_str(), "a");
        ownsFile_ = out_ != nullptr;
    }
}

Logger::~Logger()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ownsFile_)
        std::fclose(out_);
    else if (out_)
        std::fflush(out_);
    out_ = nullptr;
}

void Logger::setOn(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    on_ = on;
}

bool Logger::isOn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return on_;
}

void Logger::logout(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogout(format, args);
    va_end(args);
}

// The lock spans the whole line, so lines from different threads do not mix.
void Logger::vlogout(const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!on_ || !out_)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Microseconds are cut to milliseconds: 45678 prints as .045.
    std::fprintf(out_, "%s.%03ld ", stamp, static_cast<long>(now.tv_usec / 1000));
    std::vfprintf(out_, format, args);
    std::fputc('\n', out_);
    std::fflush(out_);
}

namespace {
std::atomic<Logger*> g_logger{nullptr};
}

// C linkage and default visibility let dlsym find this by its plain name.
extern "C" __attribute__((visibility("default"))) void qv_program_vlogout(const char* format, va_list args)
{
    if (Logger* logger = g_logger.load())
        logger->vlogout(format, args);
}

namespace {

using VlogoutFn = void (*)(const char*, va_list);

// The program's qv_program_vlogout, when this copy of the logger lives in a
// library of ours that keeps its archives to itself (the whiteboard
// library) and the program exports it; null in the program itself.
VlogoutFn programLogger()
{
    static const VlogoutFn found = [] {
        auto fn = reinterpret_cast<VlogoutFn>(dlsym(RTLD_DEFAULT, "qv_program_vlogout"));
        // Finding our own function means there is no other copy to forward to.
        return fn == &qv_program_vlogout ? nullptr : fn;
    }();
    return found;
}

}  // namespace

// Only the pointer is kept: the logger must stay alive while it is set.
void setAppLogger(Logger* logger) { g_logger.store(logger); }
Logger* appLogger() { return g_logger.load(); }

void logout(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (Logger* logger = g_logger.load())
        logger->vlogout(format, args);
    else if (VlogoutFn forward = programLogger())
        forward(format, args);
    va_end(args);
}
