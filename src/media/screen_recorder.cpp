// The lesson recorder's life cycle: start, run, pause, stop.
#include "media/screen_recorder.h"
#include "media/screen_recorder_audio_encoder.h"

#include "media/aac_decoder.h"
#include "media/record_audio_source.h"
#include "platform/logger.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <vector>

// Builds a recording, runs it and takes it down again, with the recorder lock held throughout each
// step that changes it. A non-null container_ marks a recording as started: start sets it, run and
// setWatermark need it, and release clears it. A start that fails after registering with the
// capture ends in release, as does each stop, so both leave the same idle state. Pauses never
// touch written frames; they only grow pausedTotalUs_, which is subtracted from the clock to place
// picture and sound. Packets pass through writePacket, whose first failure sets a flag that later
// writes and stopLocked check.
ScreenRecorder::ScreenRecorder(ScreenPictureSource& capture) : capture_(capture) {}

ScreenRecorder::~ScreenRecorder() { shutdown(); }

bool ScreenRecorder::start(const std::string& path, bool enableClientVoice, int fps, int bitRate)
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    // A frame rate of zero is refused here because setPaused divides by fps_.
    if (shutdown_ || container_ || videoThread_ || fps <= 0)
        return false;
    stopping_.store(false);
    writeFailed_.store(false);
    packetsNotWritten_.store(0);
    captureId_ = capture_.start(static_cast<float>(fps));
    // Set at once, so that release gives the capture registration back on each failure path below.
    captureRegistered_ = true;
    // Clearing the lowest bit makes the side even: 1367 becomes 1366. A side of 1 becomes 0 and is
    // refused below.
    width_.store(capture_.width() & ~1);
    height_.store(capture_.height() & ~1);
    fps_ = fps;
    if (width_.load() <= 0 || height_.load() <= 0) {
        logout("ScreenRecorder: no screen picture to record");
        release();
        return false;
    }
    if (avformat_alloc_output_context2(&container_, nullptr, "mp4", path.c_str()) < 0 || !container_) {
        logout("ScreenRecorder: no MP4 container");
        container_ = nullptr;
        release();
        return false;
    }
    audio_ = std::make_unique<AudioEncoder>(*this);
    // The chain stops at the first failure and release frees what was already opened. Streams have
    // to be in the container before avformat_write_header, so both encoders are opened ahead of
    // it.
    if (!openVideo(fps, bitRate) || !openSources(enableClientVoice) || !audio_->open(container_)) {
        release();
        return false;
    }
    audioStream_ = audio_->stream();
    // 4096 frames at 44100 Hz last about 93 ms. The clock is only prepared here; run starts it,
    // after the header is written.
    audioClock_.prepareWithoutDevice(this, &ScreenRecorder::pullAudio, kClockFrames);
    av_dump_format(container_, 0, path.c_str(), 1);
    int error = avio_open(&container_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (error < 0) {
        logout("ScreenRecorder: cannot write %s: %s", path.c_str(), ff::errorText(error).c_str());
        release();
        return false;
    }
    // Fragments at key frames, each flushed when written: a recording that
    // is cut off stays readable up to its last complete fragment.
    container_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    error = avformat_write_header(container_, &options);
    // Freed on success and failure alike: avformat_write_header hands back a dictionary with the
    // options nobody used.
    av_dict_free(&options);
    if (error < 0) {
        logout("ScreenRecorder: cannot write the MP4 header: %s", ff::errorText(error).c_str());
        release();
        return false;
    }
    // From here on nothing can fail. The counts are cleared only now, so a failed start leaves
    // those of the last recording readable.
    capture_.setDrawCursor(true);
    videoFrames_.store(0);
    overflowBytes_.store(0);
    {
        std::lock_guard<std::mutex> s(statisticsLock_);
        lastAudio_ = RecorderStatistics{};
    }
    return true;
}

