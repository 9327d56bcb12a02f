#pragma once
// The presentation companion: serves the controller's requests on loopback
// UDP and drives one LibreOffice Impress instance with key presses (XTest).
// Everything runs on the thread that calls run(), which sleeps in one wait
// on its socket, the office's end and error output, the slide-show
// observer's reports and the office program file's opens, until one of
// them or a deadline of its own (a restart, a look) comes.
//
// The slide show's position comes from the office itself (ShowObserver):
// every change is sent as "notify-slide-changed" whatever made it. Without
// the observer (no UNO bridge) the position follows the requests, and the
// show's window is looked for every 500 ms while a presentation is open.
//
// An office that ends soon after its start is started again after a
// growing wait (RestartBackoff); each end is one log line with its status
// and the first line of its error output. Log lines go to standard error,
// which the controller hands to the program's log.
#include "ui/ppt/zentrovel/attached_presentations.h"
#include "ui/ppt/zentrovel/office_instance.h"
#include "ui/ppt/zentrovel/restart_backoff.h"
#include "ui/ppt/zentrovel/show_observer.h"

#include <json/value.h>

#include <atomic>
#include <map>
#include <string>

namespace zentrovel {

struct CompanionConfig {
    std::string profile;  // private LibreOffice profile
    std::string work;     // private folder for the PDFs
    std::string office = kOfficeProgram;
    std::string observerScript;  // show_watch.py; "" for none
    BackoffTimes backoff;
    uint16_t port = 16161;
    uint16_t controllerPort = 16162;
};

class Companion {
public:
    explicit Companion(CompanionConfig config);
    ~Companion();
    // Serves until `stop` becomes true (looked at whenever the wait ends;
    // SIGTERM and SIGINT end the wait); false when the socket cannot be bound.
    bool run(const std::atomic<bool>& stop);

private:
    int64_t waitMs(int64_t now);
    void receive();
    void handle(const Json::Value& request);
    void reply(const Json::Value& message);

    void startOffice();
    void onOfficeEnded();
    void onOfficeErrors();
    void logOfficeLines();
    void onObserver();
    void onShowEvent(const ShowEvent& event);
    void lookForShowWindow();
    void lookForAttached(int64_t now);

    void onOpen(const std::string& file);
    void onF5();
    void onGoto(int slide);
    void onGetImage(const std::string& dir, const std::string& md5);
    void onClose();
    // The PDF of `file` in the work folder (convertToPdf), the office
    // started afresh when the conversion hung.
    bool convert(const std::string& file, std::string& pdf);
    void forgetDocument();
    unsigned long documentWindow();
    unsigned long showWindow();
    void notifySlide(int current, int count);
    bool observing() const { return observerReady_; }

    CompanionConfig config_;
    OfficeInstance office_;
    RestartBackoff backoff_;
    ShowObserver observer_;
    AttachedPresentations attached_;
    int socket_ = -1;

    int64_t restartAtMs_ = -1;       // when the office starts again; -1: not waiting
    bool officeLinesLogged_ = false;  // this run's error output goes to the log
    size_t officeLinesThisRun_ = 0;
    int officeStarts_ = 0;
    bool observerReady_ = false;  // this run's observer reports the show
    bool noObserverLogged_ = false;
    int64_t nextShowLookMs_ = -1;  // without the observer: the show window's next look

    std::string file_;  // the open presentation, "" when none
    std::string title_;  // its window title part (the file name)
    std::string pdf_;
    int pages_ = 0;
    int current_ = 0;
    bool showUp_ = false;
    std::map<std::string, std::string> filesByMd5_;  // opened or attached presentations
};

}  // namespace zentrovel
