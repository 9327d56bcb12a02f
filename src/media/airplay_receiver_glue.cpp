/*
 * Connects a receiver kit, loaded at run time, to the player and the sound output. The kit calls
 * plain functions, which find the started glue through active_ and forward to its on... methods.
 * The first video frame of a mirroring starts the sound, asks the main window to open the player
 * and waits for it; frames then go straight to the player, while PCM passes through pcmFifo_ to
 * the output that pulls it. Where two locks are held together, audioLock_ is taken before
 * pcmLock_, and pullAudio() takes only pcmLock_.
 */
#include "media/airplay_receiver_glue.h"

#include "media/airplay_player_watch.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <thread>

// Holds at most one glue per process: start() claims it only when it is null, so a second glue
// cannot take over the slots of the first.
std::atomic<AirPlayReceiverGlue*> AirPlayReceiverGlue::active_{nullptr};

namespace {

constexpr int kModeClosed = 0;
constexpr int kModeMirroring = 8;
constexpr int kMaxPictureSide = 65535;  // wParam packs width and height in 16 bits each

// The slots. They run on the kit's threads and reach the started glue, if
// any; without one they answer like an idle receiver.
// The kit's own lines go to the log, not to the terminal.
int slotLog(const char* text)
{
    if (text)
        logout("AirPlay kit: %.1024s", text);
    return 0;
}

void* slotSenderConnected(const TffSenderRecord* record)
{
    AirPlayReceiverGlue* glue = AirPlayReceiverGlue::active();
    return glue ? glue->onSenderConnected(record) : nullptr;
}

int slotSenderGone(void* handle)
{
    // The handle was allocated by onSenderConnected(). When no glue is registered any more, it is
    // freed here, because nobody else will do it.
    AirPlayReceiverGlue* glue = AirPlayReceiverGlue::active();
    if (glue)
        return glue->onSenderGone(handle);
    delete static_cast<TffSenderHandle*>(handle);
    return 0;
}

int slotModeChanged(void* handle, int32_t mode)
{
    AirPlayReceiverGlue* glue = AirPlayReceiverGlue::active();
    return glue ? glue->onModeChanged(handle, mode) : 0;
}

int slotZero(void*) { return 0; }

int slotRotation(void*, int32_t degrees)
{
    AirPlayReceiverGlue* glue = AirPlayReceiverGlue::active();
    return glue ? glue->onRotation(degrees) : 0;
}

int slotVideoFrame(void*, const uint8_t* data, int32_t length, int64_t /*stamp, 90 kHz: unused*/, int32_t width,
                   int32_t height)
{
    AirPlayReceiverGlue* glue = AirPlayReceiverGlue::active();
    return glue ? glue->onVideoFrame(data, length, width, height) : 0;
}

int slotPcm(void*, const uint8_t* data, int32_t length)
{
    AirPlayReceiverGlue* glue = AirPlayReceiverGlue::active();
    if (!glue || !data || length <= 0)
        return 0;
    glue->appendPcm(data, length);
    return length;
}

int slotEcho(void*, int32_t, int32_t answer) { return answer; }

int slotPlaybackQuery(void*, int32_t* state, double* position, uint64_t* stamp, double* rate)
{
    if (state)
        *state = 0;
    if (position)
        *position = 0.0;
    if (stamp)
        *stamp = 0;
    if (rate)
        *rate = 0.0;
    return 0;
}

// user is the glue that startAudio() passed to the output.
void soundPull(uint8_t* data, int bytes, void* user) { static_cast<AirPlayReceiverGlue*>(user)->pullAudio(data, bytes); }

// strnlen stops at the field's size, so a field filled to its last byte without a terminating zero
// is still read within its bounds.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

std::string cutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than
    // maxBytes. For "aé" (3 bytes) cut to 2, it is the second byte of "é", so end steps back to 1
    // and "a" remains.
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that does not fit whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

TffReceiverConfig makeReceiverConfig(const std::string& serverName)
{
    TffReceiverConfig config;
    // Zeroes whatever is not assigned below. It also terminates serverName, of which at most size
    // - 1 bytes are copied.
    std::memset(&config, 0, sizeof config);
    const std::string name = cutUtf8(serverName, sizeof config.serverName - 1);
    std::memcpy(config.serverName, name.data(), name.size());
    config.interfaceKind = "lan0";
    std::memcpy(config.sizeCode, "720", 3);
    config.playUrlVideos = 1;
    config.rotationReports = 1;
    config.replaceSender = 0;
    config.pin = 0;
    config.frameRate = 60;
    TffReceiverCallbacks& c = config.callbacks;
    c.log = slotLog;
    c.senderConnected = slotSenderConnected;
    c.senderGone = slotSenderGone;
    c.modeChanged = slotModeChanged;
    c.slot4 = slotZero;
    c.rotation = slotRotation;
    c.videoFrame = slotVideoFrame;
    c.pcm = slotPcm;
    c.slot8 = slotEcho;
    c.slot9 = c.slot10 = c.slot11 = c.slot12 = c.slot13 = c.slot14 = c.slot15 = slotZero;
    c.playbackQuery = slotPlaybackQuery;
    c.slot17 = slotZero;
    c.slot18 = c.slot19 = c.slot20 = slotEcho;
    return config;
}

AirPlayReceiverGlue::AirPlayReceiverGlue(AirPlayGlueOptions options)
    : options_(std::move(options))
{
    const std::filesystem::path library = options_.programFolder / kTffLibraryName;
    // RTLD_NOW resolves the library's symbols at once, so a missing dependency shows up here and
    // not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
    // afterwards.
    module_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        logout("AirPlay: no receiver kit (%s)", ::dlerror());
        return;
    }
    // dlsym gives null for a name the kit lacks. Only init_ is required, by start(); stop() tests
    // kickout_ and destroy_ before it uses them.
    init_ = reinterpret_cast<TffReceiverInitFn>(::dlsym(module_, kTffInitName));
    destroy_ = reinterpret_cast<TffReceiverDestroyFn>(::dlsym(module_, kTffDestroyName));
    kickout_ = reinterpret_cast<TffReceiverKickoutFn>(::dlsym(module_, kTffKickoutName));
    republish_ = reinterpret_cast<TffReceiverRepublishFn>(::dlsym(module_, kTffRepublishName));
}