// The two kinds of sound fail differently: without a voice decoder the start fails, while missing
// or unusable PC devices only leave the track silent.
bool ScreenRecorder::openSources(bool enableClientVoice)
{
    if (enableClientVoice) {
        voiceDecoder_ = std::make_unique<AacDecoder>();
        if (!voiceDecoder_->open(&ScreenRecorder::onClientPcm, this)) {
            logout("ScreenRecorder: no decoder for the client's voice");
            return false;
        }
        hasVoice_.store(true);
        return true;
    }
    std::vector<AudioDeviceInfo> devices;
    AudioInputInterface::listDevices(devices);
    for (const AudioDeviceInfo& device : devices) {
        if (device.kind != AudioSourceKind::loopback)
            continue;
        auto input = std::make_unique<AudioInputInterface>();
        int rate = kSampleRate, channels = 2, bits = 16;
        if (input->open(device, rate, channels, bits)) {
            auto source = std::make_unique<RecordAudioSource>(std::move(input), channels, rate, bits,
                                                              RecordAudioSource::systemSound, *this);
            // A source that is not ready is destroyed at the end of this block, and its input with
            // it.
            if (source->ready())
                systemSound_ = std::move(source);
        }
        break;  // only the first loopback source is tried
    }
    for (const AudioDeviceInfo& device : devices) {
        // Devices that do not match, do not open or give no ready source are passed over; the
        // search ends at the first that works.
        if (device.kind != AudioSourceKind::captureDevice || getCaptureFormFactor(device.sourceName) != 4)
            continue;
        auto input = std::make_unique<AudioInputInterface>();
        int rate = kSampleRate, channels = 2, bits = 16;
        if (!input->open(device, rate, channels, bits))
            continue;
        auto source = std::make_unique<RecordAudioSource>(std::move(input), channels, rate, bits,
                                                          RecordAudioSource::microphone, *this);
        if (source->ready()) {
            microphone_ = std::move(source);
            break;
        }
    }
    if (!systemSound_ && !microphone_)
        logout("ScreenRecorder: no system sound and no microphone; the sound track is silent");
    return true;
}

void ScreenRecorder::setWatermark(const std::string& path)
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    // Only between start and run: the size must be known to load the picture, and the video thread
    // reads watermark_ without a lock once it runs.
    if (!container_ || videoThread_)
        return;
    watermark_ = loadWatermark(path, width_.load(), height_.load());
    hasWatermark_.store(watermark_.present());
}

void ScreenRecorder::run()
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    if (!container_ || videoThread_)
        return;
    paused_.store(false);
    stopping_.store(false);
    pausedTotalUs_.store(0);
    // -1 means no frame yet: videoEndUs then returns 0, and a resume skips the one-interval rule.
    lastVideoPtsMs_.store(-1);
    lastVideoStampUs_.store(-1);
    {
        MyMutexLocker mix(mixLock_);
        mix_.resetBuffer();
    }
    // The position is stored before the flag, so whoever sees resync_ set also finds the position
    // that belongs to it.
    resyncPositionUs_.store(0);
    resync_.store(true);
    // The start time and the resets above come before the threads and clocks that depend on them.
    startUs_.store(av_gettime_relative());
    recording_.store(true);
    videoThread_ = startThread([this] { encodeThread(); }, "screen recorder: the video thread");
    audioClock_.start();
    if (systemSound_)
        systemSound_->start();
    if (microphone_)
        microphone_->start();
}

// Asking for the state it is already in changes nothing, so a repeated pause keeps its first start
// time.
void ScreenRecorder::setPaused(bool pause)
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    const int64_t now = av_gettime_relative();
    if (pause && !paused_.load()) {
        pauseStartUs_.store(now);
    } else if (!pause && paused_.load()) {
        const int64_t before = pausedTotalUs_.load();
        int64_t total = before + now - pauseStartUs_.load();
        // The time line goes on one interval after the last frame.
        const int64_t last = lastVideoStampUs_.load();
        // At 25 fps, with the last frame at 1000000 and a pause from position 1010000 lasting 4 s,
        // total is 4000000 and the position 1010000, short of next at 1040000. Total shrinks by
        // 30000 to 3970000, which puts the resume exactly at 1040000. After a pause of only 10 ms
        // the result would fall below the earlier total, so it is held at before.
        if (last >= 0 && fps_ > 0) {
            const int64_t next = last + 1000000 / fps_;
            const int64_t position = now - startUs_.load() - total;
            if (position < next)
                total = std::max(before, total - (next - position));
        }
        pausedTotalUs_.store(total);
        resumeUs_.store(now);
        // What was buffered belongs before the pause; the sound goes on
        // from the picture's position.
        {
            MyMutexLocker mix(mixLock_);
            mix_.resetBuffer();
        }
        // Uses the total stored just above, so the sound is set to the corrected position.
        resyncPositionUs_.store(videoPositionUs(now));
        resync_.store(true);
    }
    // Stored last: a thread that sees the new state also finds the pause start or the new total.
    paused_.store(pause);
}

