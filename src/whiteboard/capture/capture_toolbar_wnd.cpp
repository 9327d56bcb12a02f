/*
 * Runs the small modal window from which a desktop capture is started. A button's click arrives in
 * paneMessage as UM_BUTTON_CLICK with the button's id, and is turned into a whole-screen capture,
 * a region capture or a cancel. Both captures hide the toolbar before grabbing, so that it is not
 * in the picture. Each of the three ends in done, which stores the result and quits the event loop
 * exec is waiting in.
 */
#include "whiteboard/capture/capture_toolbar_wnd.h"

#include "whiteboard/capture/capture_file.h"
#include "whiteboard/capture/capture_wnd.h"
#include "platform/quendra_ui.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

namespace {
// The x positions add up with the 32-pixel buttons and 8-pixel spacing: 8 + 32 + 8 = 48 for the
// second; it ends at 80, the separator stands at 88 and the third starts at 96, ending at 128, 8
// short of kWidth.
struct ButtonSpec {
    int picture;
    int x;
    int inset;
};
// In button order (CaptureToolbarWnd::Button); every button is 32 x 32 at y 8.
constexpr ButtonSpec kSpecs[CaptureToolbarWnd::BUTTON_COUNT] = {{2118, 8, 3}, {2117, 48, 0}, {2116, 96, 3}};
constexpr int kButtonSize = 32;
constexpr int kSpacing = 8;
constexpr double kCornerRadius = 5;

QRect primaryScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}
}  // namespace

CaptureToolbarWnd::CaptureToolbarWnd(const PanePictures& pictures, CaptureServices services)
    : PaneWnd(nullptr), services_(std::move(services))
{
    setObjectName("CaptureToolbarWnd");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setHidesOnFocusLoss(false);
    setCapturesMouse(true);
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        FakeButton& b = buttons_[size_t(i)];
        b.style = FakeButton::PICTURE;
        b.owner = this;
        b.margin = kSpecs[i].inset;
        b.setPosition(kSpecs[i].x, kSpacing);
        b.setSize(kButtonSize, kButtonSize);
        b.loadPictures(pictures, kSpecs[i].picture);
    }
    const QRect screen = primaryScreenGeometry();
    // Centred, with 96 pixels left below: on a 1920 x 1080 screen at the origin this gives x = 892
    // and y = 936.
    setGeometry(screen.x() + (screen.width() - kWidth) / 2, screen.y() + screen.height() - kHeight - 96, kWidth,
                kHeight);
    setMask(QRegion(quendra::roundRect(QRectF(0, 0, kWidth, kHeight), kCornerRadius).toFillPolygon().toPolygon()));
}

CaptureToolbarWnd::~CaptureToolbarWnd() = default;

int CaptureToolbarWnd::exec()
{
    result_ = QDialog::Rejected;
    // Qt applies a changed modality only when a window is next shown, so this has to precede
    // setVisible.
    setWindowModality(Qt::ApplicationModal);
    setVisible(true);
    activateWindow();
    QEventLoop loop;
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    // The loop is a local of this call, so the pointer is cleared before it dangles; done checks
    // it for null.
    loop_ = nullptr;
    return result_;
}

void CaptureToolbarWnd::done(int result)
{
    result_ = result;
    setVisible(false);
    if (loop_)
        loop_->quit();
}

void CaptureToolbarWnd::paintPane(QPainter& painter, const QRect&)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(quendra::roundRect(QRectF(0, 0, kWidth, kHeight), kCornerRadius), QColor::fromRgba(0xFEC0C0C0u));
    // The 1-pixel outline and separator on pixel centres, so they stay crisp.
    const QPen line(QColor::fromRgba(0xFF808080u), 1);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks by the same half pixel as the rectangle, so the outline's corners stay
    // concentric with the filled shape.
    painter.drawPath(quendra::roundRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1), kCornerRadius - 0.5));
    painter.drawLine(QPointF(kSeparatorX + 0.5, kSpacing), QPointF(kSeparatorX + 0.5, kHeight - kSpacing));
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (FakeButton& b : buttons_)
        b.draw(painter);
}

void CaptureToolbarWnd::paneMouseDown(int x, int y)
{
    for (FakeButton& b : buttons_)
        b.onMouseDown(x, y);
    redraw();
}

void CaptureToolbarWnd::paneMouseUp(int x, int y)
{
    for (FakeButton& b : buttons_)
        b.onMouseUp(x, y);
    redraw();
}

void CaptureToolbarWnd::paneMessage(int message, intptr_t wParam, intptr_t)
{
    // The toolbar stays hidden from the start of a capture until done, so a click message that
    // arrives meanwhile is dropped and cannot start a second capture.
    if (message != UM_BUTTON_CLICK || !isVisible())
        return;
    const auto id = uint64_t(wParam);
    if (id == buttons_[WHOLE_SCREEN].id())
        captureWholeScreen();
    else if (id == buttons_[REGION].id())
        captureRegion();
    else if (id == buttons_[CANCEL].id())
        done(QDialog::Rejected);
}

// A close that went through would hide the window without calling done, and exec would go on
// waiting.
void CaptureToolbarWnd::closeEvent(QCloseEvent* e) { e->ignore(); }

void CaptureToolbarWnd::hideAndSettle()
{
    setVisible(false);
    QGuiApplication::sync();
    if (services_.settleMs <= 0)
        return;
    QEventLoop wait;
    QTimer::singleShot(services_.settleMs, &wait, &QEventLoop::quit);
    // Timers and repaints go on during the wait, while user input is held back so that it cannot
    // interfere with the pending capture.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

// A missing grab function or a failed grab gives a null image, which saveCapturePicture refuses,
// so both end as Rejected. The shutter sounds only once the file is in place.
void CaptureToolbarWnd::captureWholeScreen()
{
    hideAndSettle();
    const QImage desktop = services_.grabDesktop ? services_.grabDesktop() : QImage();
    if (!saveCapturePicture(desktop, captureFilePath())) {
        done(QDialog::Rejected);
        return;
    }
    if (services_.shutter && services_.shutterClip)
        services_.shutter->play(services_.shutterClip);
    done(QDialog::Accepted);
}

// The screen is grabbed before the region window exists, so that window works on a still picture
// and never captures itself. Its dialog result becomes the toolbar's own; a null grab comes back
// as Rejected without a window being shown.
void CaptureToolbarWnd::captureRegion()
{
    hideAndSettle();
    CaptureWnd region(services_.grabDesktop ? services_.grabDesktop() : QImage(), primaryScreenGeometry().topLeft(),
                      captureFilePath());
    done(region.run());
}