AirPlayReceiverGlue::~AirPlayReceiverGlue()
{
    stop();
    // The exchange clears active_ only if it still points to this glue, as it does after stop()
    // with a kit that has no Destroy. A registration held by another glue stays.
    AirPlayReceiverGlue* self = this;
    active_.compare_exchange_strong(self, nullptr);
    closeAudio();
    // module_ stays loaded: a kit without Destroy may still run code of it.
}

bool AirPlayReceiverGlue::start()
{
    if (started_.load())
        return true;
    if (!init_) {
        logout("AirPlay: the receiver kit has no %s", kTffInitName);
        return false;
    }
    // Claimed before init_ runs, so that a slot called while the kit is starting already finds
    // this glue.
    AirPlayReceiverGlue* none = nullptr;
    if (!active_.compare_exchange_strong(none, this)) {
        logout("AirPlay: another receiver binding is started in this process");
        return false;
    }
    const int result = init_(makeReceiverConfig(options_.serverName));
    started_.store(result == 0);
    if (result != 0) {
        logout("AirPlay: the receiver did not start (%d)", result);
        // Gives the registration back, so that this glue or another can try again.
        active_.store(nullptr);
    }
    return result == 0;
}

void AirPlayReceiverGlue::stop()
{
    if (!started_.load())
        return;
    // The kit gets a local copy and senderLock_ is free during the call, so an onSenderGone() that
    // arrives meanwhile can take the lock.
    if (kickout_) {
        TffSenderRecord copy;
        if (senderCopy(copy))
            kickout_(&copy);
    }
    // Blocks the caller for the whole wait, even when no sender was connected.
    std::this_thread::sleep_for(options_.kickoutWait);
    if (destroy_) {
        destroy_();
        // The kit's threads are gone: no slot can reach this glue any more.
        active_.store(nullptr);
    }
    started_.store(false);
    // Covers a mirroring that ended without onSenderGone(). If the sound is closed already,
    // closeAudio() has nothing to report.
    closeAudio();
}