void ScreenRecorder::pushClientVoice(const uint8_t* data, int length)
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    // The recorder lock is kept through the decode, so stopLocked cannot free the decoder
    // meanwhile. Packets that come before run are dropped too.
    if (!voiceDecoder_ || paused_.load() || stopping_.load() || !recording_.load() || !data || length <= 0)
        return;
    voiceDecoder_->decode(data, length);
}

bool ScreenRecorder::stop()
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    return stopLocked();
}

// Takes the recording down from its inputs to its file: sources and voice, audio clock, video
// thread, then the last sound and the trailer. With nothing started it returns false.
bool ScreenRecorder::stopLocked()
{
    stopping_.store(true);
    recording_.store(false);
    // Both halted before either goes: a source's thread mixes the other's buffer.
    if (systemSound_)
        systemSound_->halt();
    if (microphone_)
        microphone_->halt();
    systemSound_.reset();
    microphone_.reset();
    if (voiceDecoder_) {
        voiceDecoder_->close();
        voiceDecoder_.reset();
    }
    hasVoice_.store(false);
    // audio_ belongs to the clock's thread until this close; only then may the code below use it.
    audioClock_.close();
    // Waits without limit, so lastVideoPtsMs_ is final when the sound is aligned to it and no
    // video packet can follow the trailer.
    waitForEvent(videoThread_, kInfiniteWait);
    bool wrote = false;
    if (container_) {
        if (container_->pb && audio_) {
            // The sound ends with the picture: silence added or the surplus cut.
            // After a failed write the file ends with its last fragment; the
            // rest would fail alike.
            if (!writeFailed_.load())
                audio_->alignTo(videoEndUs() * kSampleRate / 1000000, false);
            // Runs after a failed write as well; writePacket then only counts the packets, for the
            // log line below.
            audio_->encode(true);
            audio_->flush();
            {
                std::lock_guard<std::mutex> s(statisticsLock_);
                // Copied before release destroys the encoder, so statistics() still answers after
                // the stop.
                audio_->countInto(lastAudio_);
            }
            // Taken only after the flush, because writePacket locks this same non-recursive mutex.
            std::lock_guard<std::mutex> muxer(muxerLock_);
            if (!writeFailed_.load()) {
                int error = av_write_trailer(container_);
                if (error < 0)
                    logout("ScreenRecorder: the trailer was not written: %s", ff::errorText(error).c_str());
            }
        }
        if (writeFailed_.load())
            logout("ScreenRecorder: %lld packets after the failed write were not written",
                   static_cast<long long>(packetsNotWritten_.load()));
        // Read before release closes the file. It is true after a failed write too, since a file
        // was open.
        wrote = container_->pb != nullptr;
        const RecorderStatistics s = statistics();
        logout("ScreenRecorder: stopped: %lld frames, %lld samples (%lld silent inserted, %lld dropped), "
               "%lld bytes over the buffer limits",
               static_cast<long long>(s.videoFrames), static_cast<long long>(s.audioSamples),
               static_cast<long long>(s.insertedSamples), static_cast<long long>(s.droppedSamples),
               static_cast<long long>(s.overflowBytes));
    }
    release();
    return wrote;
}

void ScreenRecorder::shutdown()
{
    // stop takes the recorder lock itself, so it is called before the lock is taken here.
    stop();
    std::lock_guard<std::mutex> lock(recorderLock_);
    shutdown_ = true;
}

