#include "media/media_player.h"

#include "capture/common/clock.h"
#include "media/frame_converter.h"
#include "media/media_player_geometry.h"
#include "media/video_static.h"
#include "platform/logger.h"
#include "platform/screen_grab.h"
#include "platform/window_message.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

std::atomic<MediaPlayer*> currentPlayer{nullptr};

constexpr const char* kPlayStateClass = "com.vantrel.tq.msg.MsgMediaPlayState";

const AVCodec* liveDecoder(int codecIndex)
{
    switch (codecIndex) {
    case 0: return avcodec_find_decoder(AV_CODEC_ID_H264);
    case 1: return avcodec_find_decoder(AV_CODEC_ID_VP8);
    case 2: return avcodec_find_decoder(AV_CODEC_ID_HEVC);
    default: return nullptr; // 3 names no decoder
    }
}

} // namespace

MediaPlayer::MediaPlayer(MediaPlayerLinks links, MediaPlayerOptions options, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), links_(std::move(links)),
      options_(options), liveQueue_(options.liveQueueLimits), remote_(options.remote)
{
    surface_ = new CVideoStatic(this);
    surface_->setObjectName(QStringLiteral("control%1").arg(kSurfaceControlId));
    // Every mouse event reaches the player itself, as with a disabled control.
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (links_.clients) {
        PlayerClients* clients = links_.clients;
        surface_->setControllingTagSource([clients] { return clients->controllingTag(); });
    }
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    currentPlayer.store(this);
}

MediaPlayer::~MediaPlayer()
{
    close();
    MediaPlayer* self = this;
    currentPlayer.compare_exchange_strong(self, nullptr);
}

MediaPlayer* MediaPlayer::instance() { return currentPlayer.load(); }

QRect MediaPlayer::primaryScreen() const
{
    if (links_.primaryScreen)
        return links_.primaryScreen();
    QRect r = primaryMonitorRect();
    if (r.isEmpty() && QGuiApplication::primaryScreen())
        r = QGuiApplication::primaryScreen()->geometry();
    return r;
}

std::string MediaPlayer::controllingTag() const
{
    return links_.clients ? links_.clients->controllingTag() : std::string();
}

bool MediaPlayer::openLive(bool bgra, int width, int height, int codecIndex)
{
    if (!closing_.load())
        close(); // the callers close first; never two media at once
    generation_.fetch_add(1);
    auto refuse = [this] {
        liveQueue_.dropHeld();
        return false;
    };
    if (width < 1 || height < 1)
        return refuse();
    const AVCodec* codec = liveDecoder(codecIndex);
    if (!codec)
        return refuse();
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return refuse();
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->width = width;
    context->height = height;
    context->bit_rate = int64_t(width) * height * 4;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->has_b_frames = options_.liveHasBFrames;
    // Frame threads would hold several pictures back; slices cost no latency.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 0;
    if (const int error = avcodec_open2(context.get(), codec, nullptr); error < 0) {
        logout("live decoder %s does not open: %s", codec->name, ff::errorText(error).c_str());
        return refuse();
    }
    videoDecoder_ = std::move(context);
    decoderWidth_.store(width);
    decoderHeight_.store(height);

    frameRate_ = 100.0;
    paused_.store(false);
    audioStream_ = -1;
    videoStream_ = -1;
    liveBgra_.store(bgra);
    liveScreen_ = primaryScreen();
    liveQueue_.open(static_cast<LiveCodec>(codecIndex));
    closing_.store(false);
    showFullScreen();
    liveThread_ = std::thread(&MediaPlayer::liveDecodeThread, this);
    return true;
}

void MediaPlayer::pushLivePacket(const void* data, int length)
{
    // The queue tests its open state under its own lock, so a packet cannot
    // slip in between close() and the next open.
    liveQueue_.push(data, length);
}

void MediaPlayer::expectLiveOpen(int codecIndex)
{
    if (codecIndex >= 0 && codecIndex <= 2)
        liveQueue_.hold(static_cast<LiveCodec>(codecIndex));
}

void MediaPlayer::showFullScreen()
{
    if (isVisible())
        return;
    const QRect screen = primaryScreen();
    lastMouse_ = QPoint(0, 0);
    surface_->setGeometry(0, 0, screen.width(), screen.height());
    setGeometry(screen);
    show();
    // The picture's native window would take the pointer's moves (X gives
    // them to the innermost window that asks, and SDL asks): it lets every
    // pointer event through to the player.
    if (QWindow* native = surface_->windowHandle())
        native->setFlag(Qt::WindowTransparentForInput, true);
    raise();
    activateWindow();
}

void MediaPlayer::setRotation(int degrees) { surface_->setRotation(degrees); }

