#pragma once
// What the input routines reach outside their module, for the running
// program: the X server's injector, the sound server's master volume, the
// main window's whiteboard table and tool windows, and the clipboard through
// the UI thread. Called from client receive threads; window work is posted.
#include "hub/input/input_context.h"

#include <memory>

class MainWindowLink;
struct HubComponents;
struct ToolModeFlags;

class MainInputContext : public InputContext {
public:
    // All three outlive the context.
    MainInputContext(MainWindowLink& link, HubComponents& components, ToolModeFlags& flags);
    ~MainInputContext() override;

    InputInjector& injector() override;
    MasterVolume& masterVolume() override;
    bool spotlightShown() override;
    bool brushShown() override;
    bool magnifierShown() override;
    bool photoWallShown() override;
    void setRemotePenDown(bool down) override;
    bool isCrayvoOpened() override;
    void setRotateAngle(float degrees) override;
    void setInputText(const std::string& utf8) override;
    void nextPage(int forward) override;
    void imageZoom(int zoomIn) override;
    void setAnime(int on) override;
    void photoWallTurnPage(bool forward) override;
    void photoWallZoomIn() override;
    void photoWallZoomOut() override;
    void postToPhotoWall(int message, intptr_t wParam, intptr_t lParam) override;
    void magnifierZoomBy(double step) override;
    void postToMainDialog(int message, intptr_t wParam, intptr_t lParam, std::any payload) override;
    bool setClipboardText(const std::string& utf8) override;

private:
    MainWindowLink& link_;
    HubComponents& parts_;
    std::unique_ptr<MasterVolume> volume_;
    ToolModeFlags& flags_;
};
