/*
 * Carries pictures from worker threads to a paint on the UI thread through one slot, pending_. A
 * worker fills a buffer from pictureBuffer and gives it to presentFrame, which replaces whatever
 * waits in the slot and posts UM_FRAME_READY; onFrameReady then paints. A paint takes the slot and
 * the flags together in takePaintState, builds a frame, offers it to the outputs, and ends in
 * finishPaint if one drew or in putBack if none did. Picture buffers circulate from pending_ to
 * shown_ to spare_ and back to pictureBuffer. lock_ guards what both sides touch; the outputs,
 * shown_ and the serials belong to the UI thread alone.
 */
#include "media/video_static.h"

#include "media/frame_converter.h"
#include "media/video_geometry.h"
#include "media/video_output_shared_image.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kCloseIconResource = ":/media/close_icon_168.png";

} // namespace

CVideoStatic::CVideoStatic(QWidget* parent, Drawing drawing)
    : SdlView(parent, drawing, "CVideoStatic"), renderer_(*this)
{
    setPaintHandler([this](WId window, int w, int h) { return paint(window, w, h); });
    setReleaseHandler([this] { renderer_.release(); });
    if (drawsOnNativeWindow())
        shared_ = SharedImageOutput::forToolkitDisplay();
    iconBitmap_ = QImage(QString::fromLatin1(kCloseIconResource)).convertToFormat(QImage::Format_ARGB32);
    if (iconBitmap_.isNull())
        logout("CVideoStatic: close icon missing");
}

CVideoStatic::~CVideoStatic()
{
    // The renderer's textures go while the renderer output is still here.
    destroyRenderer();
    releaseOutputs();
}

void CVideoStatic::setSharedOutput(std::unique_ptr<VideoOutput> output)
{
    if (shared_)
        shared_->release();
    shared_ = std::move(output);
}

namespace {

bool sizeAccepted(int width, int height)
{
    return width >= 1 && height >= 1 && width <= FrameConverter::kMaxWidth && height <= FrameConverter::kMaxWidth;
}

bool formatAccepted(int format) { return format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGBA || isYuv420Format(format); }

} // namespace

// Copies the caller's pixels into a buffer of the surface's own, so the caller may reuse its
// memory as soon as this returns.
void CVideoStatic::updateFrame(int width, int height, const unsigned char* pixels, uint64_t pictureNumber)
{
    if (!pixels || !sizeAccepted(width, height))
        return;
    ff::FramePtr frame = pictureBuffer(width, height, AV_PIX_FMT_BGRA);
    if (!frame) {
        // Without memory for the new picture the window goes black instead of keeping an outdated
        // one.
        clear();
        return;
    }
    // The source rows are packed, so a width of 853 gives 3412 bytes each, while the frame's rows
    // may be padded to a longer linesize. That is why the copy goes row by row.
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(frame->data[0] + static_cast<size_t>(y) * size_t(frame->linesize[0]), pixels + size_t(y) * row,
                    row);
    presentFrame(std::move(frame), pictureNumber);
}

