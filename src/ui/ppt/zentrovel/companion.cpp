#include "ui/ppt/zentrovel/companion.h"

#include "ui/ppt/zentrovel/companion_support.h"

#include "platform/quendra.h"
#include "platform/x11_windows.h"
#include "ui/ppt/ppt_protocol.h"
#include "ui/ppt/zentrovel/slide_pictures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

namespace zentrovel {

namespace fs = std::filesystem;

namespace {

constexpr int kStartWaitMs = 15000;  // for the office's soffice.bin before an open
constexpr int kWindowWaitMs = 20000;
constexpr int kShowWaitMs = 10000;
constexpr int kPictureWidth = 1280;
constexpr int kSteadyMs = 1000;
constexpr int kLayoutWaitMs = 30000;
constexpr int64_t kShowLookMs = 500;  // without the observer
constexpr size_t kMaxKnownFiles = 256;
constexpr const char* kShowTitle = "Presenting: ";

bool waitUntil(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Waits until `window` has shown one and the same picture for `steadyMs`:
// the office has laid the document out and painted it. A slide show
// started while the document window is still drawing stays unpainted, and
// on a loaded machine that drawing takes seconds. False when the window
// was still changing (or gone) at the deadline.
bool waitForSteadyPicture(unsigned long window, int steadyMs, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t last = windowPictureDigest(window);
    auto since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t now = windowPictureDigest(window);
        if (now == 0) return false;
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::milliseconds(steadyMs)) {
            return true;
        }
    }
    return false;
}

// A folder for the pictures: absolute, made when missing, ours, no link.
bool usableFolder(const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return false;
    std::error_code ec;
    fs::create_directories(dir, ec);
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// The soffice.bin that `office` (the launcher) starts: beside it, links resolved.
std::string officeBinary(const std::string& office) {
    std::error_code ec;
    const fs::path launcher = fs::canonical(office, ec);
    return ec ? std::string() : (launcher.parent_path() / "soffice.bin").string();
}

}  // namespace

void logLine(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "Zentrovel: %s\n", text);
    std::fflush(stderr);
}

Json::Value command(const char* cmd) {
    Json::Value m(Json::objectValue);
    m["cmd"] = cmd;
    return m;
}

Companion::Companion(CompanionConfig config)
    : config_(std::move(config)),
      office_(config_.profile, config_.office),
      converter_(config_.convertProfile, config_.office),
      backoff_(config_.backoff),
      observer_(config_.observerScript),
      attached_(officeBinary(config_.office), {office_.profileArgument(), converter_.profileArgument()}) {}

Companion::~Companion() {
    observer_.stop();
    office_.stop();
    if (socket_ >= 0) close(socket_);
}

bool Companion::run(const std::atomic<bool>& stop) {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        logLine("cannot bind 127.0.0.1:%d", config_.port);
        return false;
    }
    fs::create_directories(config_.work);
    chmod(config_.work.c_str(), 0700);
    OfficeInstance::endLeftovers(config_.profile);
    OfficeInstance::endLeftovers(config_.convertProfile);
    if (!attached_.watch())
        logLine("cannot watch the office program: presentations opened on the PC are looked for every %d ms",
                static_cast<int>(AttachedPresentations::kUnwatchedLookMs));
    startOffice();

    // The stop signals are let in only while waiting, so that one that
    // comes between the look at `stop` and the wait still ends the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    for (;;) {
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
        if (stop) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            break;
        }
        sigset_t waitMask = previous;
        sigdelset(&waitMask, SIGTERM);
        sigdelset(&waitMask, SIGINT);
        const int64_t timeout = waitMs(nowMs());
        pollfd fds[5];
        const int sources[5] = {socket_, office_.errorFd(), office_.endedFd(), observer_.fd(), attached_.fd()};
        for (int i = 0; i < 5; ++i) fds[i] = pollfd{sources[i], POLLIN, 0};  // -1 entries are skipped
        timespec wait{};
        wait.tv_sec = timeout / 1000;
        wait.tv_nsec = (timeout % 1000) * 1000000;
        const int ready = ppoll(fds, 5, timeout < 0 ? nullptr : &wait, &waitMask);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (ready < 0) continue;  // a signal
        const auto readable = [&](int i) { return fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)); };
        // Requests last: one may end the office and start another, whose
        // descriptors can reuse the numbers looked at here.
        if (readable(1)) onOfficeErrors();
        if (readable(2)) onOfficeEnded();
        if (readable(3)) onObserver();
        if (readable(4)) attached_.onEvent(nowMs());
        if (readable(0)) receive();
    }
    return true;
}

