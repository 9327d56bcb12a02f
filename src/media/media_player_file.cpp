// The file engine: opening a file, a URL or a phone-held file, the read
// thread, the end waiter, seeking, pausing and the position.
#include "media/media_player_file_engine.h"

#include "capture/common/clock.h"
#include "media/adts_duration.h"
#include "media/media_player_rules.h"
#include "platform/logger.h"

#include <SDL.h>

#include <QString>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t kMaxNameBytes = 2048; // the UTF-8 form, with its NUL
constexpr int kVideoDecodeThreads = 4;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A decoder for the stream, opened; null when there is none or it fails.
ff::CodecContextPtr openDecoder(const AVStream* stream)
{
    // avcodec_find_decoder gives null for a codec this FFmpeg build lacks. openStreams then treats
    // the stream as absent, so a file with an unknown video codec can still play its sound.
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return nullptr;
    // The decoder needs the unit of the packet stamps, and it must be set before avcodec_open2 so
    // that the decoder has it from its first packet.
    context->pkt_timebase = stream->time_base;
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
        // Frame threading makes the decoder hold back a few pictures while its threads work on
        // them. They come out at the end because the read thread queues an empty packet, which
        // dispProc turns into a drain.
        context->thread_count = kVideoDecodeThreads;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

// Takes the first stream in container order, not the best one. The index -1 stands for "absent",
// which the rest of the engine tests with >= 0.
int firstStreamOf(const AVFormatContext* input, AVMediaType type)
{
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    return -1;
}

} // namespace

FileEngine::FileEngine(PlayerSink sink, const MediaPlayerOptions& options)
    : PlayerEngine(std::move(sink)), options_(options), remote_(options.remote)
{
}

FileEngine::~FileEngine()
{
    // The window closes an engine before it destroys it; this covers one
    // whose open failed. Then the sound output, the packets, the decoders
    // and the input go, in that order.
    close(0);
    serverLatency_.stop();
    // The sound output's pull runs on its own thread, which close() does not join, and it uses
    // audioQueue_, audioDecoder_ and leftoverPcm_. It therefore has to end before those are
    // cleared and freed below.
    sound_.close();
    audioQueue_.clear();
    videoQueue_.clear();
    releaseInput();
}

void FileEngine::close(int closeSleepMs)
{
    // The destructor calls close() again after the window's own close; that second call returns
    // here, so the joins run once.
    if (beginClose())
        return;
    // Wakes every thread of the open: blocking demuxer reads and waits for
    // the phone.
    interruptReads_.store(true);
    remote_.abort();
    if (closeSleepMs > 0)
        sleep2(unsigned(closeSleepMs));
    // An engine that was never started, or that shows no pictures, has threads that are not
    // joinable, and join() on those would throw.
    for (std::thread* t : {&readThread_, &dispThread_})
        if (t->joinable())
            t->join();
    // The read thread has ended, so the waiter it may have started is set.
    if (endWaiter_.joinable())
        endWaiter_.join();
}

// FFmpeg polls this during blocking input work; a result of 1 makes the operation fail. A deadline
// of 0 means no limit. With a deadline of 15000, a poll at 15000 still goes on and one at 15001
// aborts.
int FileEngine::interruptCallback(void* engine)
{
    auto* self = static_cast<FileEngine*>(engine);
    if (self->interruptReads_.load())
        return 1;
    const int64_t deadline = self->openDeadlineMs_.load();
    return deadline != 0 && gettime() > deadline ? 1 : 0;
}

bool FileEngine::openPath(const std::string& pathOrUrl, MediaSource source)
{
    std::string name;
    AVDictionary* options = nullptr;
    if (source == MediaSource::ownFile) {
        std::error_code ignored;
        // The explicit scheme pins the name to FFmpeg's file protocol whatever characters the path
        // holds. The error_code form does not throw; if it fails it gives an empty path.
        name = "file:" + std::filesystem::absolute(pathOrUrl, ignored).string();
        // FFmpeg hands the whitelist on to inputs opened from within this one, so a local playlist
        // cannot pull in a network address.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
    } else {
        name = pathOrUrl;
        av_dict_set(&options, "protocol_whitelist", "http,https", 0);
    }
    // The limit counts the NUL and, for own files, the "file:" prefix: a name of 2047 bytes
    // passes, one of 2048 is refused. No open has taken the options yet, so they are freed here.
    if (name.size() + 1 > kMaxNameBytes || (source == MediaSource::clientUrl && !NetworkInput::isNetworkUrl(name))) {
        av_dict_free(&options);
        logout("open failed: %s", player_rules::redactForLog(pathOrUrl.substr(0, 256)).c_str());
        return false;
    }
    interruptReads_.store(false);
    // One deadline covers both opening the input and reading the stream information in
    // openStreams, so a slow source cannot use the timeout twice.
    openDeadlineMs_.store(gettime() + options_.openTimeoutMs);
    const AVIOInterruptCB interrupt{&FileEngine::interruptCallback, this};
    int error = 0;
    if (source == MediaSource::clientUrl) {
        NetworkInputOptions network;
        network.policy = options_.outbound;
        network.connectTimeoutMs = options_.openTimeoutMs;
        network.readTimeoutMs = options_.networkReadTimeoutMs;
        network.verbose = options_.traceNetwork;
        network_ = std::make_unique<NetworkInput>(std::move(network));
        input_ = network_->open(name, &options, interrupt, error);
    } else {
        input_ = ff::openInput(name.c_str(), nullptr, &options, &error, &interrupt);
    }
    // FFmpeg leaves options it did not recognise in the dictionary, so it is freed after success
    // and failure alike.
    av_dict_free(&options);
    if (!input_) {
        network_.reset();
        openDeadlineMs_.store(0);
        logout("avformat_open_input failed: %s", ff::errorText(error).substr(0, 1024).c_str());
        logout("open failed: %s", player_rules::redactForLog(pathOrUrl).c_str());
        return false;
    }
    remoteMode_ = false;
    return openStreams(pathOrUrl);
}

