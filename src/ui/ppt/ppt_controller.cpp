/*
 * Drives a separate presentation process over loopback UDP. Requests become queued jobs that the
 * command thread runs one at a time; the receive thread reads the same socket, turns datagrams
 * into broadcasts and wakes the command thread when the reply it waits for arrives. The mutex and
 * its one condition variable tie together the queue, the reply state and the stop flag, while the
 * slide position is kept in atomics that both threads use. Binding comes before the companion and
 * the threads start; at the end the threads are joined before the socket is closed and the process
 * ended.
 */
#include "ui/ppt/ppt_controller.h"

#include "hub/protocol/field_reader.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/quendra.h"
#include "platform/spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace ppt {

namespace {

// Also the longest the receive loop sleeps before it notices a stop or a new companion's log pipe.
constexpr int kReceivePollMs = 200;
constexpr uint32_t kClearTempAfterHours = 120;
constexpr const char* kCompanionName = "Zentrovel";

Json::Value message(Action action) {
    Json::Value m(Json::objectValue);
    m["action"] = static_cast<int>(action);
    return m;
}

}  // namespace

// The order matters: socket_ is set before the threads exist, so they read it without a lock, and
// leftover companions are ended before ours starts, since the search by path would find ours as
// well.
PptController::PptController(PptConfig config, PptHost& host, PptDesktop& desktop)
    : config_(std::move(config)), host_(host), desktop_(desktop) {
    bindSocket();
    if (config_.superviseCompanion) endLeftoverCompanions();
    clearOldSlideImages();
    if (config_.superviseCompanion) {
        startCompanion();
        keepAliveThread_ = std::thread([this] { keepAlive(); });
    }
    commandThread_ = std::thread([this] { commandLoop(); });
    // Also without a socket: the companion's standard error is read there.
    receiveThread_ = std::thread([this] { receiveLoop(); });
}

PptController::~PptController() {
    {
        // The flag is atomic but still set under the mutex: otherwise a waiter that had just
        // tested it and was about to sleep could miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (keepAliveThread_.joinable()) keepAliveThread_.join();
    if (commandThread_.joinable()) commandThread_.join();
    if (receiveThread_.joinable()) receiveThread_.join();
    // The command and receive threads use the descriptor without a lock, so it is closed only
    // after both are joined.
    if (socket_ >= 0) close(socket_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (companion_) {
        endProcess(companion_->pid(), config_.companionGraceMs);
        companion_->waitFor(1000);
        companion_.reset();
    }
    // These pipes were never picked up by the receive thread; it closes the ones it took when its
    // loop ends.
    for (int fd : newCompanionLogs_) close(fd);
}

// ---- requests (any thread) ----

void PptController::openFile(const std::string& path) {
    enqueue([this, path] { doOpen(path); });
}

void PptController::closeFile() {
    enqueue([this] { doClose(); });
}

void PptController::startShow() {
    enqueue([this] { doStartShow(); });
}

void PptController::gotoSlide(int slide) {
    enqueue([this, slide] {
        Json::Value request(Json::objectValue);
        request["cmd"] = "goto";
        request["slide"] = slide;
        send(request);
    });
}

void PptController::requestImages(const std::string& folder, const std::string& md5) {
    enqueue([this, folder, md5] {
        Json::Value request(Json::objectValue);
        request["cmd"] = "get-image";
        request["dir"] = folder;
        request["md5"] = md5;
        send(request);
    });
}

// Also returns on stop, with requests possibly still queued. A job must not call this: busy_ stays
// true while the job runs, so only a stop would end the wait.
void PptController::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (queue_.empty() && !busy_); });
}

// The limit counts waiting jobs, not the one running. Jobs offered after the stop are dropped
// without a log line.
void PptController::enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (queue_.size() >= kMaxQueuedRequests) {
            logout("PptController: request queue full, request dropped");
            return;
        }
        queue_.push_back(std::move(job));
    }
    changed_.notify_all();
}

// ---- command thread ----

void PptController::commandLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Clearing busy_ and looking at the queue happen under one lock, so waitIdle never
            // sees an idle moment between two queued jobs. All waiters share changed_, hence
            // notify_all.
            busy_ = false;
            changed_.notify_all();
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Jobs still in the queue at a stop are not run.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        // An exception leaving the thread function would terminate the whole program; here it
        // costs only the one request.
        try {
            job();
        } catch (const std::exception& e) {
            logout("PptController: request failed: %s", e.what());
        }
    }
}

void PptController::pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate keeps the pause at full length when changed_ is notified for other reasons,
    // such as a new request.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
}