// Runs what is due at `now`; the time to wait for the next deadline, -1 for none.
int64_t Companion::waitMs(int64_t now) {
    if (restartAtMs_ >= 0 && now >= restartAtMs_) startOffice();
    if (office_.running() && !startAnswered_ && now >= nextStartLookMs_) {
        startAnswered(now);
        now = nowMs();
    }
    if (office_.running() && !officeLinesLogged_ && office_.upMs() >= config_.backoff.stableMs) {
        // The run came through its start: what it writes now is worth reading.
        officeLinesLogged_ = true;
        logOfficeLines();
    }
    lookForAttached(now);
    if (!observing() && !file_.empty() && (nextShowLookMs_ < 0 || now >= nextShowLookMs_)) {
        lookForShowWindow();
        nextShowLookMs_ = now + kShowLookMs;
    }
    if (observing() || file_.empty()) nextShowLookMs_ = -1;

    int64_t next = -1;
    const auto earliest = [&](int64_t at) {
        if (at >= 0 && (next < 0 || at < next)) next = at;
    };
    earliest(restartAtMs_);
    if (office_.running() && !startAnswered_) earliest(nextStartLookMs_);
    if (office_.running() && !officeLinesLogged_) earliest(now + config_.backoff.stableMs - office_.upMs());
    earliest(attached_.nextLookMs());
    earliest(nextShowLookMs_);
    return next < 0 ? -1 : std::max<int64_t>(next - now, 0);
}

void Companion::receive() {
    std::string buffer(ppt::kMaxDatagram + 1, '\0');
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(socket_, buffer.data(), ppt::kMaxDatagram, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // Requests only from the controller's socket.
        if (n > 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(from.sin_port) == config_.controllerPort) {
            if (const auto request = ppt::decode(std::string_view(buffer.data(), static_cast<size_t>(n))))
                handle(*request);
        }
    }
}