ff::FramePtr CVideoStatic::pictureBuffer(int width, int height, AVPixelFormat format)
{
    if (!sizeAccepted(width, height))
        return nullptr;
    ff::FramePtr frame;
    {
        MyMutexLocker locker(lock_);
        // Moving the spare out under the lock gives it to one worker only. A spare that does not
        // fit is not put back; it is freed below, outside the lock.
        frame = std::move(spare_);
    }
    // Writable means that nobody else holds a reference to the pixels; otherwise filling the
    // buffer would alter a picture still in use.
    if (frame && frame->width == width && frame->height == height && frame->format == format &&
        av_frame_is_writable(frame.get()))
        return frame;
    frame = ff::makeFrame();
    if (!frame)
        return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

bool CVideoStatic::presentFrame(ff::FramePtr frame, uint64_t pictureNumber)
{
    if (!frame || !frame->data[0] || !sizeAccepted(frame->width, frame->height) || !formatAccepted(frame->format))
        return false;
    ff::FramePtr replaced;
    {
        MyMutexLocker locker(lock_);
        if (pending_) {
            ++replaced_;
            replaced = std::move(pending_);
        }
        // The size changes in the same locked step as pending_, so a paint that takes a fresh
        // picture also finds hasPicture true.
        width_ = frame->width;
        height_ = frame->height;
        depth_ = 32;
        pictureNumber_ = pictureNumber;
        pending_ = std::move(frame);
        // A replaced picture was never shown, but its buffer is as good for reuse as a painted
        // one.
        if (replaced && !spare_)
            spare_ = std::move(replaced);
    }
    // `replaced`, when not kept as the spare, is freed here, outside the lock.
    postWindowMessage(this, UM_FRAME_READY);
    return true;
}

void CVideoStatic::clear()
{
    // Declared outside the locked block, so that the picture is freed after the lock is released.
    ff::FramePtr dropped;
    {
        MyMutexLocker locker(lock_);
        width_ = height_ = depth_ = rotation_ = 0;
        placement_ = Placement{}; // nothing is on the screen from now on
        dropped = std::move(pending_);
        dropOutputs_ = true; // the paint releases them on the UI thread
    }
    postWindowMessage(this, UM_FRAME_READY);
}

void CVideoStatic::setRotation(int degrees)
{
    {
        MyMutexLocker locker(lock_);
        if (degrees == rotation_)
            return;
        rotation_ = degrees;
        // Without this flag onFrameReady would find no pending picture and skip the paint, and the
        // turn would wait for the next picture.
        turned_ = true;
    }
    // The picture on the screen turns now, not with the next one.
    postWindowMessage(this, UM_FRAME_READY);
}

int CVideoStatic::rotation() const
{
    MyMutexLocker locker(lock_);
    return rotation_;
}

void CVideoStatic::setPresentedHook(std::function<void(uint64_t)> hook)
{
    MyMutexLocker locker(lock_);
    presentedHook_ = std::move(hook);
}

uint64_t CVideoStatic::replacedPictures() const
{
    MyMutexLocker locker(lock_);
    return replaced_;
}

CVideoStatic::Presented CVideoStatic::lastPresented() const
{
    MyMutexLocker locker(lock_);
    return lastPresented_;
}

CVideoStatic::Placement CVideoStatic::paintedPlacement() const
{
    MyMutexLocker locker(lock_);
    return placement_;
}

void CVideoStatic::setControllingTagSource(std::function<std::string()> source)
{
    MyMutexLocker locker(lock_);
    tagSource_ = std::move(source);
}

bool CVideoStatic::event(QEvent* e)
{
    if (WindowMessage::isWindowMessage(e) && static_cast<WindowMessage*>(e)->message() == UM_FRAME_READY) {
        onFrameReady();
        return true;
    }
    return QWidget::event(e);
}

void CVideoStatic::onFrameReady()
{
    // Painted at once rather than at the window system's next update slot;
    // a request whose picture an earlier paint took already paints nothing.
    bool needed = false;
    {
        MyMutexLocker locker(lock_);
        // Several messages may be queued for one paint: after three quick pictures the first
        // message paints the newest, and the other two find nothing left to do.
        needed = pending_ != nullptr || dropOutputs_ || turned_;
    }
    if (needed && isVisible())
        repaint();
    else if (needed)
        update();
}

// Empties the slot and the flags in one locked step, so a picture or a clear that arrives later
// belongs to the next paint.
CVideoStatic::PaintState CVideoStatic::takePaintState()
{
    PaintState state;
    std::function<std::string()> tagSource;
    {
        MyMutexLocker locker(lock_);
        tagSource = tagSource_;
        state.fresh = std::move(pending_);
        state.hasPicture = width_ > 0 && height_ > 0;
        state.rotation = rotation_;
        turned_ = false;
        state.dropOutputs = dropOutputs_;
        dropOutputs_ = false;
        // The hook goes along only with a new picture; a repaint of the old one, such as after a
        // rotation, must not report it twice.
        if (state.fresh) {
            state.presented = presentedHook_;
            state.number = pictureNumber_;
        }
    }
    // The tag is read outside the lock: its source takes the message
    // server's own lock, which must never nest inside this one.
    state.tag = tagSource ? tagSource() : std::string();
    // When a picture came after clear, both reach the same paint: the outputs are released first
    // and then draw the new picture. serials_ keeps counting, so numbers of pictures painted
    // before clear are not given out again.
    if (state.dropOutputs) {
        releaseOutputs();
        drawnBy_ = nullptr;
        shown_.reset();
        shownSerial_ = 0;
        iconMade_ = false;
    }
    return state;
}

// The result borrows its pointers from `state`, shown_ and iconBitmap_, so it must not outlive
// them. Without a picture it is empty, and is still offered to the outputs so that the window
// turns black.
VideoDraw CVideoStatic::frameFor(const PaintState& state, int width, int height)
{
    const bool miracast = state.tag == kMiracastTag;
    // Made for any other client, the icon stays until clear.
    if (!miracast)
        iconMade_ = true;
    VideoDraw frame;
    const AVFrame* picture = state.fresh ? state.fresh.get() : shown_.get();
    if (!state.hasPicture || !picture)
        return frame;
    frame.picture = picture;
    // The next number is only proposed here and finishPaint commits it. With serials_ at 7 a fresh
    // picture is drawn as 8, while a repaint of the shown one keeps its old number.
    frame.serial = state.fresh ? serials_ + 1 : shownSerial_;
    frame.place = placePicture(width, height, picture->width, picture->height, state.rotation, miracast);
    if (iconMade_ && !iconBitmap_.isNull())
        frame.icon = &iconBitmap_;
    return frame;
}

// Two failures are told apart: if no output was ready, the fresh picture goes back to the slot,
// but if a draw failed, it is given up, since trying it again on each paint could keep the window
// from showing anything.
SdlView::Painted CVideoStatic::paint(WId window, int width, int height)
{
    PaintState state = takePaintState();
    VideoDraw frame = frameFor(state, width, height);
    bool failed = false;
    VideoOutput* drawer = drawThroughOutputs(frame, window, width, height, failed);
    if (!drawer && failed && state.fresh) {
        // No output could draw the new picture: it is dropped, and the last
        // good one is shown again.
        state.fresh.reset();
        // The dropped picture's number must not reach the hook. The frame is rebuilt next because
        // its picture pointer referred to the buffer just freed.
        state.presented = nullptr;
        frame = frameFor(state, width, height);
        drawer = frame.picture ? drawThroughOutputs(frame, window, width, height, failed) : nullptr;
    }
    if (!drawer) {
        putBack(state);
        return Painted::nothing;
    }
    drawnBy_ = drawer;
    recordPlacement(state, frame, width, height);
    finishPaint(state, frame.serial);
    return drawer == &renderer_ ? Painted::throughRenderer : Painted::onItsOwn;
}

VideoOutput* CVideoStatic::drawThroughOutputs(const VideoDraw& frame, WId window, int width, int height, bool& failed)
{
    // Whole turns count as unturned: an angle of 360 leaves a remainder of 0, while 90 or 270
    // rules out an output that cannot turn.
    const bool turned = frame.picture && std::fmod(frame.place.angle, 360.0) != 0;
    VideoOutput* const outputs[] = {shared_.get(), &renderer_};
    for (VideoOutput* output : outputs) {
        if (!output || (turned && !output->turns()))
            continue;
        const VideoOutput::Readiness readiness = output->prepare(window, width, height);
        if (readiness == VideoOutput::Readiness::ready) {
            if (output->draw(frame))
                return output;
            failed = true; // the output logged why; the next one tries this frame
        } else if (output == shared_.get() && readiness == VideoOutput::Readiness::never) {
            // The renderer draws from now on, starting with this frame.
            logout("CVideoStatic: the %s gave up: the picture goes through the %s", output->name(), renderer_.name());
            // This destroys the object `output` points to, so its name is logged first and the
            // loop must not touch it again. The next entry, the renderer, is a member and stays
            // valid.
            setSharedOutput(nullptr);
        }
    }
    return nullptr;
}

void CVideoStatic::recordPlacement(const PaintState& state, const VideoDraw& frame, int width, int height)
{
    // Filled before locking, so readers on other threads see either the old placement or the
    // complete new one. A black paint stores the default, with `shown` false.
    Placement placement;
    if (frame.picture) {
        placement.shown = true;
        placement.windowWidth = width;
        placement.windowHeight = height;
        placement.pictureWidth = frame.picture->width;
        placement.pictureHeight = frame.picture->height;
        placement.rotation = state.rotation;
        placement.stretched = state.tag == kMiracastTag;
        placement.place = frame.place;
    }
    MyMutexLocker locker(lock_);
    placement_ = placement;
}


// Runs only after an output drew. The fresh picture becomes shown_, kept for repaints, and the one
// it displaces becomes the spare.
void CVideoStatic::finishPaint(PaintState& state, uint64_t serial)
{
    if (state.fresh) {
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        // The picture shown before may be filled again by a worker.
        ff::FramePtr previous = std::move(shown_);
        shown_ = std::move(state.fresh);
        shownSerial_ = serial;
        if (serial != 0)
            serials_ = serial;
        // Declared after `previous`, the locker is destroyed before it, so a picture not kept as
        // the spare is freed outside the lock.
        MyMutexLocker locker(lock_);
        lastPresented_ = Presented{state.number, now};
        if (!spare_)
            spare_ = std::move(previous);
    }
    // The lock is released and lastPresented_ already holds this picture, so the hook may call
    // methods that take the lock.
    if (state.presented)
        state.presented(state.number);
}

void CVideoStatic::putBack(PaintState& state)
{
    if (!state.fresh)
        return;
    MyMutexLocker locker(lock_);
    // The slot is free and no clear came since the picture was taken, so it waits there for the
    // next paint; none is requested here. width_ and height_ still describe it.
    if (!pending_ && !dropOutputs_) {
        pending_ = std::move(state.fresh);
        pictureNumber_ = state.number;
        return;
    }
    ++replaced_; // a newer picture, or clear, came in the meantime
    if (!spare_)
        spare_ = std::move(state.fresh);
}

// Frees what the outputs hold but keeps the objects, so that the next paint can prepare them again
// after a clear.
void CVideoStatic::releaseOutputs()
{
    if (shared_)
        shared_->release();
    renderer_.release();
}
