// The lesson recorder's sound: the mix buffer, the audio clock's pulls and
// the AAC encoder behind them.
#include "media/screen_recorder.h"
#include "media/screen_recorder_audio_encoder.h"

#include "media/aac_decoder.h"
#include "media/record_audio_source.h"
#include "platform/logger.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace {
constexpr int kFrameBytes = 4;  // 16-bit stereo

int64_t samplesOf(int64_t us) { return us * ScreenRecorder::kSampleRate / 1000000; }
}  // namespace

void ScreenRecorder::appendMix(const uint8_t* data, int length)
{
    MyMutexLocker lock(mixLock_);
    if (mix_.getLen() == 0)
        mixArrivalUs_ = av_gettime_relative();
    overflowBytes_ += appendBounded(mix_, data, length, kRecordBufferLimitBytes);
}

void ScreenRecorder::onClientPcm(const uint8_t* pcm, int bytes, void* user)
{
    // The client's stream decodes to 16-bit stereo 44100 Hz: it goes into
    // the mix as it is.
    static_cast<ScreenRecorder*>(user)->appendMix(pcm, bytes);
}

void ScreenRecorder::mixSources()
{
    RecordAudioSource* system = systemSound_.get();
    RecordAudioSource* mic = microphone_.get();
    if (system && mic) {
        MyMutexLocker systemLock(system->lock());
        MyMutexLocker micLock(mic->lock());
        const int n = std::min(system->buffer().getLen(), mic->buffer().getLen()) & ~1;
        if (n > 0) {
            auto* s = reinterpret_cast<int16_t*>(system->buffer().getBuffer());
            const auto* m = reinterpret_cast<const int16_t*>(mic->buffer().getBuffer());
            for (int i = 0; i < n / 2; ++i)
                s[i] = static_cast<int16_t>(m[i] / 2 + s[i] / 2);
            appendMix(reinterpret_cast<const uint8_t*>(s), n);
            system->buffer().eraseData(n);
            mic->buffer().eraseData(n);
        }
    }
    RecordAudioSource* q = system ? system : mic;
    if (!q)
        return;
    MyMutexLocker lock(q->lock());
    if (q->buffer().getLen() > 0)
        appendMix(reinterpret_cast<const uint8_t*>(q->buffer().getBuffer()), q->buffer().getLen());
    q->buffer().resetBuffer();
}

void ScreenRecorder::pullAudio(uint8_t* buffer, int length, void* user)
{
    auto* self = static_cast<ScreenRecorder*>(user);
    std::memset(buffer, 0, static_cast<size_t>(length));
    if (self->paused_.load() || self->stopping_.load() || !self->audio_)
        return;
    AudioEncoder& audio = *self->audio_;
    const int64_t now = av_gettime_relative();
    if (self->resync_.exchange(false)) {
        audio.alignTo(samplesOf(self->resyncPositionUs_.load()), false);
        self->leadIn_ = true;
    }
    int taken = 0;
    int64_t arrivalUs = 0;
    {
        MyMutexLocker lock(self->mixLock_);
        arrivalUs = self->mixArrivalUs_;
        taken = self->mix_.takeData(buffer, length) & ~(kFrameBytes - 1);
        if (self->mix_.getLen() > 0)
            self->mixArrivalUs_ = now;  // the rest came before this pull at the latest
    }
    if (self->leadIn_) {
        // Until sound comes after a resync, silence reaches the present only;
        // the first sound is placed where it arrived.
        if (taken == 0) {
            audio.alignTo(samplesOf(self->videoPositionUs(now)), true);
        } else {
            audio.alignTo(samplesOf(self->videoPositionUs(arrivalUs)), true);
            audio.append(buffer, taken);
            self->leadIn_ = false;
        }
    } else {
        audio.append(buffer, length);  // the taken bytes, then silence
    }
    audio.encode(false);
    {
        std::lock_guard<std::mutex> lock(self->statisticsLock_);
        audio.countInto(self->lastAudio_);
    }
    std::memset(buffer, 0, static_cast<size_t>(length));
}