void Companion::reply(const Json::Value& message) {
    const std::string text = ppt::encode(message);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(config_.controllerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void Companion::handle(const Json::Value& request) {
    const std::string cmd = request["cmd"].asString();
    const auto text = [&](const char* key) { return request[key].isString() ? request[key].asString() : std::string(); };
    if (cmd == "open") {
        onOpen(text("file"));
    } else if (cmd == "f5") {
        onF5();
    } else if (cmd == "goto") {
        if (request["slide"].isInt()) onGoto(request["slide"].asInt());
    } else if (cmd == "get-image") {
        onGetImage(text("dir"), text("md5"));
    } else if (cmd == "get-slide-index") {
        Json::Value m = command("rep-get-slide-index");
        m["curSlide"] = current_;
        m["totalPages"] = pages_;
        reply(m);
    } else if (cmd == "close") {
        onClose();
    }
}

void Companion::onObserver() {
    bool ended = false;
    for (const auto& event : observer_.read(ended)) onShowEvent(event);
    if (ended && observerReady_) {
        // The office still runs (its end stops the observer first): go on
        // without the observer for the rest of this run.
        observerReady_ = false;
        logLine("the slide show observer ended: slide numbers follow the requests");
        if (const int held = std::exchange(heldGoto_, 0); held > 0) onGoto(held);
    }
}

void Companion::onShowEvent(const ShowEvent& event) {
    switch (event.kind) {
    case ShowEvent::Kind::ready:
        observerReady_ = true;
        return;
    case ShowEvent::Kind::unavailable:
        if (!noObserverLogged_) {
            noObserverLogged_ = true;
            logLine("the office cannot report its slide show (%s): slide numbers follow the requests",
                    event.reason.c_str());
        }
        return;
    case ShowEvent::Kind::show:
    case ShowEvent::Kind::slide:
        if (file_.empty()) return;
        showUp_ = true;
        showReported_ = true;
        if (event.count > 0) pages_ = event.count;
        notifySlide(event.slide, event.count);
        if (const int held = std::exchange(heldGoto_, 0); held > 0 && held != event.slide) onGoto(held);
        return;
    case ShowEvent::Kind::end:
        if (file_.empty() || !showUp_) return;
        showUp_ = false;
        showReported_ = false;
        heldGoto_ = 0;
        reply(command("notify-quit"));
        // The document stays at the slide the show left, and the next start
        // resumes there.
        if (event.count > 0) pages_ = event.count;
        notifySlide(event.slide, event.count);
        return;
    }
}

void Companion::lookForShowWindow() {
    if (showUp_ && !showWindow()) {
        showUp_ = false;
        current_ = 0;
        reply(command("notify-quit"));
    }
}

void Companion::lookForAttached(int64_t now) {
    if (attached_.nextLookMs() < 0 && attached_.fd() >= 0) return;
    for (const auto& path : attached_.look(now)) {
        std::string md5;
        if (!quendra::getMd5(path, md5)) continue;
        if (filesByMd5_.size() >= kMaxKnownFiles && !filesByMd5_.count(md5)) filesByMd5_.erase(filesByMd5_.begin());
        filesByMd5_[md5] = path;
        Json::Value m = command("notify-ppt-attached");
        m["filePath"] = path;
        reply(m);
    }
}

// ---- requests ----

unsigned long Companion::documentWindow() {
    const pid_t pid = office_.pid();
    if (!pid || title_.empty()) return 0;
    const auto windows = findClientWindows({pid}, {title_});
    return windows.empty() ? 0 : windows.front().id;
}

unsigned long Companion::showWindow() {
    const pid_t pid = office_.pid();
    if (!pid) return 0;
    const auto windows = findClientWindows({pid}, {kShowTitle});
    return windows.empty() ? 0 : windows.front().id;
}

void Companion::notifySlide(int current, int count) {
    current_ = current;
    Json::Value m = command("notify-slide-changed");
    m["curSlide"] = current;
    m["totalPages"] = count;
    reply(m);
}

void Companion::onOpen(const std::string& file) {
    Json::Value result = command("rep-open");
    result["ret"] = 0;
    std::error_code ec;
    std::string md5;
    if (!isPresentation(file) || !fs::is_regular_file(file, ec) || access(file.c_str(), R_OK) != 0 ||
        !quendra::getMd5(file, md5)) {
        reply(result);
        return;
    }
    if (!office_.running() && restartAtMs_ >= 0 && !earlyStartUsed_) {
        // A phone waits now: the office's next start is brought forward, once a wait.
        logLine("an open starts the office early (its next start was in %.0f s)",
                std::max<int64_t>(restartAtMs_ - nowMs(), 0) / 1000.0);
        startOffice();
        earlyStartUsed_ = true;
    }
    if (!office_.running()) {
        // Answered now: the wait for the next start may be minutes.
        logLine("cannot open %s: the office is not running (next start in %.0f s)", fs::path(file).filename().c_str(),
                std::max<int64_t>(restartAtMs_ - nowMs(), 0) / 1000.0);
        reply(result);
        return;
    }
    if (!waitForStart()) {
        logLine("cannot open %s: the office did not start", fs::path(file).filename().c_str());
        reply(result);
        return;
    }
    if (!file_.empty()) onClose();
    title_ = fs::path(file).filename().string();
    std::string pdf;
    // onClose may have started a new run: its start first.
    const char* failed = nullptr;
    if (!waitForStart() || !office_.waitReady(kStartWaitMs)) {
        failed = "the office did not start";
    } else if (!office_.open(file)) {
        failed = "the office did not take it";
    } else if (!waitUntil(kWindowWaitMs, [&] { return documentWindow() != 0 || showWindow() != 0; })) {
        failed = "no window of it came";
    } else if (!convert(file, true, pdf)) {
        failed = "it could not be converted";
    }
    const int pages = failed ? -1 : countPages(pdf);
    if (pages <= 0) {
        logLine("cannot open %s: %s", fs::path(file).filename().c_str(), failed ? failed : "no pages");
        title_.clear();
        reply(result);
        return;
    }
    file_ = file;
    pdf_ = pdf;
    pages_ = pages;
    // A .pps/.ppsx starts as a show (the observer reports it, too).
    showUp_ = showWindow() != 0;
    if (filesByMd5_.size() >= kMaxKnownFiles && !filesByMd5_.count(md5)) filesByMd5_.erase(filesByMd5_.begin());
    filesByMd5_[md5] = file;
    notifySlide(showUp_ ? 1 : 0, pages_);
    result["ret"] = 1;
    reply(result);
}

void Companion::onF5() {
    if (file_.empty()) return;
    if (!showUp_ && showWindow()) showUp_ = true;  // a .pps/.ppsx whose show came up late
    // A show that ended a moment ago, before the observer said so.
    if (showUp_ && !showWindow()) showUp_ = false;
    if (!showUp_) {
        const unsigned long window = documentWindow();
        if (!window) return;
        if (!waitForSteadyPicture(window, kSteadyMs, kLayoutWaitMs))
            logLine("%s still drawing after %d s", title_.c_str(), kLayoutWaitMs / 1000);
        raiseAndActivate(window, 100);
        showReported_ = false;
        heldGoto_ = 0;
        sendKeys({"F5"});
        if (!waitUntil(kShowWaitMs, [&] { return showWindow() != 0; })) {
            logLine("no slide show window %d s after F5", kShowWaitMs / 1000);
            return;
        }
        showUp_ = true;
        reply(command("notify-fullscreen"));
        // The observer reports the slide the show came up at.
        if (!observing()) notifySlide(1, pages_);
        return;
    }
    reply(command("notify-fullscreen"));
    notifySlide(observing() ? current_ : 1, pages_);
}

void Companion::onGoto(int slide) {
    if (!showUp_ || slide < 1 || slide > pages_) return;
    const unsigned long window = showWindow();
    if (!window) return;
    // Before the show's first slide is up (the last go-to wins).
    if (observing() && !showReported_) {
        heldGoto_ = slide;
        return;
    }
    // The observer moves the show by its own numbering, which leaves hidden
    // slides out; typed numbers would name the document's slides.
    if (observing() && observer_.goTo(slide)) return;
    raiseAndActivate(window, 0);
    std::vector<std::string> keys;
    for (char digit : std::to_string(slide)) keys.emplace_back(1, digit);
    keys.emplace_back("Return");
    sendKeys(keys);
    if (!observing()) notifySlide(slide, pages_);
}

void Companion::onGetImage(const std::string& dir, const std::string& md5) {
    Json::Value result = command("rep-get-image");
    result["md5"] = md5;
    result["ret"] = 0;
    const auto known = filesByMd5_.find(md5);
    if (!ppt::isMd5Text(md5) || known == filesByMd5_.end() || !usableFolder(dir)) {
        reply(result);
        return;
    }
    std::string pdf = known->second == file_ ? pdf_ : std::string();
    if (pdf.empty() && !convert(known->second, known->second == file_, pdf)) {
        reply(result);
        return;
    }
    result["ret"] = renderPages(pdf, dir, md5, kPictureWidth);
    reply(result);
}

void Companion::forgetDocument() {
    file_.clear();
    title_.clear();
    pdf_.clear();
    pages_ = current_ = 0;
    showUp_ = false;
    showReported_ = false;
    heldGoto_ = 0;
}

bool Companion::convert(const std::string& file, bool inShow, std::string& pdf) {
    if (!inShow) return converter_.convertToPdf(file, config_.work, pdf);
    const bool wasRunning = office_.running();
    if (office_.convertToPdf(file, config_.work, pdf)) return true;
    if (wasRunning && !office_.running()) {
        // It hung and was ended: warm a new one.
        if (!file_.empty()) {
            forgetDocument();
            reply(command("notify-quit"));
        }
        startOffice();
    }
    return false;
}

void Companion::onClose() {
    if (!file_.empty()) {
        // A closed document leaves LibreOffice's start centre up: end the
        // run and warm a new one instead.
        forgetDocument();
        observer_.stop();
        office_.stop();
        startOffice();
    }
    reply(command("rep-close"));
}

}  // namespace zentrovel
