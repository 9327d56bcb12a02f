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
// and the first line of its error output. A run whose bridge has not
// answered within its start time (BackoffTimes::stableMs), or that puts a
// window up before it answers (an error box: with --nodefault a starting
// office shows none), is ended and counted as a failed start. An end with
// status 0 is no crash (the office was told to end, or another instance on
// its profile took the run's place) and is not counted. An open during a
// wait starts the office early, once a wait; one while no office can run
// is answered at once. Log lines go to standard error, which the
// controller hands to the program's log.
//
// Only requests touch the show's office: a presentation that is not open
// there (one the PC's user opened elsewhere) is converted by an office of
// its own on another profile, as an office with no document ends itself
// after a conversion it was handed.
#include "ui/ppt/zentrovel/attached_presentations.h"
#include "ui/ppt/zentrovel/office_instance.h"
#include "ui/ppt/zentrovel/restart_backoff.h"
#include "ui/ppt/zentrovel/show_observer.h"

#include <json/value.h>

#include <atomic>
#include <map>
#include <set>
#include <string>

namespace zentrovel {

struct CompanionConfig {
    std::string profile;  // private LibreOffice profile
    std::string work;     // private folder for the PDFs
    std::string convertProfile;  // private profile of the one-shot converter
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
    void checkSharedFolders();
    // The current run's start: true once its bridge answered; ends it as a
    // failed start when its time is over or an error window came.
    bool startAnswered(int64_t now);
    // Waits (serving the observer) until the run's start answered or failed.
    bool waitForStart();
    void failStart(const std::string& reason);
    void waitToRestart(int64_t waitMs);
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
    // The PDF of `file` in the work folder: by the show's office when the
    // file is open there (`inShow`; the office started afresh when the
    // conversion hung), else by the converter.
    bool convert(const std::string& file, bool inShow, std::string& pdf);
    void forgetDocument();
    unsigned long documentWindow();
    unsigned long showWindow();
    void notifySlide(int current, int count);
    bool observing() const { return observerReady_; }

    CompanionConfig config_;
    OfficeInstance office_;
    OfficeInstance converter_;  // never started: each conversion is an office of its own
    RestartBackoff backoff_;
    ShowObserver observer_;
    AttachedPresentations attached_;
    int socket_ = -1;

    int64_t restartAtMs_ = -1;       // when the office starts again; -1: not waiting
    bool earlyStartUsed_ = false;    // an open started the office early in this wait
    bool startAnswered_ = false;     // this run's bridge answered
    int64_t nextStartLookMs_ = -1;   // the next look at a starting run
    std::set<std::string> unreadableLogged_;  // shared folders of the office, each logged once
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
    // Whether the observer has reported the show that runs now at a slide.
    // A show comes up in two steps: its window, then its first slide. A move
    // made between them is undone when the first slide is put up, so a
    // go-to that comes before the report is held (heldGoto_, 0: none) and
    // carried out on it.
    bool showReported_ = false;
    int heldGoto_ = 0;
    std::map<std::string, std::string> filesByMd5_;  // opened or attached presentations
};

}  // namespace zentrovel
