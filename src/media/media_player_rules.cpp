/*
 * Stateless calculations for pacing, read-ahead and logging, plus a small ring of delay samples. A
 * frame rate leads to a picture interval, which in turn bounds the sleep before a picture is
 * shown.
 */
#include "media/media_player_rules.h"

#include <algorithm>
#include <cctype>

namespace player_rules {

double frameRate(int averageNum, int averageDen, int64_t frames, int timeBaseNum, int timeBaseDen,
                 int64_t streamDuration)
{
    if (averageNum != 0)
        return averageDen != 0 ? double(averageNum) / averageDen : 0.0;
    if (frames <= 0 || timeBaseNum <= 0 || timeBaseDen <= 0 || streamDuration <= 0)
        return 0.0;
    // A time base of 1/1000 and a duration of 10000 make 10 seconds, so 250 frames give a rate of
    // 25.
    const double seconds = double(timeBaseNum) / timeBaseDen * double(streamDuration);
    return double(frames) / seconds;
}

int64_t pictureIntervalUs(double frameRate)
{
    // A rate of 25 gives 40000; a rate of exactly 1 takes the fallback.
    return frameRate > 1.0 ? static_cast<int64_t>(1000000.0 / frameRate) : 100000;
}

int64_t readAheadByteCap(bool mp3, bool hasAudioDecoder, int64_t audioBitRate)
{
    if (mp3 && hasAudioDecoder && audioBitRate > 0)
        return 2 * audioBitRate;
    return kDefaultByteCap;
}

bool isMp3Name(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "mp3";
}

int64_t paceSleepUs(int64_t diffUs, int64_t delayUs, int64_t intervalUs)
{
    if (diffUs > 300000)
        return intervalUs + 2 * delayUs;
    if (diffUs < -300000)
        return 0;
    // With an interval of 40000, a picture 100000 ahead sleeps 80000 and one 50000 behind does not
    // sleep.
    return std::clamp<int64_t>(diffUs, 0, 2 * intervalUs);
}

void ScreenDelayEstimate::add(int64_t sampleUs)
{
    samples_[size_t(next_)] = std::clamp<int64_t>(sampleUs, 0, kMaxUs);
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
}

int64_t ScreenDelayEstimate::us() const
{
    if (count_ == 0)
        return 0;
    std::array<int64_t, kSamples> sorted = samples_;
    // Slots fill from index 0, so until the ring is full only the first count_ hold samples; the
    // zeros after them must stay out.
    std::sort(sorted.begin(), sorted.begin() + count_);
    // An even count takes the upper middle: samples 10 and 20 give 20.
    return sorted[size_t(count_ / 2)];
}

std::string redactForLog(const std::string& text)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    const size_t authority = scheme + 3;
    // The authority is cut off first, so an "@" in the path or query is not taken for the end of
    // the user information.
    size_t end = text.find_first_of("/?#", authority);
    if (end == std::string::npos)
        end = text.size();
    std::string host = text.substr(authority, end - authority);
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    std::string path = text.substr(end);
    if (const size_t cut = path.find_first_of("?#"); cut != std::string::npos)
        path.erase(cut);
    return text.substr(0, authority) + host + path;
}

} // namespace player_rules
