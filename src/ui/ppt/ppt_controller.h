#pragma once
// The main program's side of the presentation companion (ppt/Zentrovel in the
// program folder): starts and supervises it, sends it requests over loopback
// UDP and turns its replies and notifications into "MsgPPT" broadcasts.
//
// Threads: the public request methods may be called from any thread and
// never wait; requests run one at a time, in call order, on the command
// thread (at most one request waits for its reply). The receive thread reads
// the companion's datagrams and its standard error, which it hands to the
// log line by line (bounded). The keep-alive thread checks once, 3 s after
// start, that the companion runs. The destructor stops and joins all three,
// then ends the companion.
#include "ui/ppt/ppt_protocol.h"

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProcessHandle;

namespace ppt {

// What the controller needs from the program around it. Called on the
// controller's own threads; implementations must be thread-safe.
class PptHost {
public:
    virtual ~PptHost() = default;
    // "MsgPPT" to every client.
    virtual void broadcastPpt(const Json::Value& message) = 0;
    // The bound IPv4 address, dotted.
    virtual std::string boundAddress() = 0;
    // SET "DOC_DIR"; "" when unknown.
    virtual std::string documentsFolder() = 0;
    // SET "lastClearTemp" in hours since the epoch.
    virtual uint32_t lastClearTemp() = 0;
    virtual void setLastClearTemp(uint32_t hours) = 0;
};

// Desktop actions of the controller; tests record them instead. Called on
// the command thread.
class PptDesktop {
public:
    virtual ~PptDesktop() = default;
    // Opens the file in its own program (xdg-open).
    virtual void openWithShell(const std::string& path) = 0;
    // The process manager's "-fix-ppt", when it is present; waits 10 s at most.
    virtual void repairPresentationProgram() = 0;
    // Raises and activates the slide-show window, when one is found.
    virtual void raiseShowWindow() = 0;
};

struct PptConfig {
    std::string programFolder;  // holds ppt/Zentrovel and Orvento
    uint16_t controllerPort = kControllerPort;
    uint16_t companionPort = kCompanionPort;
    int openReplyMs = 5000;
    int closeReplyMs = 8000;
    int keepAliveDelayMs = 3000;
    int companionGraceMs = 3000;  // SIGTERM to SIGKILL
    bool superviseCompanion = true;  // false: the companion is someone else's (tests)
};

class PptController {
public:
    static constexpr size_t kMaxQueuedRequests = 64;  // further requests are dropped and logged
    // The companion's standard error in the log: lines cut to this length,
    // at most kLogLinesPerMinute a minute (the rest counted in one line).
    static constexpr size_t kLogLineBytes = 1000;
    static constexpr int kLogLinesPerMinute = 120;

    PptController(PptConfig config, PptHost& host, PptDesktop& desktop);
    ~PptController();
    PptController(const PptController&) = delete;
    PptController& operator=(const PptController&) = delete;

    // Closes what is open, opens `path` and broadcasts action 6 with the
    // slide count (0 when refused or unanswered within 5 s).
    void openFile(const std::string& path);
    // Asks the companion to close the presentation; waits 8 s at most.
    void closeFile();
    // Starts the slide show, resuming at the remembered slide.
    void startShow();
    void gotoSlide(int slide);
    // Asks for the slide images of the presentation with `md5` in `folder`.
    void requestImages(const std::string& folder, const std::string& md5);

    bool isBound() const { return socket_ >= 0; }
    int currentSlide() const { return currentSlide_; }
    int totalPages() const { return totalPages_; }
    int companionStarts() const { return companionStarts_; }
    // The one keep-alive check has been made.
    bool keepAliveChecked() const { return keepAliveChecked_; }
    // Blocks until every request queued so far has run (tests, shutdown).
    void waitIdle();

private:
    enum class Expect { none, open, close };

    void enqueue(std::function<void()> job);
    void commandLoop();
    void receiveLoop();
    void receiveDatagram(std::string& buffer);
    // Reads one companion's standard error; false at its end.
    bool relayCompanionLog(int fd, std::string& partial);
    void logCompanionLine(std::string line);
    void keepAlive();
    void handle(const Json::Value& message);

    void send(const Json::Value& request);
    // Sends and waits for the reply of `kind`; false on time-out or stop.
    bool exchange(const Json::Value& request, Expect kind, int timeoutMs);
    void doClose();
    void doOpen(const std::string& path);
    void doStartShow();
    void pause(int ms);  // returns early on stop

    bool bindSocket();
    void endLeftoverCompanions();
    void startCompanion();
    void clearOldSlideImages();
    std::string companionPath() const;

    const PptConfig config_;
    PptHost& host_;
    PptDesktop& desktop_;
    int socket_ = -1;

    std::atomic<bool> stopping_{false};
    std::atomic<int> currentSlide_{0};
    std::atomic<int> totalPages_{0};
    std::atomic<int> companionStarts_{0};
    std::atomic<bool> keepAliveChecked_{false};
    // Receive thread only: the log's budget of the current minute.
    int64_t logMinute_ = 0;
    int logLinesThisMinute_ = 0;
    size_t logLinesDropped_ = 0;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    Expect expect_ = Expect::none;
    bool replied_ = false;
    bool openOk_ = false;
    std::unique_ptr<ProcessHandle> companion_;
    // Read ends of the companions' standard error not yet seen by the
    // receive thread, which owns (and closes) them from then on.
    std::vector<int> newCompanionLogs_;

    std::thread commandThread_;
    std::thread receiveThread_;
    std::thread keepAliveThread_;
};

}  // namespace ppt
