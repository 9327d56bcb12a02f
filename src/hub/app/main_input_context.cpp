/*
 * Carries the input routines' questions and requests to the objects that hold the answers.
 * Questions about tools read the shared mode flags or the photo wall, whiteboard calls go through
 * the table the window link supplies, and messages for the main window are posted through the same
 * link. The context owns the master volume object and merely refers to the rest.
 */
#include "hub/app/main_input_context.h"

#include "hub/app/crayvo_binding.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/input/ui_clipboard.h"
#include "hub/protocol/tool_commands.h"
#include "platform/quendra.h"
#include "platform/window_message.h"
#include "ui/tools/tool_mode_flags.h"

MainInputContext::MainInputContext(MainWindowLink& link, HubComponents& components, ToolModeFlags& flags)
    : link_(link), parts_(components), volume_(createPulseMasterVolume()), flags_(flags)
{
}

MainInputContext::~MainInputContext() = default;

InputInjector& MainInputContext::injector() { return systemInputInjector(); }
MasterVolume& MainInputContext::masterVolume() { return *volume_; }

bool MainInputContext::spotlightShown() { return flags_.spotlightShown.get(); }
bool MainInputContext::brushShown() { return flags_.brushShown.get(); }
bool MainInputContext::magnifierShown() { return flags_.magnifierShown.get(); }
bool MainInputContext::photoWallShown() { return parts_.photoWall->isShown(); }

void MainInputContext::setRemotePenDown(bool down) { flags_.remotePenDown.set(down); }

bool MainInputContext::isCrayvoOpened() { return crayvoOpened(link_.whiteboard()); }

void MainInputContext::setRotateAngle(float degrees)
{
    // The table is fetched anew for this call and may be null, in which case the request is
    // dropped without a report. The other whiteboard setters below follow the same pattern.
    if (CrayvoApi* api = link_.whiteboard())
        api->setRotateAngle(degrees);
}

void MainInputContext::setInputText(const std::string& utf8)
{
    if (CrayvoApi* api = link_.whiteboard()) {
        // The converted text is a local, so the pointer passed on is valid only until this method
        // returns.
        std::wstring text = quendra::str2wstr(utf8, quendra::CP_UTF8);
        api->setInputText(text.c_str());
    }
}

void MainInputContext::nextPage(int forward)
{
    if (CrayvoApi* api = link_.whiteboard())
        api->nextPage(forward);
}

void MainInputContext::imageZoom(int zoomIn)
{
    if (CrayvoApi* api = link_.whiteboard())
        api->imageZoom(zoomIn);
}

void MainInputContext::setAnime(int on)
{
    if (CrayvoApi* api = link_.whiteboard())
        api->setAnime(on);
}

void MainInputContext::photoWallTurnPage(bool forward) { parts_.photoWall->turnPage(forward); }
void MainInputContext::photoWallZoomIn() { parts_.photoWall->zoomIn(); }
void MainInputContext::photoWallZoomOut() { parts_.photoWall->zoomOut(); }
void MainInputContext::postToPhotoWall(int message, intptr_t wParam, intptr_t lParam)
{
    parts_.photoWall->post(message, wParam, lParam);
}

void MainInputContext::magnifierZoomBy(double step)
{
    // With the flag off the step is discarded, not saved for the next time the magnifier is shown.
    if (flags_.magnifierShown.get())
        parts_.magnifier->zoomBy(static_cast<float>(step));
}

void MainInputContext::postToMainDialog(int message, intptr_t wParam, intptr_t lParam, std::any payload)
{
    // Tested before the slot below, so a pen point that has no window to go to does not take one.
    if (!link_.window())
        return;
    // Pen points alone need a slot and are dropped when none is free. The wParam test comes first,
    // so other brush commands neither take a slot nor get lost for want of one.
    if (message == UM_BRUSH_COMMAND && wParam == kBrushPenPoint && !link_.takePointerPointSlot())
        return;
    link_.post(message, wParam, lParam, std::move(payload));
}

bool MainInputContext::setClipboardText(const std::string& utf8)
{
    UiClipboard* clipboard = link_.clipboard();
    // False both when the link has no clipboard and when setting the text fails; the caller cannot
    // tell which.
    return clipboard && clipboard->setText(utf8);
}
