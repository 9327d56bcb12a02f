/*
 * Carries PCM from an audio input to the source buffer and prompts the recorder to mix it. onPcm
 * converts a block when needed; a microphone block goes straight to appendSource, while system
 * sound waits in pending_ until pullLoopback takes it out at the silent clock's pace. Both
 * callbacks move nothing while the recorder is paused or not recording. Destruction begins with
 * halt, so the callbacks end before what they use is freed.
 */
#include "media/record_audio_source.h"

#include "media/screen_recorder.h"
#include "platform/logger.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <vector>

int appendBounded(MyBuffer& buffer, const uint8_t* data, int length, int limitBytes)
{
    int dropped = 0;
    // With a limit of 100, 20 bytes held and 130 arriving, 20 + 30 = 50 are dropped and the
    // block's last 100 remain.
    if (length > limitBytes) {
        // Only the newest bytes of an oversized block can stay.
        dropped += buffer.getLen() + (length - limitBytes);
        buffer.resetBuffer();
        data += length - limitBytes;
        length = limitBytes;
    } else if (buffer.getLen() + length > limitBytes) {
        int excess = buffer.getLen() + length - limitBytes;
        // Rounded up to whole frames so the front stays on a frame boundary: limit 100, 92 held
        // and 14 arriving give an excess of 6, and 8 bytes go.
        excess = (excess + 3) & ~3;
        buffer.eraseData(excess);
        dropped += excess;
    }
    buffer.appendBuffer(data, length);
    return dropped;
}

RecordAudioSource::RecordAudioSource(std::unique_ptr<AudioInputInterface> input, int channels, int sampleRate,
                                     int bits, Type type, ScreenRecorder& recorder)
    : input_(std::move(input)), channels_(channels), sampleRate_(sampleRate), bits_(bits), type_(type),
      recorder_(recorder)
{
    if (channels_ != 2 || sampleRate_ != ScreenRecorder::kSampleRate || bits_ != 16) {
        // Built from what the input really delivers: 16-bit interleaved
        // samples of its own rate and channel count.
        AVChannelLayout in, out;
        av_channel_layout_default(&in, channels_ > 0 ? channels_ : 1);
        av_channel_layout_default(&out, 2);
        // Tested left to right, so a wrong sample size, rate or channel count is refused before
        // swresample is asked for anything.
        ready_ = bits_ == 16 && sampleRate_ > 0 && channels_ > 0 &&
                 swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, ScreenRecorder::kSampleRate, &in,
                                     AV_SAMPLE_FMT_S16, sampleRate_, 0, nullptr) >= 0 &&
                 swr_init(resampler_) >= 0;
        if (!ready_)
            logout("RecordAudioSource: no converter from %d channels, %d Hz, %d bits", channels_, sampleRate_, bits_);
    }
    if (type_ == systemSound)
        silentClock_.prepareWithoutDevice(this, &RecordAudioSource::pullLoopback, ScreenRecorder::kClockFrames);
    input_->setCallback(&RecordAudioSource::onPcm, this);
}

RecordAudioSource::~RecordAudioSource()
{
    halt();
    input_.reset();
    swr_free(&resampler_);
    if (dropped_.load() > 0)
        logout("RecordAudioSource: %lld bytes dropped from full buffers", static_cast<long long>(dropped_.load()));
}

void RecordAudioSource::halt()
{
    // The destructor calls this again after an explicit halt, so stop and close must both bear a
    // second call.
    input_->stop();
    silentClock_.close();
}

void RecordAudioSource::start()
{
    input_->start();
    if (type_ == systemSound)
        silentClock_.start();
}

void RecordAudioSource::appendSource(const uint8_t* data, int length)
{
    {
        MyMutexLocker lock(sourceLock_);
        dropped_ += appendBounded(source_, data, length, kRecordBufferLimitBytes);
    }
    // Called after the source lock is released, since mixSources takes source locks itself.
    recorder_.mixSources();
}

void RecordAudioSource::onPcm(const uint8_t* data, size_t length, void* user)
{
    auto* self = static_cast<RecordAudioSource*>(user);
    if (self->recorder_.paused() || !self->recorder_.recording() || length == 0)
        return;
    const uint8_t* bytes = data;
    int count = static_cast<int>(length);
    std::vector<uint8_t> converted;
    if (self->resampler_) {
        const int inFrames = count / (self->bits_ * self->channels_ / 8);
        // Stereo 48000 Hz input of 1920 bytes is 480 frames, giving 441 + 256 = 697 frames of
        // room; the extra 256 leave space for samples the resampler held back earlier.
        const int room = static_cast<int>(static_cast<int64_t>(inFrames) * ScreenRecorder::kSampleRate /
                                          self->sampleRate_) + 256;
        converted.resize(static_cast<size_t>(room) * 4);
        uint8_t* out[1] = {converted.data()};
        const uint8_t* in[1] = {data};
        const int frames = swr_convert(self->resampler_, out, room, in, inFrames);
        if (frames <= 0)
            return;
        bytes = converted.data();
        count = frames * 4;
    }
    if (self->type_ == systemSound) {
        MyMutexLocker lock(self->pendingLock_);
        self->dropped_ += appendBounded(self->pending_, bytes, count, kRecordBufferLimitBytes);
        return;  // the silent clock moves it on
    }
    self->appendSource(bytes, count & ~3);
}

void RecordAudioSource::pullLoopback(uint8_t* buffer, int length, void* user)
{
    auto* self = static_cast<RecordAudioSource*>(user);
    // Silence first: an early return or a short takeData leaves the rest of the block zero.
    std::memset(buffer, 0, static_cast<size_t>(length));
    if (self->recorder_.paused() || !self->recorder_.recording())
        return;
    {
        MyMutexLocker lock(self->pendingLock_);
        self->pending_.takeData(buffer, length);
    }
    self->appendSource(buffer, length);
    // The samples are already copied, so the clock gets silence back.
    std::memset(buffer, 0, static_cast<size_t>(length));
}
