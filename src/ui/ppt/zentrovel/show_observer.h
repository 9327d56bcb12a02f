#pragma once
// The companion's side of its slide-show observer (show_watch.py beside the
// companion, run by Python): started for each office run, it reports the
// show's real position from the office's own events as lines on a socket,
// and takes the companion's commands on the same socket.
// Owned by the companion's main thread; not thread-safe.
#include "platform/spawn.h"

#include <memory>
#include <string>
#include <vector>

namespace zentrovel {

struct ShowEvent {
    enum class Kind { ready, show, slide, end, unavailable };
    Kind kind = Kind::ready;
    int slide = 0;  // from 1
    int count = 0;
    std::string reason;  // unavailable
};

// One line of the observer; false for a line that is none of its reports.
bool parseShowEvent(const std::string& line, ShowEvent& event);

class ShowObserver {
public:
    static constexpr size_t kLineBytes = 512;  // longer lines are cut

    // `script`: show_watch.py; `python`: the interpreter.
    ShowObserver(std::string script, std::string python = "/usr/bin/python3");
    ~ShowObserver();

    // Starts one for the office run that accepts on `pipeName`. False when
    // it cannot run (then `why` says why).
    bool start(const std::string& pipeName, std::string& why);
    // Asks the running show to go to its `slide`-th slide (from 1, hidden
    // slides not counted); false when no observer runs.
    bool goTo(int slide);
    // Ends it (SIGTERM, SIGKILL after 1 s).
    void stop();
    bool running() const { return process_ != nullptr; }
    // Readable when reports (or its end) came; -1 when none runs.
    int fd() const { return fd_; }
    // The reports that came; `ended` is set when it has ended (and is
    // stopped).
    std::vector<ShowEvent> read(bool& ended);

private:
    std::string script_;
    std::string python_;
    std::unique_ptr<ProcessHandle> process_;
    int fd_ = -1;
    std::string partial_;
};

}  // namespace zentrovel
