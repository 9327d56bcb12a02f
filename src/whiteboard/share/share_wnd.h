#pragma once
// The share window: a 600 x 600 frameless tool window of its own (it would
// show without the board) with the QR code of a shared picture's link, a
// status line under it and a close button. The board makes it hidden;
// nothing in the system opens it. Losing the focus does not hide it.
//
// UI thread only. Messages to itself: UM_SHARE_READY (wParam 1 when the
// link is ready, 0 when it could not be made).
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_wnd.h"
#include "whiteboard/share/share_link.h"

#include <atomic>
#include <filesystem>
#include <string>

constexpr int UM_SHARE_READY = 1233;

class ShareWnd : public PaneWnd {
public:
    static constexpr int kSide = 600;

    // `sharePort` (the HTTP server's port) outlives the window; the close
    // picture is 24 x 24.
    ShareWnd(const std::atomic<int>& sharePort, QImage closePicture);

    // Shows the window centred on the primary screen, on top, with the link
    // of `file` (a picture in the documents folder's ".temp"): the address
    // is the message server's bound address (NET "bindIp"); without one the
    // window says that sharing failed.
    void showLink(const std::filesystem::path& file);

    const std::string& link() const { return link_; }
    const QrSymbol& code() const { return code_; }
    const std::wstring& status() const { return status_; }
    const FakeButton& closeButton() const { return close_; }

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void cancelPresses() override;

private:
    void linkReady(bool ok);

    const std::atomic<int>& sharePort_;
    std::filesystem::path file_;
    std::string link_;  // UTF-8
    QrSymbol code_;
    std::wstring status_;
    FakeButton close_;
};
