#pragma once
// Owns the classroom windows while they exist: each card or viewer is
// created by its first show and destroyed when closed (hidden, then deleted
// by the event loop); the second start window is created by its first show
// and kept. UI thread only.
#include "hub/components/classroom_windows.h"
#include "ui/classroom/welcome_wnd2.h"

#include <cstdint>
#include <functional>
#include <memory>

class TimerWnd;
class RandomWnd;
class SimplePhotoWnd;
class WelcomeHost;

class ClassroomWindowsUi final : public components::ClassroomWindows {
public:
    // `now` gives milliseconds of a monotonic clock (the timer's); empty:
    // the process clock. `compositing` tells whether a compositing manager
    // runs, asked for each card made; empty: the X server's answer.
    ClassroomWindowsUi(WelcomeHost& host, WelcomeWnd2Config secondStartConfig, double uiScale,
                       std::function<int64_t()> now = {}, std::function<bool()> compositing = {});
    ~ClassroomWindowsUi() override;

    void showTimer(int minute, int second, bool reverse) override;
    void closeTimer() override;
    void showName(const std::string& name) override;
    void closeName() override;
    bool showPicture(const std::string& path) override;
    void showSecondStartWindow(bool show) override;

    // The windows that exist now (null when absent), for tests.
    TimerWnd* timer() const { return timer_; }
    RandomWnd* nameCard() const { return name_; }
    SimplePhotoWnd* viewer() const { return viewer_; }
    WelcomeWnd2* secondStartWindow() const { return secondStart_.get(); }
    void closeViewer();

private:
    WelcomeHost& host_;
    const WelcomeWnd2Config secondStartConfig_;
    const double uiScale_;
    std::function<int64_t()> now_;
    std::function<bool()> compositing_;
    TimerWnd* timer_ = nullptr;
    RandomWnd* name_ = nullptr;
    SimplePhotoWnd* viewer_ = nullptr;
    std::unique_ptr<WelcomeWnd2> secondStart_;
};
