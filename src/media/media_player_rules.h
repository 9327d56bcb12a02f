#pragma once
// The player's rules for file playback as pure functions: the frame rate
// and picture interval, the read-ahead byte cap, the display thread's sleep
// against the audio clock, and what of a URL may be logged; and the estimate
// of a picture's way to the screen, a small value owned by its one user.
// Microseconds throughout. No other state, any thread.
#include <array>
#include <cstdint>
#include <string>

namespace player_rules {

// Read-ahead limits of the read thread.
constexpr int kAudioPacketsAhead = 24;
constexpr int kVideoPacketsAhead = 16;
constexpr int64_t kDefaultByteCap = 64ll << 20;

// The average frame rate num/den when num is not 0; otherwise frames /
// (time base x stream duration) when every term is positive; else 0.
double frameRate(int averageNum, int averageDen, int64_t frames, int timeBaseNum, int timeBaseDen,
                 int64_t streamDuration);
// 1000000 / rate when the rate is above 1, else 100000.
int64_t pictureIntervalUs(double frameRate);

// The byte cap: 2 x the audio bit rate (bits a second taken as bytes) for an
// MP3 file whose decoder reports a positive bit rate, else 64 MiB (an unknown
// rate would make the cap 0 and stall the read thread for good).
int64_t readAheadByteCap(bool mp3, bool hasAudioDecoder, int64_t audioBitRate);

// True when the text after the last "." equals "mp3" in any case.
bool isMp3Name(const std::string& path);

// How long the display thread sleeps before handing over a picture whose
// stamp is `diffUs` ahead of the audio reference (negative: behind).
// `delayUs` is the interval left after decoding and the last hand-over.
// Beyond 300 ms ahead: interval + 2 x delay; beyond 300 ms behind: none.
// Inside: until the reference reaches the stamp, at most two intervals
// (none when the picture is late). Pictures are never dropped.
int64_t paceSleepUs(int64_t diffUs, int64_t delayUs, int64_t intervalUs);

// How long a picture takes from the end of the display thread's sleep until
// the screen shows it (conversion, the hand-over to the UI thread, upload,
// draw and present): the median of the last kSamples measured, each taken as
// 0 to kMaxUs; 0 before the first. A paint that waited for the window to be
// mapped, or for a busy UI thread, moves it only once it is the common case.
class ScreenDelayEstimate {
public:
    static constexpr int kSamples = 9;
    static constexpr int64_t kMaxUs = 200000;

    void add(int64_t sampleUs);
    int64_t us() const;

private:
    std::array<int64_t, kSamples> samples_{};
    int count_ = 0; // samples taken, up to kSamples
    int next_ = 0;  // where the next one goes
};

// The text with a URL's user information and its query and fragment cut
// ("https://u:p@host/a?t=1" -> "https://host/a"); other text unchanged.
std::string redactForLog(const std::string& text);

} // namespace player_rules
