/*
 * Turns a picture's path into a percent-encoded HTTP link, and a text into a grid of dark and
 * light modules; the two functions share no state.
 */
#include "whiteboard/share/share_link.h"

#include <QString>
#include <QUrl>

#include <qrencode.h>

#include <memory>

std::optional<std::string> shareLinkFor(const std::string& address, int port, const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    if (address.empty() || name.empty())
        return std::nullopt;
    // A name such as "a b.png" becomes "a%20b.png"; a bare "?" or "#" would end the path early.
    const QByteArray segment = QUrl::toPercentEncoding(QString::fromStdString(name));
    return "http://" + address + ":" + std::to_string(port) + "/.temp/" + segment.toStdString();
}

QrSymbol encodeQrSymbol(const std::string& text)
{
    QrSymbol symbol;
    if (text.empty())
        return symbol;
    // Version 0: the smallest that holds the text.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    if (!code || code->width <= 0)
        return symbol;
    symbol.width = code->width;
    const size_t count = size_t(code->width) * size_t(code->width);
    symbol.dark.resize(count);
    // libqrencode keeps a module's colour in the lowest bit; the higher bits describe its role and
    // are masked off.
    for (size_t i = 0; i < count; ++i)
        symbol.dark[i] = (code->data[i] & 1) != 0;
    return symbol;
}