bool MediaPlayer::close()
{
    if (closing_.exchange(true))
        return false;
    // Wakes every thread of the medium: blocking demuxer reads, waits for
    // the phone, the live decode thread (the queued packets go with it).
    interruptReads_.store(true);
    remote_.abort();
    liveQueue_.close();
    if (options_.closeSleepMs > 0)
        sleep2(unsigned(options_.closeSleepMs));
    for (std::thread* t : {&liveThread_, &readThread_, &dispThread_})
        if (t->joinable())
            t->join();
    // The read thread has ended, so the waiter it may have started is set.
    if (endWaiter_.joinable())
        endWaiter_.join();
    serverLatency_.stop();
    serverHeld_.store(false);
    sound_.close();
    audioQueue_.clear();
    videoQueue_.clear();

    const bool hadDecoderOrInput = videoDecoder_ != nullptr || audioDecoder_ != nullptr || input_ != nullptr;
    releaseFile();

    if (isVisible())
        hide();
    surface_->clear();
    drawing_ = false;
    logout("player cleared");
    if (links_.clients) {
        Json::Value state(Json::objectValue);
        state["state"] = 0;
        links_.clients->sendToAll(kPlayStateClass, state);
    }
    return hadDecoderOrInput;
}

void MediaPlayer::liveDecodeThread()
{
    FrameConverter converter(kConvertThreads);
    const QRect screen = liveScreen_;
    AVCodecContext* decoder = videoDecoder_.get();
    int64_t lastFailureLogMs = 0;
    int failuresSinceLog = 0;
    int64_t lastShownMs = gettime();
    while (!closing_.load()) {
        LivePacket packet = liveQueue_.take();
        if (!packet.data)
            break; // closed
        if (beforeDecode_)
            beforeDecode_(packet.number);
        if (closing_.load())
            break;
        // The packet's number travels with its picture through the decoder.
        decoder->reordered_opaque = int64_t(packet.number);
        const int result = ff::decodePacket(decoder, packet.data.get(), [&](const AVFrame* frame) {
            livePictures_.fetch_add(1);
            // A picture whose successor is already waiting would reach the
            // screen after its time: only the newest one is converted and
            // shown, so a backlog costs pictures, never delay. While a
            // backlog lasts one picture still goes out every kLateLimitMs.
            const int64_t now = gettime();
            if (liveQueue_.packets() > 0 && now - lastShownMs < kLateLimitMs) {
                skippedPictures_.fetch_add(1);
                return;
            }
            lastShownMs = now;
            showLivePicture(frame, converter, screen);
        });
        if (result < 0 && result != AVERROR_EOF) {
            ++failuresSinceLog;
            const int64_t now = gettime();
            if (now - lastFailureLogMs >= 1000) {
                logout("live packet not decoded (%d since last report): %s", failuresSinceLog,
                       ff::errorText(result).c_str());
                lastFailureLogMs = now;
                failuresSinceLog = 0;
            }
        }
    }
    converter.release();
}

void MediaPlayer::showLivePicture(const AVFrame* frame, FrameConverter& converter, const QRect& screen)
{
    const AVPixelFormat format = liveBgra_.load() ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
    handPicture(frame, converter, screen, format, uint64_t(frame->reordered_opaque));
}

bool MediaPlayer::handPicture(const AVFrame* frame, FrameConverter& converter, const QRect& screen,
                              AVPixelFormat order, uint64_t number)
{
    const int width = frame->width;
    const int height = frame->height;
    decoderWidth_.store(width);
    decoderHeight_.store(height);
    const auto size = computeOutputSize(width, height, screen.width(), screen.height(),
                                        controllingTag() == "win_mira");
    if (!size)
        return false;
    // B,G,R,A pictures of the decoder's own size need no conversion here:
    // the decoder's YUV planes go to the surface as they are and the
    // renderer converts them while it draws.
    const bool planar = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    if (order == AV_PIX_FMT_BGRA && planar && size->width == width && size->height == height)
        return surface_->presentFrame(ff::keepFrame(frame), number);
    // Otherwise the converter writes straight into a picture of the surface.
    ff::FramePtr picture = surface_->pictureBuffer(size->width, size->height, order);
    if (!picture || !converter.convertFrame(frame, picture.get()))
        return false;
    return surface_->presentFrame(std::move(picture), number);
}

bool MediaPlayer::event(QEvent* e)
{
    if (WindowMessage::isWindowMessage(e)) {
        switch (static_cast<WindowMessage*>(e)->message()) {
        case UM_CLOSE_PLAYER: {
            // The end waiter and a departed phone name the open they belong
            // to; a request of an earlier open never closes a later one.
            const intptr_t generation = static_cast<WindowMessage*>(e)->lParam();
            if (generation == 0 || uint64_t(generation) == generation_.load())
                close();
            return true;
        }
        case UM_FRAME_READY: return true; // the surface repaints itself
        default: break;
        }
    }
    handleInput(e);
    return QWidget::event(e);
}