void PptController::send(const Json::Value& request) {
    if (stopping_ || socket_ < 0) return;
    const std::string text = encode(request);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(config_.companionPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When the socket buffer is full, each attempt waits up to 100 ms for room, so a request is
    // given up after about 5 s (50 x 100 ms) or at a stop.
    for (int attempt = 0; attempt < 50 && !stopping_; ++attempt) {
        const ssize_t n = sendto(socket_, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                                 sizeof to);
        if (n >= 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            logout("PptController: send failed: %s", std::strerror(errno));
            return;
        }
        pollfd p{socket_, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

// The expectation is set before sending because the reply may arrive on the receive thread before
// this one starts to wait. A send that fails is not reported here; it shows as a time-out.
bool PptController::exchange(const Json::Value& request, Expect kind, int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expect_ = kind;
        replied_ = false;  // replies that came before this request are not its reply
    }
    send(request);
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait also ends on a stop, so replied_ is tested once more to tell the two apart.
    const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [&] { return stopping_ || replied_; }) && replied_;
    // From here on handle() ignores a late reply to this request.
    expect_ = Expect::none;
    return answered;
}

void PptController::doClose() {
    Json::Value request(Json::objectValue);
    request["cmd"] = "close";
    exchange(request, Expect::close, config_.closeReplyMs);
}

void PptController::doOpen(const std::string& path) {
    doClose();
    Json::Value request(Json::objectValue);
    request["cmd"] = "open";
    request["file"] = path;
    // Zeroed after the close and before the open, so a page count found below comes from a slide
    // notification that arrived since.
    currentSlide_ = 0;
    totalPages_ = 0;
    const bool answered = exchange(request, Expect::open, config_.openReplyMs);
    if (stopping_) return;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // openOk_ may still hold an earlier open's result after a time-out, so it counts only
        // together with answered.
        ok = openOk_;
    }
    int pages = 0;
    if (answered && ok) {
        // The open reply itself carries only success or refusal. The count comes from a
        // slide-changed notification handled before it; without one it stays 0.
        pages = totalPages_;
    } else if (answered) {
        // Only an explicit refusal leads to the shell and the repair. A time-out skips both and
        // just broadcasts 0 pages.
        desktop_.openWithShell(path);
        desktop_.repairPresentationProgram();
    }
    Json::Value opened = message(kFileOpened);
    opened["fileName"] = std::filesystem::path(path).filename().string();
    opened["pages"] = pages;
    host_.broadcastPpt(opened);
}

void PptController::doStartShow() {
    // Read first: the show's own first slide may be reported at once.
    const int current = currentSlide_;
    const int total = totalPages_;
    Json::Value request(Json::objectValue);
    request["cmd"] = "f5";
    send(request);
    // With slide 3 of 10 remembered, the show starts and 50 ms later jumps to 3. At 0, or at 10 of
    // 10, no jump is sent.
    if (current > 0 && current < total) {
        pause(50);
        Json::Value jump(Json::objectValue);
        jump["cmd"] = "goto";
        jump["slide"] = current;
        send(jump);
    }
    pause(300);
    // A stop cuts the pause short, so the flag is tested before the desktop is touched.
    if (!stopping_) desktop_.raiseShowWindow();
}

// ---- receive thread ----

void PptController::receiveLoop() {
    std::string buffer(kMaxDatagram + 1, '\0');
    std::vector<std::pair<int, std::string>> logs;  // the companions' standard error, partial lines
    while (!stopping_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : newCompanionLogs_) logs.emplace_back(fd, std::string());
            newCompanionLogs_.clear();
        }
        std::vector<pollfd> fds{{socket_, POLLIN, 0}};  // a socket of -1 is skipped
        for (const auto& log : logs) fds.push_back({log.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), kReceivePollMs) <= 0) continue;
        // Slot 0 is the socket, so fds[i] belongs to logs[i - 1]. Finished pipes are only marked
        // with -1 in this loop and erased after it, which keeps the two lists aligned.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!relayCompanionLog(logs[i - 1].first, logs[i - 1].second)) {
                close(logs[i - 1].first);
                logs[i - 1].first = -1;
            }
        }
        logs.erase(std::remove_if(logs.begin(), logs.end(), [](const auto& log) { return log.first < 0; }),
                   logs.end());
        if (fds[0].revents & POLLIN) receiveDatagram(buffer);
    }
    for (const auto& log : logs) close(log.first);
}

