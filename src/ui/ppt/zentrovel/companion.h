#pragma once
// The presentation companion: serves the controller's requests on loopback
// UDP and drives one LibreOffice Impress instance with key presses (XTest).
// Everything runs on the thread that calls run(); notifications are polled
// every 500 ms between requests.
#include "ui/ppt/zentrovel/office_instance.h"

#include <json/value.h>

#include <atomic>
#include <map>
#include <set>
#include <string>

namespace zentrovel {

struct CompanionConfig {
    std::string profile;  // private LibreOffice profile
    std::string work;     // private folder for the PDFs
    uint16_t port = 16161;
    uint16_t controllerPort = 16162;
};

class Companion {
public:
    explicit Companion(CompanionConfig config);
    ~Companion();
    // Serves until `stop` becomes true; false when the socket cannot be bound.
    bool run(const std::atomic<bool>& stop);

private:
    void handle(const Json::Value& request);
    void poll();
    void reply(const Json::Value& message);

    void onOpen(const std::string& file);
    void onF5();
    void onGoto(int slide);
    void onGetImage(const std::string& dir, const std::string& md5);
    void onClose();
    void forgetDocument();
    unsigned long documentWindow() const;
    unsigned long showWindow() const;
    void notifySlide(int current);

    CompanionConfig config_;
    OfficeInstance office_;
    int socket_ = -1;

    std::string file_;  // the open presentation, "" when none
    std::string title_;  // its window title part (the file name)
    std::string pdf_;
    int pages_ = 0;
    int current_ = 0;
    bool showUp_ = false;
    std::map<std::string, std::string> filesByMd5_;  // opened or attached presentations
    std::set<int> attachedPids_;
};

}  // namespace zentrovel
