#pragma once
// The small classroom windows that programs of the same user open over the
// local channel: the timer card, the roll-call name card, the picture
// viewer and the full-screen second start window. UI thread.
#include <string>

namespace components {

class ClassroomWindows {
public:
    virtual ~ClassroomWindows() = default;
    // Shows (or restarts) the timer with minute x 60 + second seconds,
    // counting down when `reverse`.
    virtual void showTimer(int minute, int second, bool reverse) = 0;
    virtual void closeTimer() = 0;
    // Shows `name` (UTF-8) on the roll-call card, replacing the last one.
    virtual void showName(const std::string& name) = 0;
    virtual void closeName() = 0;
    // Shows the picture file full screen; false (logged) when it cannot be
    // read. An empty path closes the viewer.
    virtual bool showPicture(const std::string& path) = 0;
    virtual void showSecondStartWindow(bool show) = 0;
};

}  // namespace components
