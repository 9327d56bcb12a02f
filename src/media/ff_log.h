#pragma once
// FFmpeg's messages (and libx264's, which its wrapper passes through
// av_log) go to the process's log instead of standard error: warnings and
// errors only, one log line per message line, with FFmpeg's own "[name @
// address]" prefix. Informational output such as x264's statistics at the
// end of an encode is not logged. A burst (a broken stream reports every
// packet) is cut to kMaxLinesPerSecond lines a second, and the number left
// out is logged with the next line that passes.
//
// Threads: FFmpeg calls the hook from any thread; each thread assembles
// its own partial lines. Install once at start-up, before FFmpeg is used
// from other threads.
#include <cstdarg>

namespace ff {

constexpr int kMaxLinesPerSecond = 20;

// Replaces FFmpeg's default log callback (which writes to standard error).
void routeLogToHubLog();

// The hook itself, for tests: `level` as av_log's.
void logHook(void* avClass, int level, const char* format, va_list args);

} // namespace ff
