/*
 * Encodes a text with libqrencode and paints it as black squares on white. setText() fills code_
 * and asks for a repaint; paintEvent() later has paintCode() draw from code_, with
 * qrModuleLayout() giving module size and offsets for the control's current size. A code_ of width
 * 0 stands for no code, and the control is then black with the placeholder picture, if one is set,
 * drawn over it.
 */
#include "ui/qr_static.h"

#include "platform/quendra_ui.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <memory>

bool encodeQrText(const std::string& text, QrCode& code)
{
    code = QrCode{};
    if (text.empty())
        return false;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeString(text.c_str(), 1, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    if (!encoded || encoded->width <= 0)
        return false;
    code.width = encoded->width;
    // Copied out, since the library's buffer is freed when `encoded` goes.
    code.modules.assign(encoded->data, encoded->data + static_cast<size_t>(code.width) * code.width);
    return true;
}

QrModuleLayout qrModuleLayout(int width, int height, int modules)
{
    QrModuleLayout layout;
    if (modules <= 0 || width <= 0 || height <= 0)
        return layout;
    const double perModule = std::min(static_cast<double>(width) / modules, static_cast<double>(height) / modules);
    // Rounded down to whole pixels: 29 modules in 200 x 220 give 6 pixels each, 174 a side, so x0
    // = 13 and y0 = 23.
    layout.moduleSize = static_cast<int>(modules * perModule) / modules;
    layout.x0 = (width - modules * layout.moduleSize) / 2;
    layout.y0 = (height - modules * layout.moduleSize) / 2;
    return layout;
}

CQRStatic::CQRStatic(QWidget* parent) : QWidget(parent)
{
    // Qt then clears no background, so paintCode() must fill the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CQRStatic::setText(const std::string& text)
{
    if (hasCode())
        return;
    encodeQrText(text, code_);
    update();
}

void CQRStatic::clear()
{
    code_ = QrCode{};
    placeholder_ = QImage();
    update();
}

void CQRStatic::showPlaceholder()
{
    clear();
    // Set after clear(), which would drop it; the repaint asked for there comes later and finds
    // it.
    placeholder_ = quendra::loadBitmapFromRes(164);
}

void CQRStatic::paintEvent(QPaintEvent*)
{
    // Into the window's backing store, which reaches the screen in one block.
    QPainter painter(this);
    paintCode(painter);
}

void CQRStatic::paintCode(QPainter& painter) const
{
    const int w = width();
    const int h = height();
    painter.fillRect(0, 0, w, h, Qt::white);
    if (!hasCode()) {
        painter.fillRect(0, 0, w, h, Qt::black);
        if (!placeholder_.isNull())
            painter.drawImage(QRect(0, 0, w + 1, h + 1), placeholder_);
        return;
    }
    const int n = code_.width;
    const QrModuleLayout layout = qrModuleLayout(w, h, n);
    const int g = layout.moduleSize;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (code_.modules[static_cast<size_t>(r) * n + c] & 1)
                painter.fillRect(layout.x0 + c * g, layout.y0 + r * g, g, g, Qt::black);
}
