/*
 * Creates windows on demand and drops them through dispose, which also serves the close callbacks
 * the timer card and the viewer are given. A null pointer means no such window, so a show after a
 * close builds a new one even if the old one still awaits deletion. A show while the window exists
 * reuses it.
 */
#include "ui/classroom/classroom_windows.h"

#include "capture/common/clock.h"
#include "ui/classroom/card_wnd.h"
#include "ui/classroom/simple_photo_wnd.h"
#include "platform/compositing.h"

namespace {

// Hides a window and lets the event loop delete it (it may be closing
// itself from one of its own handlers); clears the owner's pointer.
template <typename Window>
void dispose(Window*& window)
{
    if (!window)
        return;
    // Hidden at once because the deletion waits for the event loop. Clearing the pointer makes a
    // second close do nothing and keeps the destructor from deleting the window again.
    window->hide();
    window->deleteLater();
    window = nullptr;
}

}  // namespace

ClassroomWindowsUi::ClassroomWindowsUi(WelcomeHost& host, WelcomeWnd2Config secondStartConfig, double uiScale,
                                       std::function<int64_t()> now, std::function<bool()> compositing)
    : host_(host),
      secondStartConfig_(std::move(secondStartConfig)),
      uiScale_(uiScale),
      now_(std::move(now)),
      compositing_(std::move(compositing))
{
    // An empty std::function would throw when called, so both get a default here.
    if (!now_)
        now_ = [] { return gettime(); };
    if (!compositing_)
        compositing_ = compositingManagerRunning;
}

ClassroomWindowsUi::~ClassroomWindowsUi()
{
    delete timer_;
    delete name_;
    delete viewer_;
}

void ClassroomWindowsUi::showTimer(int minute, int second, bool reverse)
{
    // The compositing answer is fixed per card: a restart of an existing card does not ask again.
    if (!timer_)
        timer_ = new TimerWnd(uiScale_, compositing_(), now_, [this] { closeTimer(); });
    timer_->showTimer(minute, second, reverse);
}

void ClassroomWindowsUi::closeTimer() { dispose(timer_); }

void ClassroomWindowsUi::showName(const std::string& name)
{
    if (!name_)
        name_ = new RandomWnd(uiScale_, compositing_());
    name_->showName(QString::fromStdString(name));
}

void ClassroomWindowsUi::closeName() { dispose(name_); }

bool ClassroomWindowsUi::showPicture(const std::string& path)
{
    if (path.empty()) {
        closeViewer();
        return true;
    }
    // Loaded before the viewer is touched, so a picture that fails to load leaves the one on show
    // in place.
    QImage picture = loadViewerPicture(path);
    if (picture.isNull())
        return false;
    if (!viewer_)
        viewer_ = new SimplePhotoWnd([this] { closeViewer(); });
    viewer_->showImage(std::move(picture));
    return true;
}

void ClassroomWindowsUi::closeViewer() { dispose(viewer_); }

void ClassroomWindowsUi::showSecondStartWindow(bool show)
{
    // Hiding a window that was never shown does not create it.
    if (!secondStart_) {
        if (!show)
            return;
        secondStart_ = std::make_unique<WelcomeWnd2>(host_, secondStartConfig_);
    }
    secondStart_->showWelcome(show);
}