// Frees whatever start made, in reverse; recorder lock held, threads gone.
void ScreenRecorder::release()
{
    // Already empty when coming from stopLocked; a failed start arrives here with them still set.
    systemSound_.reset();
    microphone_.reset();
    if (voiceDecoder_) {
        voiceDecoder_->close();
        voiceDecoder_.reset();
    }
    hasVoice_.store(false);
    audioClock_.close();
    video_.reset();
    audio_.reset();
    if (container_) {
        // avformat_free_context does not close the output, so that is done first. It does free the
        // streams, hence the two pointers cleared afterwards.
        if (container_->pb)
            avio_closep(&container_->pb);
        avformat_free_context(container_);
        container_ = nullptr;
    }
    videoStream_ = audioStream_ = nullptr;
    // The flag keeps a release without a registration, or a second one, from stopping a capture
    // this recorder does not hold.
    if (captureRegistered_) {
        capture_.stop(captureId_);
        capture_.setDrawCursor(false);
        captureRegistered_ = false;
    }
    {
        MyMutexLocker mix(mixLock_);
        mix_.resetBuffer();
    }
    watermark_ = Watermark{};
    hasWatermark_.store(false);
    recording_.store(false);
}

// Returns true only when the muxer accepted the packet. The first error sets writeFailed_, and
// from then on packets are counted and refused.
bool ScreenRecorder::writePacket(AVPacket* packet, AVCodecContext* codec, AVStream* stream)
{
    {
        std::lock_guard<std::mutex> lock(muxerLock_);
        if (!container_ || !stream)
            return false;
        if (writeFailed_.load()) {
            packetsNotWritten_.fetch_add(1);
            return false;
        }
        // The muxer may choose its own stream time base when the header is written. A stamp of 40
        // in 1/1000 becomes 640 if the stream counts in 1/16000.
        ff::rescalePacket(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int error = av_interleaved_write_frame(container_, packet);
        if (error >= 0)
            return true;
        writeFailed_.store(true);
        logout("ScreenRecorder: writing the recording failed, the recording stops: %s",
               ff::errorText(error).c_str());
    }
    // Called after the muxer lock is released, so the handler does not hold up the other writing
    // thread.
    if (onWriteFailure_)
        onWriteFailure_();
    return false;
}

bool ScreenRecorder::stopIfWriteFailed()
{
    std::lock_guard<std::mutex> lock(recorderLock_);
    // writeFailed_ stays set after a stop, so container_ tells whether that recording still
    // exists; start clears the flag for the next. Test and stop share one lock, so no new
    // recording can slip in between.
    return writeFailed_.load() && container_ && stopLocked();
}

// With a start at 10 s, 2 s paused in total and a clock at 15 s, the position is 3 s, given in
// microseconds.
int64_t ScreenRecorder::videoPositionUs(int64_t nowUs) const
{
    return nowUs - startUs_.load() - pausedTotalUs_.load();
}

int64_t ScreenRecorder::timelineUs() const
{
    // pausedTotalUs_ grows only at the resume, so during a pause the clock is replaced by the
    // pause's start and the result stands still.
    return videoPositionUs(paused_.load() ? pauseStartUs_.load() : av_gettime_relative());
}

int64_t ScreenRecorder::videoEndUs() const
{
    const int64_t last = lastVideoPtsMs_.load();
    if (last < 0 || fps_ <= 0)
        return 0;
    // The last frame lasts one interval: at 25 fps a stamp of 1960 ms ends at 2000000, which
    // stopLocked turns into 88200 samples.
    return last * 1000 + 1000000 / fps_;
}

RecorderStatistics ScreenRecorder::statistics() const
{
    RecorderStatistics s;
    {
        std::lock_guard<std::mutex> lock(statisticsLock_);
        s = lastAudio_;
    }
    // These two are live counters, while the audio counts are the last copy stored under the
    // statistics lock.
    s.videoFrames = videoFrames_.load();
    s.overflowBytes = overflowBytes_.load();
    return s;
}
