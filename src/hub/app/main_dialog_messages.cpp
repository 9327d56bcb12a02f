// The main window's own user messages: work run for other threads, quit,
// the tray icon, the start window, and what other programs post.
#include "hub/app/main_dialog.h"

#include "hub/app/classroom_requests.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/app/tray_icon.h"
#include "hub/components/hub_components.h"
#include "platform/local_message_channel.h"

#include <QApplication>
#include <QString>

#include <algorithm>
#include <thread>

// Connects the main window's own message numbers to calls on the hub's parts through handlers that
// the router keeps and runs later. Some handlers need only the number; others look into wParam,
// lParam or the typed payload, and a payload of the wrong type is ignored. WM_COPYDATA splits on
// the record's dwData: an open-presentation record becomes a path for the presentation part, and
// other records go to the classroom requests.
std::optional<std::string> presentationPathFromCopyData(const LocalMessage& record)
{
    if (record.dwData != kCopyDataOpenPpt)
        return std::nullopt;
    // A UTF-16 path; at most 511 characters, so it always ends in a terminator.
    size_t bytes = std::min<size_t>(record.data.size(), 1022) & ~static_cast<size_t>(1);
    // Counts UTF-16 units, not bytes: 7 bytes are masked to 6 and give 3 units, so half a unit is
    // never read.
    QString path = QString::fromUtf16(reinterpret_cast<const char16_t*>(record.data.data()),
                                      static_cast<qsizetype>(bytes / 2));
    // The terminator is optional. Quorvane3-post sends none, and then the whole capped length is
    // the path.
    int nul = path.indexOf(QChar(0));
    if (nul >= 0)
        path.truncate(nul);
    return path.toStdString();
}

void CQuorvane3Dlg::registerOwnMessages()
{
    router_.add(UM_RUN_ON_UI, [](const WindowMessage& m) {
        if (const RunOnUiRequest* run = payloadAs<RunOnUiRequest>(m); run && run->function)
            run->function(run->value, 0);
    });
    router_.add(UM_QUIT, [this](const WindowMessage&) { quit(); });
    router_.add(UM_TRAY_NOTIFY, [this](const WindowMessage& m) {
        if (m.lParam() == kTrayLeftDown || m.lParam() == kTrayLeftDoubleClick) {
            parts_.startWindow->showWelcome(true);
            activateWindow();
        }
    });
    router_.add(UM_SHOW_WELCOME, [this](const WindowMessage&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        parts_.startWindow->showWelcome(true);
    });
    router_.add(UM_CLOSE_SCREEN_ENCODERS, [this](const WindowMessage&) { parts_.screenEncoder->closeAll(); });
    router_.add(UM_RECORDING_STATE, [this](const WindowMessage&) { parts_.recordingControl->stopRecording(); });
    router_.add(WM_COPYDATA, [this](const WindowMessage& m) {
        const LocalMessage* record = payloadAs<LocalMessage>(m);
        if (!record)
            return;
        // A presentation record with empty text still yields a path, an empty one, so it goes to
        // openFile and not to the classroom requests.
        if (std::optional<std::string> path = presentationPathFromCopyData(*record))
            parts_.ppt->openFile(*path);
        else
            handleClassroomRequest(*record, *parts_.classroom);
    });
}
