/*
 * Stands in for the hub's input surroundings in tests: a handler is given it as its InputContext,
 * and the test then checks the log or the real device behind it. Command methods append a line
 * holding their arguments, while the state queries answer from the public flags and add nothing.
 * The injector and the volume are the recording fakes until a test sets the matching real pointer.
 * Those pointers are not owned, so their targets must live as long as they are used here.
 */
#pragma once
// An input context that records every call in one log, in call order, with
// the injector's and the volume's lines among them.
#include "hub/input/input_context.h"
#include "platform/fake/recording_input.h"
#include "hub/input/remote_pointer.h"

#include <string>
#include <vector>

class RecordingContext : public InputContext {
public:
    // Stays declared above the two fakes: members are initialised in declaration order, and both
    // fakes are built from it.
    std::vector<std::string> log;
    RecordingInputInjector fakeInjector {log};
    RecordingMasterVolume fakeVolume {log};
    bool spotlight = false, brush = false, magnifier = false, photoWall = false, board = false;
    bool clipboardWorks = true;
    InputInjector* realInjector = nullptr;  // when set, injection goes there instead
    MasterVolume* realVolume = nullptr;

    InputInjector& injector() override { return realInjector ? *realInjector : fakeInjector; }
    MasterVolume& masterVolume() override { return realVolume ? *realVolume : fakeVolume; }
    bool spotlightShown() override { return spotlight; }
    bool brushShown() override { return brush; }
    bool magnifierShown() override { return magnifier; }
    bool photoWallShown() override { return photoWall; }
    void setRemotePenDown(bool down) override { log.push_back(std::string("penDown ") + (down ? "1" : "0")); }
    bool isCrayvoOpened() override { return board; }
    // Logged as whole tenths, cut toward zero, so expected lines need no float text: 12.34 degrees
    // gives "rotate 123".
    void setRotateAngle(float degrees) override { log.push_back("rotate " + std::to_string(int(degrees * 10))); }
    void setInputText(const std::string& utf8) override { log.push_back("inputText " + utf8); }
    void nextPage(int forward) override { log.push_back("nextPage " + std::to_string(forward)); }
    void imageZoom(int zoomIn) override { log.push_back("imageZoom " + std::to_string(zoomIn)); }
    void setAnime(int on) override { log.push_back("setAnime " + std::to_string(on)); }
    void photoWallTurnPage(bool forward) override { log.push_back(std::string("wallPage ") + (forward ? "1" : "0")); }
    void photoWallZoomIn() override { log.push_back("wallZoomIn"); }
    void photoWallZoomOut() override { log.push_back("wallZoomOut"); }
    void postToPhotoWall(int message, intptr_t wParam, intptr_t lParam) override
    {
        log.push_back("wall " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
    }
    void magnifierZoomBy(double step) override { log.push_back("magnify " + std::to_string(int(step * 10))); }
    void postToMainDialog(int message, intptr_t wParam, intptr_t lParam, std::any payload) override
    {
        std::string line = "post " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                           std::to_string(lParam);
        // The pointer form of any_cast gives null for an empty payload or another type instead of
        // throwing, so such a line ends after lParam.
        if (auto* p = std::any_cast<RemotePointer>(&payload))
            line += " point " + std::to_string(p->x) + " " + std::to_string(p->y) + " " +
                    std::to_string(int(p->released)) + " " + std::to_string(int(p->pressed));
        log.push_back(line);
    }
    bool setClipboardText(const std::string& utf8) override
    {
        // Logged before the result is chosen, so a clipboard set to fail still leaves its line.
        log.push_back("clipboard " + utf8);
        return clipboardWorks;
    }
};
