#pragma once
// A control that shows a text as a QR code: whole-pixel modules centred on
// white (the centring margin is the only quiet zone), black while it holds
// no code. The first code is kept until clear(). UI thread only.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

// A QR code: `width` modules a side, one byte a module in rows, bit 0 set
// for a dark module.
struct QrCode {
    int width = 0;
    std::vector<uint8_t> modules;
};

// Encodes a UTF-8 text (smallest version that fits, level L, 8-bit, case
// sensitive). False for an empty text or one that cannot be encoded.
bool encodeQrText(const std::string& text, QrCode& code);

// Where the modules go in a control of width x height pixels.
struct QrModuleLayout {
    int moduleSize = 0;  // pixels a side
    int x0 = 0;
    int y0 = 0;
};
QrModuleLayout qrModuleLayout(int width, int height, int modules);

class CQRStatic : public QWidget {
public:
    explicit CQRStatic(QWidget* parent = nullptr);

    // Encodes and shows `text` unless a code is already held (then nothing
    // happens). An empty or unencodable text leaves the control black.
    void setText(const std::string& text);
    // Drops the code and the placeholder picture.
    void clear();
    // clear(), then the bitmap resource 164 is drawn while there is no code.
    void showPlaceholder();

    bool hasCode() const { return code_.width > 0; }
    const QrCode& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCode(QPainter& painter) const;

    QrCode code_;
    QImage placeholder_;
};
