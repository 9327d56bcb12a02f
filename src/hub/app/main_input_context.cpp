#include "hub/app/main_input_context.h"

#include "hub/app/crayvo_binding.h"
#include "platform/logger.h"
#include "hub/app/main_dialog.h"
#include "hub/app/pending_windows.h"
#include "platform/quendra.h"
#include "hub/input/ui_clipboard.h"
#include "platform/window_message.h"

namespace {
CrayvoApi* whiteboard()
{
    CQuorvane3Dlg* dialog = CQuorvane3Dlg::instance();
    return dialog ? dialog->crayvoApi() : nullptr;
}
}  // namespace

std::atomic<int>& queuedPointerPoints()
{
    static std::atomic<int> count{0};
    return count;
}

MainInputContext::MainInputContext() : volume_(createPulseMasterVolume()) {}
MainInputContext::~MainInputContext() = default;

InputInjector& MainInputContext::injector() { return systemInputInjector(); }
MasterVolume& MainInputContext::masterVolume() { return *volume_; }

bool MainInputContext::spotlightShown() { return pending::spotlightShown(); }
bool MainInputContext::brushShown() { return pending::brushShown(); }
bool MainInputContext::magnifierShown() { return pending::magnifierShown(); }
bool MainInputContext::photoWallShown() { return pending::photoWallShown(); }

bool MainInputContext::isCrayvoOpened()
{
    CrayvoApi* api = whiteboard();
    return api && api->isCrayvoOpened() != 0;
}

void MainInputContext::setRotateAngle(float degrees)
{
    if (CrayvoApi* api = whiteboard())
        api->setRotateAngle(degrees);
}

void MainInputContext::setInputText(const std::string& utf8)
{
    if (CrayvoApi* api = whiteboard()) {
        std::wstring text = quendra::str2wstr(utf8, quendra::CP_UTF8);
        api->setInputText(text.c_str());
    }
}

void MainInputContext::nextPage(int forward)
{
    if (CrayvoApi* api = whiteboard())
        api->nextPage(forward);
}

void MainInputContext::imageZoom(int zoomIn)
{
    if (CrayvoApi* api = whiteboard())
        api->imageZoom(zoomIn);
}

void MainInputContext::photoWallTurnPage(bool) { logout("PhotoWallWnd page: not part of this build"); }
void MainInputContext::photoWallZoomIn() { logout("PhotoWallWnd zoom: not part of this build"); }
void MainInputContext::photoWallZoomOut() { logout("PhotoWallWnd zoom: not part of this build"); }
void MainInputContext::postToPhotoWall(int message, intptr_t, intptr_t)
{
    logout("PhotoWallWnd message %d: not part of this build", message);
}
void MainInputContext::magnifierZoomBy(double)
{
    if (pending::magnifierShown())
        logout("MagniferWnd::zoomBy: not part of this build");
}

void MainInputContext::postToMainDialog(int message, intptr_t wParam, intptr_t lParam, std::any payload)
{
    QObject* dialog = CQuorvane3Dlg::instance();
    if (!dialog)
        return;
    if (message == UM_BRUSH_COMMAND && wParam == 4) {
        if (queuedPointerPoints().fetch_add(1) >= kMaxQueuedPointerPoints) {
            queuedPointerPoints().fetch_sub(1);
            return;
        }
    }
    postWindowMessage(dialog, message, wParam, lParam, std::move(payload));
}

bool MainInputContext::setClipboardText(const std::string& utf8)
{
    UiClipboard* clipboard = clipboard_.load();
    return clipboard && clipboard->setText(utf8);
}
