// The start window's painting. Qt paints every widget into the window's
// off-screen backing store and copies it to the screen in one block, so the
// paint goes there directly. The two link areas are measured here with the
// same font metrics that draw them.
#include "ui/welcome_wnd.h"

#include "platform/quendra.h"
#include "ui/ui_fonts.h"
#include "ui/welcome_model.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

const QColor kGreyText(0x8b, 0x92, 0x9c);
const QColor kRedText(0xff, 0x31, 0x31);

// The rectangle that `text` takes when drawn with `metrics` at `left`,
// vertically centred in the line that starts at `top` and is `height` high.
QRectF measuredText(const QFontMetricsF& metrics, const QString& text, double left, double top, double height)
{
    return QRectF(left, top + (height - metrics.height()) / 2, metrics.horizontalAdvance(text), metrics.height());
}

}  // namespace

void WelcomeWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintWelcome(painter);
}

void WelcomeWnd::paintWelcome(QPainter& painter)
{
    const QString family = translated("微软雅黑");
    const int cw = width();
    const int ch = height();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // 1. Background and the title band.
    painter.fillRect(0, 0, cw, ch, Qt::white);
    painter.fillRect(0, 0, cw, scaled(62), editionColour(config_.edition));

    // 2. The logo at height 24, its width from its aspect.
    int logoWidth24 = 0;
    if (!logo_.isNull() && logo_.height() > 0) {
        logoWidth24 = logo_.width() * 24 / logo_.height();
        painter.drawImage(QRect(scaled(20), scaled(19), scaled(logoWidth24), scaled(24)), logo_);
    }

    // 3. The product's name.
    painter.setFont(pixelFont(family, scaled(18)));
    painter.setPen(Qt::white);
    const int nameX = scaled(logoWidth24 + 30);
    painter.drawText(QRectF(nameX, scaled(19), cw - nameX, scaled(24)), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(config_.productName));

    const QFont font14 = pixelFont(family, scaled(14));
    // The view goes with the code: no connect view without one.
    if (qrAddress_ != 0)
        paintConnectView(painter, font14);
    else
        paintNoNetworkView(painter, font14);

    // 6. The notice line, its bottom on the client area's bottom edge.
    if (!notice_.isEmpty()) {
        painter.setFont(pixelFont(family, scaled(12)));
        painter.setPen(noticeIsError_ ? kRedText : kGreyText);
        painter.drawText(QRectF(scaled(8), 0, cw - scaled(8), ch), Qt::AlignLeft | Qt::AlignBottom, notice_);
    }
}

void WelcomeWnd::paintConnectView(QPainter& painter, const QFont& font14)
{
    const int cw = width();
    const int ch = height();
    const double s = config_.uiScale;
    const QFontMetricsF metrics(font14);
    painter.setFont(font14);
    hostedLinkArea_ = QRectF();

    painter.setPen(kGreyText);
    painter.drawText(QRectF(0, scaled(365), cw, scaled(24)), Qt::AlignCenter, translated("客户端扫描二维码连接"));

    // The device line: icon and name centred together.
    const QString device = translated("设备名称: ") + QString::fromStdString(host_.serverName());
    const double textWidth = metrics.horizontalAdvance(device);
    const double x0 = (cw - textWidth - deviceIcon_.width()) / 2;
    if (!deviceIcon_.isNull())
        painter.drawImage(QRectF(x0, scaled(413), deviceIcon_.width() * s, deviceIcon_.height() * s), deviceIcon_);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(x0 + (deviceIcon_.width() + 6) * s, scaled(409), textWidth + 1, scaled(24)),
                     Qt::AlignLeft | Qt::AlignVCenter, device);

    if (editionShowsConnectionNumber(config_.edition)) {
        const QString number = QStringLiteral("連接號碼：") + QString::fromStdString(connectionNumber(qrAddress_));
        painter.drawText(QRectF(0, scaled(436), cw, scaled(24)), Qt::AlignCenter, number);
    }

    // The client line and, with a client, the red disconnect link after it.
    const QString clientLine = clientAddress_ != 0
        ? QString::fromStdString(quendra::ip2string(clientAddress_)) + QStringLiteral(" ") + translated("已连接")
        : translated("等待连接");
    const double lineTop = ch - scaled(54);
    const QRectF lineRect(0, lineTop, cw, scaled(24));
    painter.setPen(kGreyText);
    painter.drawText(lineRect, Qt::AlignCenter, clientLine);
    if (clientAddress_ == 0) {
        disconnectArea_ = QRectF();
        return;
    }
    const double lineRight = (cw + metrics.horizontalAdvance(clientLine)) / 2;
    const QString disconnectText = translated("断开");
    disconnectArea_ = measuredText(metrics, disconnectText, lineRight + scaled(10), lineTop, scaled(24));
    painter.setPen(kRedText);
    painter.drawText(QRectF(disconnectArea_.left(), lineTop, disconnectArea_.width() + 1, scaled(24)),
                     Qt::AlignLeft | Qt::AlignVCenter, disconnectText);
}

void WelcomeWnd::paintNoNetworkView(QPainter& painter, const QFont& font14)
{
    const int cw = width();
    const QFontMetricsF metrics(font14);
    painter.setFont(font14);
    disconnectArea_ = QRectF();

    painter.setPen(kGreyText);
    painter.drawText(QRectF(0, scaled(240), cw, scaled(24)), Qt::AlignCenter, translated("电脑没有连接任何网络"));
    const QString link = translated("尝试打开虚拟AP");
    painter.setPen(kRedText);
    painter.drawText(QRectF(0, scaled(365), cw, scaled(24)), Qt::AlignCenter, link);
    const double linkWidth = metrics.horizontalAdvance(link);
    hostedLinkArea_ = measuredText(metrics, link, (cw - linkWidth) / 2, scaled(365), scaled(24));
}