bool FileEngine::openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session, int64_t opener,
                            RemoteFileLink::Send send)
{
    // Has to come before openInput, which already reads and seeks through remote_ while it probes
    // the format.
    remote_.begin(session, fileSize, opener, std::move(send));
    auto* buffer = static_cast<unsigned char*>(av_malloc(RemoteFileLink::kIoBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, RemoteFileLink::kIoBufferBytes, 0, &remote_,
                                                  &RemoteFileLink::readCallback, nullptr,
                                                  &RemoteFileLink::seekCallback)
                             : nullptr;
    if (!io) {
        // avio_alloc_context takes over the buffer when it succeeds; when it fails the buffer is
        // still ours. av_free accepts null, which covers a failed av_malloc.
        av_free(buffer);
        remote_.end();
        return false;
    }
    interruptReads_.store(false);
    openDeadlineMs_.store(gettime() + options_.openTimeoutMs);
    // While FFmpeg is inside readCallback it cannot poll interruptCallback, so the waits for the
    // phone get the same limit separately. openStreams passes 0 once the open is done.
    remote_.limitWaits(options_.openTimeoutMs);
    const AVIOInterruptCB interrupt{&FileEngine::interruptCallback, this};
    int error = 0;
    // openInput frees the I/O context (and whatever buffer it holds) on failure.
    input_ = ff::openInput(nullptr, io, nullptr, &error, &interrupt);
    if (!input_) {
        openDeadlineMs_.store(0);
        remote_.end();
        logout("avformat_open_input failed: %s", ff::errorText(error).substr(0, 1024).c_str());
        return false;
    }
    // Set before openStreams, which uses it to choose the ADTS name, the reaction to a missing
    // sound device, the pictures of an mp3 and the first seek.
    remoteMode_ = true;
    return openStreams(QString::fromStdU16String(fileName).toStdString());
}

bool FileEngine::openStreams(const std::string& name)
{
    const int found = avformat_find_stream_info(input_.get(), nullptr);
    if (found < 0) {
        logout("stream information not read: %s", ff::errorText(found).c_str());
        releaseInput();
        return false;
    }
    AVFormatContext* input = input_.get();
    // Microseconds. FFmpeg marks an unknown length with a negative value, which becomes 0 here;
    // seek() then refuses all targets and position() applies no upper limit.
    duration_ = input->duration > 0 ? input->duration : 0;
    // An ADTS file's length from its frames, not from the first frames' bit rate.
    if (const int64_t adts = adtsDurationOf(input, avio_size(input->pb), remoteMode_ || network_ ? std::string() : name);
        adts > 0)
        duration_ = adts;
    audioStream_ = firstStreamOf(input, AVMEDIA_TYPE_AUDIO);
    videoStream_ = firstStreamOf(input, AVMEDIA_TYPE_VIDEO);
    // A stream whose decoder does not open is treated as absent.
    if (audioStream_ >= 0 && !(audioDecoder_ = openDecoder(input->streams[audioStream_])))
        audioStream_ = -1;
    if (videoStream_ >= 0 && !(videoDecoder_ = openDecoder(input->streams[videoStream_])))
        videoStream_ = -1;
    if (audioStream_ < 0 && videoStream_ < 0) {
        logout("open failed: no stream can be decoded");
        releaseInput();
        return false;
    }
    if (audioStream_ >= 0)
        audioTimeBase_ = input->streams[audioStream_]->time_base;
    if (videoStream_ >= 0) {
        const AVStream* v = input->streams[videoStream_];
        videoTimeBase_ = v->time_base;
        frameRate_ = player_rules::frameRate(v->avg_frame_rate.num, v->avg_frame_rate.den, v->nb_frames,
                                             v->time_base.num, v->time_base.den, v->duration);
        openedWidth_ = videoDecoder_->width;
        openedHeight_ = videoDecoder_->height;
    }
    if (audioStream_ >= 0) {
        // The first argument comes back as pullAudio's engine pointer, which casts it to
        // FileEngine, so it must be this object.
        if (sound_.open(this, nullptr, &FileEngine::pullAudio, 4096)) {
            // SDL's PulseAudio stream keeps sound queued behind the callback;
            // the server says how much. SDL asks it for a latency of one
            // half, so until it answers that is the guess (hold 0, see
            // SoundServerLatency).
            const char* driver = SDL_GetCurrentAudioDriver();
            if (driver && std::strcmp(driver, "pulseaudio") == 0) {
                // The guess is the playing time of one half: 4096 bytes at 176400 bytes per second
                // would be 23219 microseconds. The product is formed in 64 bits because 4096 *
                // 1000000 already overflows a 32-bit int.
                serverLatency_.start(0, int64_t(sound_.halfBytes()) * 1000000 / DSoundPlayer::kBytesPerSecond);
                serverHeld_ = true;
            }
        } else if (remoteMode_) {
            logout("open failed: no sound device for the phone's file");
            sound_.close();
            releaseInput();
            return false;
        } else {
            // A path or URL still opens without a sound device. audioStream_ stays set, so
            // position, picture pacing and the end of play keep going by the audio side.
            sound_.prepareWithoutDevice(this, &FileEngine::pullAudio, 4096);
        }
    }
    // Left in place, the deadline would abort reads in the middle of playback as soon as it
    // passed.
    openDeadlineMs_.store(0);
    remote_.limitWaits(0);

    mp3_ = player_rules::isMp3Name(name);
    // A video stream inside an mp3, typically cover art, is not shown unless the file is on the
    // phone. False also means that start() makes no display thread.
    showsVideo_ = videoStream_ >= 0 && (!mp3_ || remoteMode_);
    // A phone file begins with a seek to 0, which the read thread carries out before its first
    // read; -1 means no seek is pending.
    seekTarget_.store(remoteMode_ ? 0 : -1);
    return true;
}

void FileEngine::start()
{
    if (showsVideo_)
        dispThread_ = std::thread(&FileEngine::dispProc, this);
    // The pull may run before the read thread has queued a packet; fillPull then fills the rest of
    // the buffer with silence.
    sound_.start();
    readThread_ = std::thread(&FileEngine::readThread, this);
}

// Serves failed opens and the destructor, and returns the fields to the state of an engine without
// input. No thread of the open may be running, since the decoders and the input are freed without
// a lock.
void FileEngine::releaseInput()
{
    serverLatency_.stop();
    serverHeld_ = false;
    if (videoDecoder_) {
        avcodec_flush_buffers(videoDecoder_.get());
        videoDecoder_.reset();
    }
    if (audioDecoder_) {
        avcodec_flush_buffers(audioDecoder_.get());
        audioDecoder_.reset();
    }
    // The input goes before network_ and remote_, because it was opened through them and may still
    // refer to them.
    input_.reset();
    network_.reset();
    remote_.end();
    resampler_.reset();
    leftoverPcm_.resetBuffer();
    audioFlush_.store(false);
    videoFlush_.store(false);
    videoStream_ = -1;
    audioStream_ = -1;
    duration_ = 0;
    seekTarget_.store(-1);
    openDeadlineMs_.store(0);
}

void FileEngine::readThread()
{
    AVFormatContext* input = input_.get();
    const int64_t byteCap = player_rules::readAheadByteCap(mp3_, audioDecoder_ != nullptr,
                                                           audioDecoder_ ? audioDecoder_->bit_rate : 0);
    const bool showsVideo = showsVideo_;
    ff::PacketPtr packet = ff::makePacket();
    while (packet && !closing_.load()) {
        // Taking the target and clearing it is one atomic step, so several seeks between two
        // passes collapse into the last. If av_seek_frame fails the target is dropped and reading
        // goes on from where it was.
        const int64_t target = seekTarget_.exchange(-1);
        // Backward to the key frame at or before the target: a picture
        // decoded from any other frame would be broken.
        if (target >= 0 && av_seek_frame(input, -1, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            if (audioStream_ >= 0) {
                // The decoders belong to the threads that use them, so this thread just raises a
                // flag. It does so before queuing anything from the new place: whoever pops such a
                // packet finds the flag and flushes the decoder before decoding it.
                audioQueue_.clear();
                audioFlush_.store(true);
            }
            if (videoStream_ >= 0) {
                videoQueue_.clear();
                videoFlush_.store(true);
            }
        }
        // Tested after the seek, so a seek made during a pause takes effect at once, while the
        // queues refill after the pause.
        if (paused_.load()) {
            sleepMs(20);
            continue;
        }
        const int audioCount = audioQueue_.count();
        // Reporting the video queue of an mp3 as full makes reading depend on the audio alone.
        // Otherwise a lone cover picture would leave that queue short for good and the file would
        // be read on up to the byte cap.
        const int videoCount = mp3_ ? player_rules::kVideoPacketsAhead : videoQueue_.count();
        const int64_t queuedBytes = int64_t(audioQueue_.bytes()) + videoQueue_.bytes();
        // One short stream is enough to read on, because packets arrive in file order. If video is
        // short while audio is full, the audio queue grows past its target, and the byte cap is
        // what stops it.
        const bool more = ((audioStream_ >= 0 && audioCount < player_rules::kAudioPacketsAhead) ||
                           (videoStream_ >= 0 && videoCount < player_rules::kVideoPacketsAhead)) &&
                          queuedBytes < byteCap;
        if (!more) {
            sleepMs(20);
            continue;
        }
        const int result = av_read_frame(input, packet.get());
        if (result == AVERROR(EAGAIN)) {
            sleepMs(10);
            continue;
        }
        if (result < 0) {
            // During a close the failed read is expected, so it is neither logged nor taken as the
            // end of the input. Any other error ends reading just as the end of the file does, and
            // what is queued still plays out.
            if (closing_.load())
                return;
            if (result != AVERROR_EOF)
                logout("the input ended with an error: %s", ff::errorText(result).c_str());
            // The display thread shows what its decoder still holds on this
            // empty packet before it reports the video drained.
            if (showsVideo)
                videoQueue_.push(ff::makePacket());
            endWaiter_ = std::thread(&FileEngine::endWaitThread, this);
            return;
        }
        if (packet->stream_index == audioStream_ && audioStream_ >= 0) {
            audioQueue_.push(std::move(packet));
            packet = ff::makePacket();
        } else if (packet->stream_index == videoStream_ && videoStream_ >= 0) {
            videoQueue_.push(std::move(packet));
            packet = ff::makePacket();
        } else {
            // Packets of other streams, such as subtitles or a stream whose decoder did not open,
            // are released here because the same packet object is used for the next read.
            av_packet_unref(packet.get());
        }
    }
}

void FileEngine::endWaitThread()
{
    const bool showsVideo = showsVideo_;
    while (!closing_.load()) {
        // With sound the input has played out when its queue has drained;
        // without, when the display thread has shown its last picture.
        const bool done = audioStream_ >= 0 ? audioQueue_.count() == 0 : (!showsVideo || videoDrained_.load());
        if (done) {
            // This may only ask: close() joins this thread, so running it from here would make the
            // thread wait for itself.
            if (sink_.requestClose)
                sink_.requestClose();
            return;
        }
        sleepMs(20);
    }
}

bool FileEngine::clientRemoved(int64_t connection)
{
    // False means the connection did not matter to this open, which then plays on.
    if (!remote_.clientRemoved(connection))
        return false;
    logout("the phone holding the played file has gone");
    if (sink_.requestClose)
        sink_.requestClose();
    return true;
}

void FileEngine::onRemoteData(const void* data, int length, int64_t session, int64_t from)
{
    remote_.onRemoteData(data, length, session, from);
}

void FileEngine::onRemoteSeekResult(int64_t offset, int64_t session, int64_t from)
{
    remote_.onRemoteSeekResult(offset, session, from);
}

void FileEngine::seek(int64_t targetUs)
{
    // Just leaves the target for the read thread's next pass. With a length of 60000000, the
    // target 59999999 is taken and 60000000 is ignored.
    if (targetUs >= 0 && targetUs < duration_)
        seekTarget_.store(targetUs);
}

void FileEngine::setPaused(bool paused)
{
    // The flag holds the read and display threads, which look at it about every 20 ms; the sound
    // output is paused separately. Queued packets stay, so play resumes where it stopped.
    paused_.store(paused);
    sound_.setPaused(paused);
}

int64_t FileEngine::position() const
{
    int64_t position = 0;
    // The start of the sound handed over last, without taking off what is still buffered as
    // audioReferenceUs() does, so it runs slightly ahead of what is heard.
    if (audioStream_ >= 0)
        position = sound_.handed().mark;
    else if (videoStream_ >= 0)
        position = videoClock_.load();
    const int64_t duration = duration_;
    if (duration > 0 && position > duration)
        position = duration;
    // Stamps can lie below zero at the start of a file; a mark of -5000 is reported as 0.
    return position < 0 ? 0 : position;
}