void PptController::receiveDatagram(std::string& buffer) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(socket_, buffer.data(), kMaxDatagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED) {
            logout("PptController: receive failed: %s", std::strerror(errno));
            pause(kReceivePollMs);  // keep serving; errors here are transient
        }
        return;
    }
    if (n == 0) return;
    // The companion must therefore send from the port it listens on; a reply from any other source
    // port is ignored before it is decoded.
    if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(from.sin_port) != config_.companionPort)
        return;  // only the companion's socket speaks to us
    const auto decoded = decode(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (!decoded) return;
    // JsonCpp throws when a value cannot be converted, for example a "cmd" that is an object. Such
    // a datagram is dropped and the receive thread lives on.
    try {
        handle(*decoded);
    } catch (const std::exception& e) {
        logout("PptController: datagram dropped: %s", e.what());
    }
}

// Makes one read of at most 4096 bytes and keeps an unfinished line in `partial` for the next
// call: "ab\ncd" logs "ab" and keeps "cd". Bytes beyond kLogLineBytes are skipped up to the next
// newline, and other control characters become blanks. On false the caller closes the descriptor.
bool PptController::relayCompanionLog(int fd, std::string& partial) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) {
        // A last line without a newline is still logged when the pipe ends.
        if (!partial.empty()) logCompanionLine(std::move(partial));
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] == '\n') {
            logCompanionLine(std::move(partial));
            partial.clear();
        } else if (partial.size() < kLogLineBytes) {
            partial += static_cast<unsigned char>(chunk[i]) < 0x20 ? ' ' : chunk[i];
        }
    }
    return true;
}

void PptController::logCompanionLine(std::string line) {
    if (line.empty()) return;
    const int64_t minute = std::chrono::duration_cast<std::chrono::minutes>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
    // Of 150 lines in one minute, 120 are logged and 30 counted; the count is written when the
    // first line of a later minute arrives. The steady clock keeps this independent of changes to
    // the system time.
    if (minute != logMinute_) {
        if (logLinesDropped_ > 0) logout("Zentrovel: %zu lines of its output not logged", logLinesDropped_);
        logMinute_ = minute;
        logLinesThisMinute_ = 0;
        logLinesDropped_ = 0;
    }
    if (logLinesThisMinute_ >= kLogLinesPerMinute) {
        ++logLinesDropped_;
        return;
    }
    ++logLinesThisMinute_;
    // The companion's own lines name it; others (its Python observer's, a
    // sanitizer's) get its name in front.
    if (line.rfind("Zentrovel: ", 0) == 0)
        logout("%s", line.c_str());
    else
        logout("Zentrovel: %s", line.c_str());
}

// Runs on the receive thread, so it only records, broadcasts or queues. Hashing a file and desktop
// actions go to the command thread, as waiting here would hold up the replies that exchange()
// needs.
void PptController::handle(const Json::Value& m) {
    const std::string cmd = m["cmd"].asString();
    FieldReader r(m);
    if (cmd == "rep-open") {
        const int ret = r.readInt("ret");
        if (!r.ok()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (expect_ != Expect::open) return;  // stale or unasked
        openOk_ = ret > 0;
        replied_ = true;
        changed_.notify_all();
    } else if (cmd == "rep-close") {
        std::lock_guard<std::mutex> lock(mutex_);
        if (expect_ != Expect::close) return;
        replied_ = true;
        changed_.notify_all();
    } else if (cmd == "notify-slide-changed" || cmd == "rep-get-slide-index") {
        const int current = r.readInt("curSlide");
        const int total = r.readInt("totalPages");
        if (!r.ok()) return;
        const bool changed = cmd == "notify-slide-changed";
        // Only the notification updates the remembered slide. An answer to a position query is
        // broadcast but not stored.
        if (changed) {
            // Out-of-range numbers do not overwrite the remembered ones, yet the broadcast below
            // carries them as received.
            if (total > 0) totalPages_ = total;
            if (current >= 0) currentSlide_ = current;
        }
        Json::Value out = message(changed ? kSlideChanged : kSlidePosition);
        out["slideIndex"] = current;
        out["slideCount"] = total;
        host_.broadcastPpt(out);
    } else if (cmd == "notify-ppt-attached") {
        const std::string file = r.readString("filePath");
        if (!r.ok() || file.empty()) return;
        enqueue([this, file] {
            std::error_code ec;
            std::string md5;
            // The images are requested by the file's hash, and the rep-get-image branch builds
            // their addresses from the hash the companion sends back.
            if (!std::filesystem::is_regular_file(file, ec) || !quendra::getMd5(file, md5)) return;
            const std::string docs = host_.documentsFolder();
            if (docs.empty()) return;
            Json::Value request(Json::objectValue);
            request["cmd"] = "get-image";
            request["dir"] = docs + "/.temp";
            request["md5"] = md5;
            send(request);
        });
    } else if (cmd == "notify-fullscreen") {
        enqueue([this] { desktop_.raiseShowWindow(); });
    } else if (cmd == "rep-get-image") {
        const int ret = r.readInt("ret");
        const std::string md5 = r.readString("md5");
        // `ret` is the number of images, and the hash must look like an MD5 before it becomes part
        // of the addresses sent to clients.
        if (!r.ok() || ret <= 0 || !isMd5Text(md5)) return;
        Json::Value out = message(kSlideImages);
        out["urls"] = Json::Value(Json::arrayValue);
        for (const auto& url : slideImageUrls(host_.boundAddress(), md5, ret)) out["urls"].append(url);
        host_.broadcastPpt(out);
    } else if (cmd == "notify-quit") {
        // With the position back at 0, the next startShow() begins without a jump.
        currentSlide_ = 0;
        totalPages_ = 0;
        host_.broadcastPpt(message(kEnded));
    }
}

// ---- start-up helpers ----

bool PptController::bindSocket() {
    // Close-on-exec keeps the spawned companion from inheriting the socket and so holding the port
    // after we are gone.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        logout("PptController: socket failed: %s", std::strerror(errno));
        return false;
    }
    // No SO_REUSEADDR: another local socket must not share our port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.controllerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        logout("PptController: bind 127.0.0.1:%d failed: %s", config_.controllerPort, std::strerror(errno));
        close(s);
        // socket_ stays -1: send() then does nothing, poll() skips the entry, and each exchange()
        // runs into its time-out.
        return false;
    }
    socket_ = s;
    return true;
}

