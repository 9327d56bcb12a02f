#include "media/media_player.h"

#include "media/media_player_file_engine.h"
#include "media/media_player_live_engine.h"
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
constexpr const char* kRemoteClass = "com.vantrel.tq.msg.MsgMediaPlayer";

} // namespace

MediaPlayer::MediaPlayer(MediaPlayerLinks links, MediaPlayerOptions options, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), links_(std::move(links)),
      options_(options), liveQueue_(options.liveQueueLimits)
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

PlayerSink MediaPlayer::makeSink()
{
    const uint64_t generation = ++generation_;
    PlayerSink sink;
    sink.surface = surface_;
    sink.screen = primaryScreen();
    PlayerClients* clients = links_.clients;
    sink.controllingTag = [clients] { return clients ? clients->controllingTag() : std::string(); };
    // The request names its open: one of an earlier open never closes a later one.
    sink.requestClose = [this, generation] {
        postWindowMessage(this, UM_CLOSE_PLAYER, 0, static_cast<intptr_t>(generation));
    };
    sink.beforeDecode = beforeDecode_;
    sink.pictureHanded = pictureHook_;
    sink.counters = &counters_;
    return sink;
}

void MediaPlayer::install(std::unique_ptr<PlayerEngine> engine, FileEngine* file)
{
    std::lock_guard<std::mutex> locker(engineLock_);
    engine_ = std::move(engine);
    file_ = file;
}

void MediaPlayer::begin()
{
    open_.store(true);
    if (engine_->showsPictures())
        showFullScreen();
    engine_->start();
}

void MediaPlayer::discardEngine()
{
    std::unique_ptr<PlayerEngine> gone;
    {
        std::lock_guard<std::mutex> locker(engineLock_);
        gone = std::move(engine_);
        file_ = nullptr;
    }
}

bool MediaPlayer::openLive(bool bgra, int width, int height, int codecIndex)
{
    if (open_.load())
        close(); // the callers close first; never two media at once
    auto engine = std::make_unique<LiveEngine>(makeSink(), liveQueue_, options_.liveHasBFrames);
    LiveEngine* live = engine.get();
    install(std::move(engine), nullptr);
    if (!live->open(bgra, width, height, codecIndex)) {
        discardEngine();
        liveQueue_.dropHeld();
        return false;
    }
    begin();
    return true;
}

bool MediaPlayer::openPath(const std::string& pathOrUrl, MediaSource source)
{
    if (open_.load())
        close();
    auto engine = std::make_unique<FileEngine>(makeSink(), options_);
    FileEngine* file = engine.get();
    install(std::move(engine), file);
    if (!file->openPath(pathOrUrl, source)) {
        discardEngine();
        return false;
    }
    begin();
    return true;
}

bool MediaPlayer::openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session, int64_t opener)
{
    if (open_.load())
        close();
    auto engine = std::make_unique<FileEngine>(makeSink(), options_);
    FileEngine* file = engine.get();
    // Installed first: the phone's answers reach the engine during the open.
    install(std::move(engine), file);
    PlayerClients* clients = links_.clients;
    auto send = [clients](int64_t connection, const Json::Value& message) {
        if (clients)
            clients->sendToClient(connection, kRemoteClass, message);
    };
    if (!file->openRemote(fileName, fileSize, session, opener, std::move(send))) {
        discardEngine();
        return false;
    }
    begin();
    return true;
}

void MediaPlayer::onRemoteData(const void* data, int length, int64_t session, int64_t from)
{
    std::lock_guard<std::mutex> locker(engineLock_);
    if (file_)
        file_->onRemoteData(data, length, session, from);
}

void MediaPlayer::onRemoteSeekResult(int64_t offset, int64_t session, int64_t from)
{
    std::lock_guard<std::mutex> locker(engineLock_);
    if (file_)
        file_->onRemoteSeekResult(offset, session, from);
}

void MediaPlayer::clientRemoved(int64_t connection)
{
    std::lock_guard<std::mutex> locker(engineLock_);
    if (file_)
        file_->clientRemoved(connection); // which asks the window to close
}

void MediaPlayer::seek(int64_t targetUs)
{
    if (open_.load())
        engine_->seek(targetUs);
}

void MediaPlayer::setPaused(bool paused)
{
    if (open_.load())
        engine_->setPaused(paused);
}

int64_t MediaPlayer::getPosition() const { return open_.load() ? engine_->position() : 0; }

int64_t MediaPlayer::getDuration() const { return open_.load() ? engine_->duration() : 0; }

int64_t MediaPlayer::soundServerHoldUs() const { return open_.load() ? engine_->soundServerHoldUs() : 0; }

uint64_t MediaPlayer::soundServerAnswers() const
{
    return engine_ ? engine_->soundServerAnswers() : closedAnswers_;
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
    if (!open_.exchange(false))
        return false;
    // Closing set, its pause and the joins; then the engine and everything
    // it holds go.
    engine_->close(options_.closeSleepMs);
    const bool hadDecoderOrInput = engine_->hasDecoderOrInput();
    closedAnswers_ = engine_->soundServerAnswers();
    discardEngine();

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

bool MediaPlayer::event(QEvent* e)
{
    if (WindowMessage::isWindowMessage(e)) {
        switch (static_cast<WindowMessage*>(e)->message()) {
        case UM_CLOSE_PLAYER: {
            // The end waiter and a departed phone name the open they belong
            // to; a request of an earlier open never closes a later one.
            const intptr_t generation = static_cast<WindowMessage*>(e)->lParam();
            if (generation == 0 || uint64_t(generation) == generation_)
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
