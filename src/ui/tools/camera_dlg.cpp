/*
 * Shows a camera's picture in a frameless window that stays on top, and remembers where the user
 * put it. Each request for the next camera ends the running capture, skips devices with unwanted
 * names and starts a new capture thread; stepping past the last device hides the window. The
 * capture is controlled by one atomic flag: stopping sets it and joins the thread, starting clears
 * it before the thread exists. Size and place are stored from the window's own events, so changes
 * made for full screen have to be kept out of them.
 */
#include "ui/tools/camera_dlg.h"

#include "platform/logger.h"
#include "platform/window_hints.h"

#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <regex>

namespace {

constexpr int kEdgePixels = 6;  // presses this close to a border resize

// Removes control characters, so that a device name with a line break cannot split a log line. The
// cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative and would
// be removed as well.
std::string printable(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
               text.end());
    return text;
}

}  // namespace

// The ^ belongs to the first alternative alone: a name must begin with "virtual" but may hold the
// other words anywhere. "Virtual Cam" is skipped, "My Virtual Cam" is not, and "Big Screen Cam"
// is. Only ASCII letters are lowered, whatever the locale.
bool cameraNameSkipped(const std::string& name)
{
    static const std::regex filter("^virtual|screen|corel|v-cam|pgm");
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::regex_search(lower, filter);
}

QPoint cameraWindowOrigin(const QRect& monitor, int x, int y, int width, int height)
{
    // A window larger than the monitor has negative room and goes to 0; std::clamp must not be
    // given an upper bound below its lower one.
    auto limit = [](int value, int room) { return room < 0 ? 0 : std::clamp(value, 0, room); };
    return QPoint(monitor.x() + limit(x, monitor.width() - width), monitor.y() + limit(y, monitor.height() - height));
}

CameraDlg::CameraDlg(CameraLinks links)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), kit_(*links.kit),
      readInt_(std::move(links.readInt)), writeInt_(std::move(links.writeInt)),
      screen_(links.screen.withDefaults())
{
    // The surface is sized to cover the whole window, so Qt need not clear a background under it.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(kMinWidth, kMinHeight);
    setMouseTracking(false);
    surface_ = new SdlView(this, links.drawing, "CameraDlg");
    surface_->setDrawHandler([this](SDL_Renderer* r, int w, int h) { draw(r, w, h); });
    surface_->setReleaseHandler([this] { releaseTextures(); });
    noticeTimer_.setSingleShot(true);
    connect(&noticeTimer_, &QTimer::timeout, this, [this] { endNotice(); });
}

CameraDlg::~CameraDlg()
{
    // The thread works on this object, and destroying a std::thread that is still joinable ends
    // the program.
    stopCapture();
    surface_->destroyRenderer();
}

// Returns false when there is no camera or the chosen one cannot be set up. A failed device keeps
// the index, so the next call goes on to the one after it. With two cameras and index 1, the next
// call reaches 2, hides the window, sets -1 and returns true; the call after that begins at 0
// again.
bool CameraDlg::nextCamera()
{
    const int count = kit_.listDevices();
    if (count <= 0) {
        logout("CameraDlg: no camera found");
        showNotice();
        return false;
    }
    stopCapture();
    for (;;) {
        ++cameraIndex_;
        if (cameraIndex_ >= count)
            break;
        const std::string name = kit_.deviceName(cameraIndex_);
        if (cameraNameSkipped(name)) {
            logout("virtual camera: %s", printable(name).c_str());
            continue;
        }
        if (!kit_.setupDevice(cameraIndex_)) {
            logout("CameraDlg: camera %d (%s) cannot be set up", cameraIndex_, printable(name).c_str());
            return false;
        }
        startCapture(cameraIndex_);
        return true;
    }
    stopCapture();
    cameraIndex_ = -1;
    showWindow(false);
    return true;
}

// Hiding ends the capture and the notice, but showing only brings up the window; a capture is
// started by nextCamera.
void CameraDlg::showCamera(bool show)
{
    if (!show) {
        stopCapture();
        notice_ = false;
        noticeTimer_.stop();
    }
    showWindow(show);
}

void CameraDlg::stopCapture()
{
    // The exchange lets just the first of several calls join. It must not be called on the capture
    // thread, which would then wait for itself.
    if (stopped_.exchange(true))
        return;
    if (thread_.joinable())
        thread_.join();
}

void CameraDlg::startCapture(int device)
{
    notice_ = false;
    noticeTimer_.stop();
    // Cleared before the thread is created, so the new thread cannot see the previous stop.
    stopped_.store(false);
    int w = 0, h = 0;
    {
        // The members are shared and written under the lock; the local copies give the thread its
        // sizes without it.
        MyMutexLocker locker(lock_);
        width_ = w = std::max(0, kit_.width(device));
        height_ = h = std::max(0, kit_.height(device));
    }
    showWindow(true);
    thread_ = std::thread([this, device, w, h] { captureThread(device, w, h); });
}

// The defaults of 10000 lie beyond the monitor on purpose of the limit: on 1920 x 1080 a 400 x 300
// window ends up at (1520, 780), the bottom right corner. Stored sizes below the minimum are
// raised to it first, as the limit depends on the size.
QRect CameraDlg::savedPlace() const
{
    const int w = std::max(kMinWidth, readInt_ ? readInt_("CAMERAWIDTH") : 400);
    const int h = std::max(kMinHeight, readInt_ ? readInt_("CAMERAHEIGHT") : 300);
    const int x = readInt_ ? readInt_("CAMERAX") : 10000;
    const int y = readInt_ ? readInt_("CAMERAY") : 10000;
    return QRect(cameraWindowOrigin(screen_.monitorRect(), x, y, w, h), QSize(w, h));
}

