// The user messages of the main window, one handler each.
#include "hub/app/main_dialog.h"

#include "hub/app/crayvo_binding.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "hub/app/main_input_context.h"
#include "hub/net/message_server.h"
#include "hub/app/pending_windows.h"
#include "platform/quendra.h"
#include "hub/app/tray_icon.h"
#include "platform/window_message.h"

#include <QApplication>
#include <QString>

#include <thread>

namespace {

template <typename T>
const T* payloadAs(const WindowMessage& m)
{
    return std::any_cast<T>(&m.payload());
}

}  // namespace

void CQuorvane3Dlg::handleMessage(const WindowMessage& m)
{
    const intptr_t w = m.wParam();
    const intptr_t l = m.lParam();
    switch (m.message()) {
    case UM_RUN_ON_UI:
        if (const RunOnUiRequest* run = payloadAs<RunOnUiRequest>(m); run && run->function)
            run->function(run->value, 0);
        break;
    case UM_QUIT:
        quit();
        break;
    case UM_TRAY_NOTIFY:
        if (l == kTrayLeftDown || l == kTrayLeftDoubleClick) {
            pending::welcomeShow(true);
            activateWindow();
        }
        break;
    case UM_OPEN_MEDIA: {
        const std::string* path = payloadAs<std::string>(m);
        pending::mediaPlayerClose();
        Json::Value state;
        if (path && pending::mediaPlayerOpenPath(*path)) {
            closeCrayvo();
            state["state"] = 1;
            broadcast("MsgMediaPlayState", state);
            setTimerById(kTimerPlayerPosition, 500);
        } else {
            state["state"] = -1;
            broadcast("MsgMediaPlayState", state);
        }
        break;
    }
    case UM_CLOSE_PLAYER:
        pending::mediaPlayerClose();
        break;
    case UM_SEEK_PLAYER:
        if (const int64_t* position = payloadAs<int64_t>(m); position && *position >= 0)
            pending::mediaPlayerSeek(*position);
        break;
    case UM_PAUSE_PLAYER:
        pending::mediaPlayerSetPaused(w != 0);
        break;
    case UM_BOARD_IMAGE:
        if (const std::string* path = payloadAs<std::string>(m)) {
            if (crayvo_) {
                std::wstring wide = quendra::str2wstr(*path, quendra::CP_UTF8);
                crayvo_->insertImage(wide.c_str());
            }
        } else {
            closeCrayvo();
        }
        break;
    case UM_OPEN_LIVE_VIDEO:
        pending::mediaPlayerClose();
        closeCrayvo();
        pending::brushHide();
        pending::spotlightHide();
        if (!pending::mediaPlayerOpenLive((l & 1) != 0, static_cast<int>(w & 0xFFFF),
                                          static_cast<int>((w >> 16) & 0xFFFF), static_cast<int>((l >> 1) & 3)))
            logout("open player failed");
        break;
    case UM_BRUSH_COMMAND:
        if (w == 4)
            queuedPointerPoints().fetch_sub(1);
        if (w == 0)
            pending::brushHide();
        else if (w == 1) {
            pending::spotlightHide();
            pending::brushShow();
        } else if (w >= 2 && w <= 6)
            pending::brushCommand(static_cast<int>(w), l);
        break;
    case UM_SPOT_COMMAND:
        if (w == 0)
            pending::spotlightHide();
        else if (w == 1) {
            pending::brushHide();
            pending::spotlightShow();
        } else if (w >= 2 && w <= 5)
            pending::spotlightCommand(static_cast<int>(w), l);
        break;
    case UM_OPEN_REMOTE_FILE:
        if (w != 0)
            break;  // only the dispatcher posts it, always with 0
        closeCrayvo();
        pending::brushHide();
        pending::spotlightHide();
        pending::mediaPlayerClose();
        logout("open failed");
        break;
    case UM_SHOW_WELCOME:
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pending::welcomeShow(true);
        break;
    case UM_CLIENT_EVENT:
        onClientEvent(static_cast<int>(w), static_cast<uint32_t>(l));
        break;
    case UM_CAMERA_NEXT:
        pending::cameraNext();
        break;
    case UM_MAGNIFIER:
        if (w != 0 && pending::spotlightShown())
            pending::spotlightHide();
        pending::magnifierShow(w != 0);
        break;
    case UM_CLOSE_SCREEN_ENCODERS:
        pending::screenEncodersCloseAll();
        break;
    case UM_RESET_EDIT_TEXT: {
        Json::Value text;
        text["content"] = "";
        broadcast("MsgEditText", text);
        break;
    }
    case UM_DRAWING_BOARD:
        onDrawingBoard(w, l);
        break;
    case UM_RECORDING_STATE:
        pending::stopRecording();
        break;
    case WM_COPYDATA:
        onCopyData(m);
        break;
    default:
        logout("main window: message %d not handled", m.message());
        break;
    }
}

void CQuorvane3Dlg::onDrawingBoard(intptr_t wParam, intptr_t lParam)
{
    if (wParam == 1) {
        if (!crayvo_)
            return;
        if (lParam != 0)
            crayvo_->openCrayvo();
        else
            crayvo_->closeCrayvo();
    } else if (wParam == 2) {
        if (crayvo_)
            crayvo_->clearCrayvo();
    } else {
        Json::Value state;
        state["state"] = static_cast<Json::Int64>(lParam);
        broadcast("MsgDrawingBoardState", state);
    }
}

void CQuorvane3Dlg::onClientEvent(int kind, uint32_t peerAddress)
{
    if (kind == 0) {
        pending::welcomeSetClientAddress(0);
        pending::magnifierShow(false);
        pending::cameraStopAndHide();
        pending::photoWallHide();
        pending::welcomeShow(true);
        pending::blackScreenHide();
        pending::pptCloseFile();
        return;
    }
    pending::welcomeSetClientAddress(peerAddress);
    if (kind == 1)
        pending::welcomeShow(false);
    auto state = [](int value) {
        Json::Value m;
        m["state"] = value;
        return m;
    };
    broadcast("MsgDrawingBoardState", state(isCrayvoOpened() ? 1 : 0));
    broadcast("MsgBrushState", state(pending::brushShown() ? 1 : 0));
    broadcast("MsgSpotState", state(pending::spotlightShown() ? 1 : 0));
    broadcast("MsgGlassState", state(pending::magnifierShown() ? 1 : 0));
    Json::Value photos;
    photos["action"] = 2;
    photos["isOpened"] = pending::photoWallShown();
    broadcast("MsgPhotos", photos);
}

void CQuorvane3Dlg::onCopyData(const WindowMessage& m)
{
    const LocalMessage* record = payloadAs<LocalMessage>(m);
    if (!record || record->dwData != kCopyDataOpenPpt)
        return;
    // A UTF-16 path; at most 511 characters, so it always ends in a terminator.
    size_t bytes = std::min<size_t>(record->data.size(), 1022) & ~static_cast<size_t>(1);
    QString path = QString::fromUtf16(reinterpret_cast<const char16_t*>(record->data.data()),
                                      static_cast<qsizetype>(bytes / 2));
    int nul = path.indexOf(QChar(0));
    if (nul >= 0)
        path.truncate(nul);
    pending::pptOpenFile(path.toStdString());
}
