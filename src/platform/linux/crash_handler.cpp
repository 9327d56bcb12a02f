/*
 * Catches fatal signals, writes a report through a plain file descriptor and then lets the signal
 * end the process. installCrashHandler chooses the path and hooks onCrash to the signals; an
 * uncaught exception takes the same road, since onTerminate marks it and aborts. onCrash lets one
 * thread through to writeReport, then raises the signal again with its default action. The
 * sigaction and signal defined here drop changes to the crash signals once lockCrashHandler has
 * set g_locked, while the handler's own changes go round them through realSigaction.
 */
#include "platform/crash_handler.h"

#include "platform/state_folder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;

// Filled at installation, so the handler builds no string; while it is empty, writeReport writes
// nothing.
char g_reportPath[4096];
std::atomic<bool> g_locked{false};
// Thread id of the first thread to enter onCrash; 0 while none has.
std::atomic<long> g_crashingThread{0};
std::atomic<bool> g_uncaughtException{false};

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
using SignalFn = sighandler_t (*)(int, sighandler_t);

SigactionFn realSigaction()
{
    // RTLD_NEXT skips the sigaction defined below, which would otherwise call itself.
    // installCrashHandler makes the first call, so the pointer is already cached when a crash
    // comes.
    static SigactionFn fn = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
    return fn;
}

bool isCrashSignal(int sig)
{
    for (int s : kCrashSignals)
        if (s == sig)
            return true;
    return false;
}

// ---- async-signal-safe output ----
void put(int fd, const char* text) { ssize_t r = write(fd, text, strlen(text)); (void)r; }

void putNumber(int fd, unsigned long long value, int base)
{
    char digits[32];
    int n = 0;
    // Digits come out lowest first and are reversed below: 139 in base 10 is stored as 9, 3, 1.
    // The do-while makes 0 print one digit.
    do {
        int d = static_cast<int>(value % static_cast<unsigned>(base));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= static_cast<unsigned>(base);
    } while (value && n < 31);
    char out[34];
    int k = 0;
    if (base == 16) {
        out[k++] = '0';
        out[k++] = 'x';
    }
    while (n)
        out[k++] = digits[--n];
    ssize_t r = write(fd, out, static_cast<size_t>(k));
    (void)r;
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void copyFile(int to, const char* path)
{
    int from = open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return;
    char chunk[4096];
    ssize_t n;
    while ((n = read(from, chunk, sizeof chunk)) > 0) {
        ssize_t w = write(to, chunk, static_cast<size_t>(n));
        (void)w;
    }
    close(from);
}

void writeReport(int sig, siginfo_t* info)
{
    int fd = g_reportPath[0] ? open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (fd < 0)
        return;
    put(fd, "Quorvane3 crash report\nsignal: ");
    put(fd, signalName(sig));
    put(fd, " (");
    putNumber(fd, static_cast<unsigned>(sig), 10);
    put(fd, ")");
    if (info) {
        put(fd, " code ");
        // A negative code prints as its unsigned value: -6 becomes 4294967290.
        putNumber(fd, static_cast<unsigned>(info->si_code), 10);
        put(fd, " address ");
        putNumber(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
    }
    if (g_uncaughtException.load())
        put(fd, "\ncause: uncaught C++ exception");
    put(fd, "\nprocess: ");
    putNumber(fd, static_cast<unsigned long long>(getpid()), 10);
    put(fd, "\nthread: ");
    putNumber(fd, static_cast<unsigned long long>(syscall(SYS_gettid)), 10);
    put(fd, "\nbacktrace:\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    put(fd, "loaded libraries:\n");
    // The mappings tell which library a backtrace address falls in, and at what offset.
    copyFile(fd, "/proc/self/maps");
    close(fd);
}

void onCrash(int sig, siginfo_t* info, void*)
{
    long self = syscall(SYS_gettid);
    long expected = 0;
    // On failure, expected receives the id already stored, which tells a second fault in this
    // thread from a crash in another.
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self)
            _exit(128 + sig);  // crashed inside the handler
        for (;;)
            pause();  // another thread is reporting; it ends the process
    }
    writeReport(sig, info);
    put(STDERR_FILENO, "Fatal Error\n");
    // End by the same signal, so the exit status tells what happened.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Must be the real function: once locked, the guarded one would leave onCrash installed.
    realSigaction()(sig, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    // The signal is blocked while its handler runs, so without this raise() would only leave it
    // pending.
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onTerminate()
{
    // Set before abort(), whose SIGABRT brings this thread into onCrash, where the report reads
    // the flag.
    g_uncaughtException = true;
    abort();
}

void chooseReportPath()
{
    std::string path = (writableProgramFolder() / "Quorvane3.dmp").string();
    // The last byte is never written and stays 0, so a cut path is still terminated.
    std::strncpy(g_reportPath, path.c_str(), sizeof g_reportPath - 1);
}

}  // namespace

// Interposed for the whole process when the executable exports them.
extern "C" int sigaction(int sig, const struct sigaction* act, struct sigaction* old)
{
    SigactionFn real = realSigaction();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    // A query with a null act passes through as usual. A blocked change still returns the real
    // call's result, so the caller sees success.
    if (act && g_locked.load() && isCrashSignal(sig))
        return real(sig, nullptr, old);  // report the current handler, change nothing
    return real(sig, act, old);
}

extern "C" sighandler_t signal(int sig, sighandler_t handler)
{
    struct sigaction act {}, old {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    if (sigaction(sig, &act, &old) != 0)
        return SIG_ERR;
    // The sigaction call above reports success even when it changed nothing, so the refusal is
    // told here.
    if (g_locked.load() && isCrashSignal(sig))
        return SIG_ERR;
    return old.sa_handler;
}

void installCrashHandler()
{
    chooseReportPath();
    // Load the unwinder now: backtrace() may allocate on its first call.
    void* warm[2];
    backtrace(warm, 2);

    static char* altStack = static_cast<char*>(std::malloc(kAltStackSize));
    if (altStack) {
        stack_t ss {};
        ss.ss_sp = altStack;
        ss.ss_size = kAltStackSize;
        // Gives the calling thread a separate stack for SA_ONSTACK handlers, so onCrash can run
        // there even after a stack overflow.
        sigaltstack(&ss, nullptr);
    }
    struct sigaction act {};
    act.sa_sigaction = onCrash;
    act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&act.sa_mask);
    for (int sig : kCrashSignals)
        realSigaction()(sig, &act, nullptr);
    std::set_terminate(onTerminate);
}

bool lockCrashHandler()
{
    // The lock holds even when the check below returns false.
    g_locked = true;
    // The guard works only if libraries bind to our sigaction.
    void* bound = dlsym(RTLD_DEFAULT, "sigaction");
    return bound == reinterpret_cast<void*>(&sigaction);
}

const char* crashReportPath() { return g_reportPath; }