void CameraDlg::showWindow(bool show)
{
    if (!show) {
        if (isVisible())
            hide();
        return;
    }
    // A window already up keeps its place and its full-screen state.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    fullScreen_ = false;
    setGeometry(savedPlace());
    QWidget::show();
    setSkipTaskbar(this);
    move(savedPlace().topLeft());  // a window manager may have placed it elsewhere
    raise();
    activateWindow();
}

void CameraDlg::showNotice()
{
    notice_ = true;
    noticePresented_ = false;
    showWindow(true);
    surface_->update();
    // Counted again from the notice's first paint (see draw): a busy
    // machine may paint it late. This start ends one that is never painted.
    noticeTimer_.start(kNoticeMs);
}

void CameraDlg::endNotice()
{
    noticeTimer_.stop();
    if (!notice_)
        return;
    notice_ = false;
    if (stopped_.load())
        showWindow(false);  // a camera shown meanwhile stays
    else
        surface_->update();
}

// The flag is set before growing and cleared after shrinking, so resize and move events sent
// during either change find it set and do not store the full-screen geometry.
void CameraDlg::toggleFullScreen()
{
    if (!fullScreen_) {
        fullScreen_ = true;
        setGeometry(screen_.monitorRect());
    } else {
        setGeometry(savedPlace());
        fullScreen_ = false;
    }
    raise();
    activateWindow();
    // Move events can still arrive after the flag is cleared; moveEvent ignores them for a while
    // from this moment.
    lastToggleMs_ = screen_.nowMs();
}

void CameraDlg::resizeEvent(QResizeEvent*)
{
    surface_->setGeometry(rect());
    // An index of -1 means that no camera is chosen, so a window showing just the notice at that
    // point does not overwrite the stored size.
    if (cameraIndex_ == -1 || fullScreen_ || !writeInt_)
        return;
    writeInt_("CAMERAWIDTH", width());
    writeInt_("CAMERAHEIGHT", height());
}

void CameraDlg::moveEvent(QMoveEvent*)
{
    if (cameraIndex_ == -1 || fullScreen_ || !writeInt_ || screen_.nowMs() - lastToggleMs_ <= kToggleQuietMs)
        return;
    // Stored from the primary monitor's corner, as savedPlace reads it (the
    // monitor need not be at the desktop's origin).
    const QRect monitor = screen_.monitorRect();
    writeInt_("CAMERAX", x() - monitor.x());
    writeInt_("CAMERAY", y() - monitor.y());
}

// A corner gives two edges, so both sides are resized together. In a window 400 wide, x from 0 to
// 5 is the left edge and from 394 to 399 the right.
Qt::Edges CameraDlg::edgesAt(QPoint p) const
{
    Qt::Edges edges;
    if (p.x() < kEdgePixels)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - kEdgePixels)
        edges |= Qt::RightEdge;
    if (p.y() < kEdgePixels)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - kEdgePixels)
        edges |= Qt::BottomEdge;
    return edges;
}

void CameraDlg::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Full screen has no edges to pull; a press still moves the window.
    const Qt::Edges edges = fullScreen_ ? Qt::Edges() : edgesAt(e->position().toPoint());
    // The window system is asked to do the move or resize itself. Only if it declines does the
    // drag state below make mouseMoveEvent do the work.
    QWindow* window = windowHandle();
    if (edges) {
        if (window && window->startSystemResize(edges))
            return;
        drag_ = Drag::resize;
        dragEdges_ = edges;
    } else {
        if (window && window->startSystemMove())
            return;
        drag_ = Drag::move;
    }
    dragStartGlobal_ = e->globalPosition().toPoint();
    dragStartGeometry_ = geometry();
}

void CameraDlg::mouseMoveEvent(QMouseEvent* e)
{
    if (drag_ == Drag::none)
        return;
    const QPoint d = e->globalPosition().toPoint() - dragStartGlobal_;
    if (drag_ == Drag::move) {
        move(dragStartGeometry_.topLeft() + d);
        return;
    }
    // Each step starts from the geometry at the press and the total distance, so rounding and
    // limits do not add up over a drag. The edge opposite the pulled one stays put. QRect's right
    // is left + width - 1, hence the 1 in the limits: with right at 499 and a minimum of 200, left
    // stops at 300.
    QRect r = dragStartGeometry_;
    if (dragEdges_ & Qt::LeftEdge)
        r.setLeft(std::min(r.left() + d.x(), r.right() - kMinWidth + 1));
    if (dragEdges_ & Qt::RightEdge)
        r.setRight(std::max(r.right() + d.x(), r.left() + kMinWidth - 1));
    if (dragEdges_ & Qt::TopEdge)
        r.setTop(std::min(r.top() + d.y(), r.bottom() - kMinHeight + 1));
    if (dragEdges_ & Qt::BottomEdge)
        r.setBottom(std::max(r.bottom() + d.y(), r.top() + kMinHeight - 1));
    setGeometry(r);
}

void CameraDlg::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::none; }

void CameraDlg::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Otherwise a move before the button is released could drag the window that has just changed
    // size.
    drag_ = Drag::none;
    toggleFullScreen();
}
