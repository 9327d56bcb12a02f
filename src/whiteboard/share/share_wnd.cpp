/*
 * Shows the QR code of a picture's link in a centred window. showLink() builds the link and posts
 * UM_SHARE_READY to the window itself; when that message arrives, linkReady() encodes link_ into
 * code_ and sets the status text, and the repaint draws both. The port is read through a reference
 * at each showLink(), so a changed port appears in the next link. Mouse events go to the close
 * button, whose UM_BUTTON_CLICK hides the window.
 */
#include "whiteboard/share/share_wnd.h"

#include "whiteboard/board_utilities.h"
#include "platform/quendra.h"
#include "platform/window_message.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace {
constexpr uint32_t kDark = 0xFE000000u;
constexpr int kCloseSide = 24;
// 568 + 24 leaves 8 to the right edge of the 600 wide window, the same gap as above the button.
constexpr int kCloseX = 568, kCloseY = 8;
constexpr int kStatusBottomGap = 20;
}  // namespace

ShareWnd::ShareWnd(const std::atomic<int>& sharePort, QImage closePicture) : PaneWnd(nullptr), sharePort_(sharePort)
{
    setObjectName("ShareWnd");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setHidesOnFocusLoss(false);
    resize(kSide, kSide);
    close_.style = FakeButton::PICTURE;
    close_.margin = 0;
    close_.owner = this;
    close_.setPosition(kCloseX, kCloseY);
    close_.setSize(kCloseSide, kCloseSide);
    close_.setNormalPicture(std::move(closePicture));
}

void ShareWnd::showLink(const std::filesystem::path& file)
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        setGeometry(area.x() + (area.width() - kSide) / 2, area.y() + (area.height() - kSide) / 2, kSide, kSide);
    }
    // Shown directly: the panes' re-show delay is for their opening buttons.
    QWidget::setVisible(true);
    raise();
    // Dropped before the new link is known, so a repaint ahead of UM_SHARE_READY cannot show the
    // previous picture's code.
    code_ = QrSymbol{};
    file_ = file;
    link_.clear();
    const std::string address = quendra::getCurrentUserRegString("Vantrel\\Quorvane3\\NET", "bindIp");
    const std::optional<std::string> link = shareLinkFor(address, sharePort_.load(), file);
    if (link)
        link_ = *link;
    postWindowMessage(this, UM_SHARE_READY, link ? 1 : 0, 0);
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    redraw();
}

void ShareWnd::linkReady(bool ok)
{
    code_ = ok ? encodeQrSymbol(link_) : QrSymbol{};
    status_ = ok ? translateText(L"使用手机浏览器扫描二维码下载", "ShareWnd") : translateText(L"同步失败", "ShareWnd");
    redraw();
}

void ShareWnd::paintPane(QPainter& painter, const QRect& area)
{
    painter.fillRect(area, Qt::white);
    const QColor dark = QColor::fromRgba(kDark);
    if (!code_.empty()) {
        // Whole pixels per module keep the squares equal. In a 600 wide area a 29-module symbol
        // gets floor(480 / 29) = 16, so a side of 464 and a left margin of 68.
        const int module = int(std::floor(0.8 * area.width() / code_.width));
        const int side = module * code_.width;
        const int left = (area.width() - side) / 2, top = (area.height() - side) / 2;
        for (int row = 0; row < code_.width; ++row)
            for (int col = 0; col < code_.width; ++col)
                if (code_.dark[size_t(row) * size_t(code_.width) + size_t(col)])
                    painter.fillRect(left + col * module, top + row * module, module, module, dark);
    }
    QFont font(kPaneLatinFont);
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(dark);
    painter.drawText(QRect(0, 0, area.width(), area.height() - kStatusBottomGap), Qt::AlignHCenter | Qt::AlignBottom,
                     QString::fromStdWString(status_));
    close_.draw(painter);
}

void ShareWnd::paneMouseDown(int x, int y)
{
    close_.onMouseDown(x, y);
    redraw();
}

void ShareWnd::paneMouseUp(int x, int y)
{
    close_.onMouseUp(x, y);
    redraw();
}

void ShareWnd::cancelPresses()
{
    // Clears the flag directly instead of calling onMouseUp(), which is for a real release.
    close_.pressed = false;
    redraw();
}

void ShareWnd::paneMessage(int message, intptr_t wParam, intptr_t)
{
    if (message == UM_SHARE_READY)
        linkReady(wParam != 0);
    else if (message == UM_BUTTON_CLICK && uint64_t(wParam) == close_.id())
        setVisible(false);
}