// Hands out a copy instead of a pointer, because onSenderGone() may free the record as soon as the
// lock is released.
bool AirPlayReceiverGlue::senderCopy(TffSenderRecord& out) const
{
    std::lock_guard<std::mutex> locker(senderLock_);
    if (!sender_)
        return false;
    out = *sender_;
    return true;
}

bool AirPlayReceiverGlue::audioOpen() const
{
    std::lock_guard<std::mutex> locker(audioLock_);
    return audioOpen_;
}

int AirPlayReceiverGlue::pcmBytes() const
{
    std::lock_guard<std::mutex> locker(pcmLock_);
    return pcmFifo_.bytes();
}

int64_t AirPlayReceiverGlue::pcmTrimmedBytes() const
{
    std::lock_guard<std::mutex> locker(pcmLock_);
    return pcmFifo_.trimmedBytes();
}

void AirPlayReceiverGlue::pullAudio(uint8_t* buffer, int bytes)
{
    std::lock_guard<std::mutex> locker(pcmLock_);
    pcmFifo_.pull(buffer, bytes);
}

void AirPlayReceiverGlue::appendPcm(const uint8_t* data, int length)
{
    if (!data || length <= 0)
        return;
    std::lock_guard<std::mutex> locker(pcmLock_);
    pcmFifo_.append(data, length);
}

void* AirPlayReceiverGlue::onSenderConnected(const TffSenderRecord* record)
{
    if (!record) {
        logout("AirPlay: a sender without a record is refused");
        return nullptr;
    }
    auto copy = std::make_unique<TffSenderRecord>(*record);
    logout("AirPlay: sender \"%s\" (%s, %s) connected", fieldText(copy->name, sizeof copy->name).c_str(),
           fieldText(copy->ip, sizeof copy->ip).c_str(), fieldText(copy->mac, sizeof copy->mac).c_str());
    {
        std::lock_guard<std::mutex> locker(senderLock_);
        sender_ = std::move(copy);
    }
    // The kit holds this handle and passes it back to the slots; it is deleted when the sender
    // goes. It keeps the kit's own record pointer, while sender_ owns a separate copy.
    return new TffSenderHandle{record, 0};
}

int AirPlayReceiverGlue::onSenderGone(void* handle)
{
    delete static_cast<TffSenderHandle*>(handle);
    {
        std::lock_guard<std::mutex> locker(senderLock_);
        sender_.reset();
    }
    closeAudio();
    // Last, so that whoever sees the player close finds the sender and its
    // sound gone already.
    postToMainWindow(UM_CLOSE_PLAYER, 0, 0);
    return 0;
}

int AirPlayReceiverGlue::onModeChanged(void* handle, int32_t mode)
{
    logout("mode: %d", mode);
    auto* sender = static_cast<TffSenderHandle*>(handle);
    // A repeated report of the same mode is ignored, so it neither closes the player twice nor
    // makes a running mirroring start over.
    if (!sender || mode == sender->mode)
        return 0;
    // Mirroring clears firstFrameSeen_, which makes the next video frame go through the opening
    // steps of onVideoFrame() again.
    if (mode == kModeClosed)
        postToMainWindow(UM_CLOSE_PLAYER, 0, 0);
    else if (mode == kModeMirroring)
        firstFrameSeen_.store(false);
    sender->mode = mode;
    return 0;
}

int AirPlayReceiverGlue::onRotation(int32_t degrees)
{
    if (options_.player)
        options_.player->setRotation(degrees);
    return 0;
}