std::string PptController::companionPath() const {
    return config_.programFolder + "/ppt/" + kCompanionName;
}

void PptController::endLeftoverCompanions() {
    std::error_code ec;
    // The comparison below is between path texts, so links and dots in our own path are resolved
    // first.
    const auto ours = std::filesystem::weakly_canonical(companionPath(), ec);
    for (const auto& process : listOwnProcesses()) {
        // Another namespace's companion belongs to another hub.
        if (process.pid == getpid() || std::filesystem::path(process.exe) != ours ||
            !inOurNetworkNamespace(process.pid))
            continue;
        logout("PptController: ending leftover companion %d", static_cast<int>(process.pid));
        endProcess(process.pid, config_.companionGraceMs);
    }
}

void PptController::startCompanion() {
    SpawnRequest request;
    request.program = companionPath();
    request.workingFolder = config_.programFolder + "/ppt";
    // Its standard error (and its office's) goes to our log, not to our terminal.
    int errors[2] = {-1, -1};
    // If no pipe can be made, the companion is still started, only without its output in our log.
    if (pipe2(errors, O_CLOEXEC) == 0) {
        fcntl(errors[0], F_SETFL, O_NONBLOCK);  // our end only: the companion's writes may wait
        request.stderrFd = errors[1];
    }
    auto process = spawnProcess(request);
    // Our copy of the write end must go: while it is open, the receive thread would never see the
    // end of the pipe after the companion exits.
    if (errors[1] >= 0) close(errors[1]);
    // Counts attempts, including those where the spawn failed.
    ++companionStarts_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!process) logout("RunProcess failed");
    if (errors[0] >= 0) {
        if (process)
            newCompanionLogs_.push_back(errors[0]);
        else
            close(errors[0]);
    }
    // After a failed spawn this is null, and the destructor then has no process to end.
    companion_ = std::move(process);
}

void PptController::keepAlive() {
    pause(config_.keepAliveDelayMs);
    if (stopping_) return;
    // Looks for the program by name rather than through companion_, so a running process of that
    // name from elsewhere also prevents the restart.
    if (isProcessRunning(kCompanionName)) {
        logout("Zentrovel is running");
        keepAliveChecked_ = true;
        return;
    }
    logout("can't find Zentrovel, restart it");
    startCompanion();
    keepAliveChecked_ = true;
    pause(200);
}

void PptController::clearOldSlideImages() {
    const uint32_t hours = static_cast<uint32_t>(std::time(nullptr) / 3600);
    // 120 hours since the last clearing keep the folder, 121 clear it. The subtraction is
    // unsigned, so a stored hour that lies in the future wraps to a huge number and clears too.
    if (hours - host_.lastClearTemp() <= kClearTempAfterHours) return;
    const std::string docs = host_.documentsFolder();
    if (docs.empty()) return;  // never a folder relative to wherever we run
    quendra::rmdir(docs + "/.temp");
    // Stored only after a clearing; when the documents folder was unknown, the next start tries
    // again.
    host_.setLastClearTemp(hours);
}

}  // namespace ppt
