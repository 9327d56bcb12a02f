#include "media/ff_log.h"

#include "capture/common/clock.h"
#include "platform/logger.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <string>

namespace {

std::atomic<int64_t> windowStartMs{0};
std::atomic<int> linesInWindow{0};
std::atomic<int> linesLeftOut{0};

// True when one more line fits into this second's share.
bool admitLine()
{
    const int64_t now = gettime();
    int64_t start = windowStartMs.load();
    if (now - start >= 1000 && windowStartMs.compare_exchange_strong(start, now))
        linesInWindow.store(0);
    if (linesInWindow.fetch_add(1) < ff::kMaxLinesPerSecond)
        return true;
    linesLeftOut.fetch_add(1);
    return false;
}

void emitLine(std::string& line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty() || !admitLine())
        return;
    if (const int left = linesLeftOut.exchange(0); left > 0)
        logout("ffmpeg: %d lines left out", left);
    logout("ffmpeg: %s", line.c_str());
}

} // namespace

namespace ff {

void logHook(void* avClass, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING)
        return;
    // A message may come in pieces; a line is logged once it is complete.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(avClass, level, format, args, piece, sizeof piece, &printPrefix);
    pending += piece;
    if (pending.size() > 4096) // a runaway piece without an end of line
        pending.push_back('\n');
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        emitLine(line);
    }
}

void routeLogToHubLog()
{
    av_log_set_callback(&logHook);
}

} // namespace ff