int AirPlayReceiverGlue::onVideoFrame(const uint8_t* data, int32_t length, int32_t width, int32_t height)
{
    if (!data || length <= 0 || width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
        return 0;
    // The exchange lets a single frame through for each mirroring, even if two threads deliver
    // frames at once.
    if (!firstFrameSeen_.exchange(true)) {
        startAudio();
        // Read before the message is posted. If it were read afterwards, a quick opening could
        // already be counted in seen, and the wait would run to its limit for nothing.
        const uint64_t seen = options_.playerOpened ? options_.playerOpened->generation() : 0;
        // Width sits in the low 16 bits and height above them: 1280 x 720 gives 1280 + 720 * 65536
        // = 47187200. The cast comes before the shift because a height of 32768 or more would not
        // fit a 32-bit int once shifted.
        postToMainWindow(UM_OPEN_LIVE_VIDEO, static_cast<intptr_t>(width) + (static_cast<intptr_t>(height) << 16), 1);
        // This frame carries SPS, PPS and the IDR picture: a closed player
        // would drop it and show black until the next IDR.
        if (options_.playerOpened && !options_.playerOpened->waitBeyond(seen, options_.openWait))
            logout("AirPlay: the player did not open within %lld ms", static_cast<long long>(options_.openWait.count()));
    }
    // The frame is pushed even when the wait ran out; the timeout is only logged.
    if (options_.player)
        options_.player->pushLivePacket(data, length);
    return length;
}

void AirPlayReceiverGlue::startAudio()
{
    {
        // Emptied before the output starts, so that sound left from an earlier mirroring is not
        // played. The lock is released before audioLock_ is taken, which keeps the lock order.
        std::lock_guard<std::mutex> locker(pcmLock_);
        pcmFifo_.reset();
    }
    std::lock_guard<std::mutex> locker(audioLock_);
    // A second mirroring in one connection finds the output still open: one
    // output pulls the FIFO, never two.
    audio_.close();
    if (!audio_.open(this, nullptr, soundPull, kFramesPerHalf)) {
        logout("AirPlay: no sound device; mirrored sound is discarded");
        audio_.prepareWithoutDevice(this, soundPull, kFramesPerHalf);
    }
    audio_.start();
    // Set with or without a device, so audioOpen() tells that the output was started, not that
    // sound is heard.
    audioOpen_ = true;
}

void AirPlayReceiverGlue::closeAudio()
{
    std::lock_guard<std::mutex> locker(audioLock_);
    // onSenderGone(), stop() and the destructor all come here, possibly for the same mirroring.
    // Only the call that finds the output open goes on to the trim report.
    const bool wasOpen = audioOpen_;
    audio_.close();
    audioOpen_ = false;
    if (!wasOpen)
        return;
    int64_t trimmed = 0;
    int trims = 0;
    {
        std::lock_guard<std::mutex> pcmLocker(pcmLock_);
        trimmed = pcmFifo_.trimmedBytes();
        trims = pcmFifo_.trims();
    }
    // trimmedLogged_ is the total at the last report, so only the growth is logged: from 4000 to
    // 10000 bytes, 6000 are converted. Multiplying by 1000 before dividing keeps amounts under a
    // second from becoming 0.
    if (trimmed > trimmedLogged_)
        logout("AirPlay: %lld ms of mirrored sound dropped to keep it close to the picture (%d trims so far)",
               static_cast<long long>((trimmed - trimmedLogged_) * 1000 / PcmDelayQueue::kBytesPerSecond), trims);
    trimmedLogged_ = trimmed;
}

void AirPlayReceiverGlue::postToMainWindow(int message, intptr_t wParam, intptr_t lParam) const
{
    // mainWindow is called anew for each message, so the window is looked up at the time of
    // posting. Without it the message is dropped.
    if (options_.mainWindow)
        postWindowMessage(options_.mainWindow(), message, wParam, lParam);
}
