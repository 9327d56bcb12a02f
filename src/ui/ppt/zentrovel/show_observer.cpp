/*
 * Runs a Python script as a child process and talks with it in text lines over one socket pair.
 * start() gives the child one end as its standard output and keeps the other, non-blocking, in
 * fd_. read() drains that end, cuts the bytes into lines and has parseShowEvent() turn them into
 * events, while goTo() writes commands to the same end. An unfinished line stays in partial_ until
 * a later read(), and stop() resets process, descriptor and partial line together.
 */
#include "ui/ppt/zentrovel/show_observer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace zentrovel {

bool parseShowEvent(const std::string& line, ShowEvent& event) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    static const std::pair<const char*, ShowEvent::Kind> kinds[] = {
        {"ready", ShowEvent::Kind::ready}, {"show", ShowEvent::Kind::show}, {"slide", ShowEvent::Kind::slide},
        {"end", ShowEvent::Kind::end}, {"unavailable", ShowEvent::Kind::unavailable}};
    for (const auto& [name, kind] : kinds) {
        if (word != name) continue;
        event = ShowEvent();
        event.kind = kind;
        if (kind == ShowEvent::Kind::unavailable) {
            std::getline(in >> std::ws, event.reason);
            return true;
        }
        if (kind == ShowEvent::Kind::ready) return true;
        std::string rest;
        // Both numbers must be there with nothing after them: "slide 3 12" passes, "slide 3" and
        // "slide 3 12 x" are refused. On false, `event` may already be partly filled.
        if (!(in >> event.slide >> event.count) || (in >> rest)) return false;
        return event.slide >= 0 && event.count >= 0;
    }
    return false;
}

ShowObserver::ShowObserver(std::string script, std::string python)
    : script_(std::move(script)), python_(std::move(python)) {}

ShowObserver::~ShowObserver() { stop(); }

bool ShowObserver::start(const std::string& pipeName, std::string& why) {
    stop();
    if (access(python_.c_str(), X_OK) != 0) {
        why = "no " + python_;
        return false;
    }
    if (access(script_.c_str(), R_OK) != 0) {
        why = "no " + script_;
        return false;
    }
    // A socket, not a pipe: the commands go the other way on it.
    int out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
        why = "no socket pair";
        return false;
    }
    SpawnRequest request;
    request.program = python_;
    // -I: neither the environment's Python settings nor the user's packages.
    request.arguments = {"-I", script_, pipeName};
    request.stdoutFd = out[1];
    process_ = spawnProcess(request);
    // The child has its own copy; if ours stayed open, read() would not see the end of the stream
    // when the child exits.
    close(out[1]);
    if (!process_) {
        close(out[0]);
        why = "cannot run " + python_;
        return false;
    }
    fd_ = out[0];
    // read() loops until nothing is left, so a blocking socket would hang the caller there.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    partial_.clear();
    return true;
}

void ShowObserver::stop() {
    if (process_) {
        process_->signal(SIGTERM);
        if (!process_->waitFor(1000)) {
            process_->signalGroup(SIGKILL);
            process_->waitFor(1000);
        }
        process_.reset();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    partial_.clear();
}

bool ShowObserver::goTo(int slide) {
    if (fd_ < 0) return false;
    const std::string line = "goto " + std::to_string(slide) + "\n";
    // A few bytes on an idle socket: they fit its buffer at once.
    return ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

std::vector<ShowEvent> ShowObserver::read(bool& ended) {
    ended = false;
    std::vector<ShowEvent> events;
    if (fd_ < 0) {
        ended = true;
        return events;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // nothing more now
        if (n == 0) {
            ended = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                // Bytes past kLineBytes are dropped, but the line still runs to its newline, so
                // its tail is not taken for a new report.
                if (partial_.size() < kLineBytes) partial_ += buffer[i];
                continue;
            }
            ShowEvent event;
            if (parseShowEvent(partial_, event)) events.push_back(std::move(event));
            partial_.clear();
        }
    }
    // Done after the loop, since stop() closes the descriptor being read; events already collected
    // are still returned.
    if (ended) stop();
    return events;
}

}  // namespace zentrovel
