// MyButton2, MyButton1 and MyEdit.
#include "whiteboard/panes/board_buttons.h"

#include "whiteboard/panes/pane_wnd.h"
#include "platform/quendra_ui.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// For height 100 and y 10 the picture starts at 50 when at rest and at 10, the button's own top,
// when raised by 40.
int MyButton2::top() const { return int(std::trunc(double(height) * 0.4 + double(y) - double(offset_))); }

int MyButton2::scaledHeight(int w) const
{
    const QImage& p = normalPicture();
    // The product is taken in 64 bits so that large pictures do not overflow. A 100 x 160 picture
    // at width 50 gives 80; a picture without width gives 0 instead of a division by zero.
    return p.width() > 0 ? int(int64_t(w) * p.height() / p.width()) : 0;
}

const QImage& MyButton2::scaled()
{
    const QImage& p = normalPicture();
    // The cache key tells pictures apart, so a change of normalPicture() rebuilds the copy just as
    // a new button size does.
    if (scaledKey_ != p.cacheKey() || scaled_.width() != width || scaled_.height() != scaledHeight(width)) {
        scaled_ = p.scaled(width, scaledHeight(width), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        scaledKey_ = p.cacheKey();
    }
    return scaled_;
}

void MyButton2::draw(QPainter& painter)
{
    if (!visible || normalPicture().width() <= 0 || width <= 0)
        return;
    const QImage& picture = scaled();
    if (picture.isNull())
        return;
    const int t = top();
    painter.save();
    // The clip starts at the picture's top and ends at the button's bottom, so it grows as the
    // picture rises: for height 100 from 60 pixels to 100. Intersecting keeps the pane's own clip
    // in force.
    painter.setClipRect(QRect(x, t, width, y + height - t), Qt::IntersectClip);
    painter.drawImage(QPoint(x, t), picture);
    painter.restore();
}

void MyButton2::setChecked(bool on)
{
    if (!checkable || checked == on)
        return;
    // offset_ is left alone, so a change in mid-animation turns round from the height reached. At
    // height 100 the step is 5 and the full 40 pixels take 8 ticks, 160 ms.
    checked = on;
    // At least one pixel a tick: a button under 20 pixels would otherwise
    // never reach its end and keep its timer.
    step_ = on ? std::max(1, height / 20) : std::min(-1, height / -20);
    if (owner)
        owner->startControlTimer(id(), kTickMs);  // replaces a running one
}

bool MyButton2::onTimer(uint64_t timerId)
{
    if (timerId != id())
        return false;
    offset_ += step_;
    // The end position is truncated while the test below uses the exact value. Height 33 has its
    // limit at 13.2: the step to 14 passes it and is set back to 13.
    const int raised = int(std::trunc(double(height) * 0.4));
    bool done = false;
    if (step_ < 0 && offset_ <= 0) {
        offset_ = 0;
        done = true;
    } else if (step_ > 0 && double(offset_) >= double(height) * 0.4) {
        offset_ = raised;
        done = true;
    }
    // The timer runs until an end is reached, so it must be stopped here or the pane would keep
    // ticking.
    if (done && owner)
        owner->killControlTimer(id());
    return true;
}

void MyButton2::raiseAtOnce()
{
    // Writes the fields directly, because setChecked would start the timer.
    checked = true;
    offset_ = int(std::trunc(double(height) * 0.4));
}

MyButton1::MyButton1() { margin = 0; }

void MyButton1::setColour(uint32_t argb)
{
    // Nothing in this class turns the mode off again, so the picture is no longer drawn after the
    // first call.
    colourMode_ = true;
    fillColour = argb;
}

void MyButton1::draw(QPainter& painter)
{
    if (!visible)
        return;
    const QRectF inner(x + margin, y + margin, width - 2 * margin, height - 2 * margin);
    if (colourMode_) {
        // The hint is put back afterwards so that later drawing is unaffected; the pen and brush
        // stay changed. This branch returns early, so a disc gets no veil.
        const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(fillColour));
        painter.drawEllipse(inner);
        painter.setRenderHint(QPainter::Antialiasing, smooth);
        return;
    }
    const QImage& p = normalPicture();
    if (!p.isNull())
        painter.drawImage(quendra::putCenter(inner, p.width(), p.height()), p);
    // The veil is black at alpha 0x32, 50 of 255 or about 20 percent, and covers the whole button,
    // margin included.
    if (checkable && checked)
        painter.fillRect(QRect(x, y, width, height), QColor::fromRgba(0x32000000u));
}

MyEdit::MyEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    // font_ is still null here, so passing the default values builds the first font.
    setStyle(family_, height_, bold_, italic_, underline_, colour_);
    connect(this, &QLineEdit::textChanged, this, [this] { resize(measure()); });
}

void MyEdit::setStyle(const std::wstring& family, int height, bool bold, bool italic, bool underline,
                      uint32_t colour)
{
    // Compared before the members are overwritten below; the colour is left out because it needs
    // no new font.
    const bool same = font_ && family == family_ && height == height_ && bold == bold_ && italic == italic_ &&
                      underline == underline_;
    family_ = family, height_ = height, bold_ = bold, italic_ = italic, underline_ = underline;
    colour_ = colour;
    if (!same) {
        font_ = std::make_unique<QFont>(QString::fromStdWString(family_));
        // QFont takes only pixel sizes above 0, hence the floor of 1; height_ itself keeps the
        // value given.
        font_->setPixelSize(std::max(1, height_));
        font_->setWeight(bold_ ? QFont::Bold : QFont::Normal);
        font_->setItalic(italic_);
        font_->setUnderline(underline_);
        setFont(*font_);
    }
    applyColours();
    if (isVisible())
        update();
}

void MyEdit::applyColours()
{
    // Starts from the current palette so that the other roles keep their colours.
    QPalette p = palette();
    p.setColor(QPalette::Text, QColor::fromRgba(colour_));
    p.setColor(QPalette::Base, QColor(0xA0, 0xD2, 0x64));
    setPalette(p);
}

void MyEdit::showAt(int px, int py)
{
    setGeometry(QRect(QPoint(px, py), measure()));
    show();
    setFocus(Qt::OtherFocusReason);
}

void MyEdit::setTextAlignment(int alignment)
{
    static constexpr Qt::AlignmentFlag kFlags[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    // The check protects the table lookup; a refused value leaves the old alignment in place.
    if (alignment < 0 || alignment > 2)
        return;
    setAlignment(kFlags[alignment] | Qt::AlignVCenter);
    alignment_ = alignment;
}

QSize MyEdit::measure() const
{
    QPainterPath path;
    // The added letters keep an empty edit from shrinking to no width and, with one tall and one
    // descending letter, steady the height. A font height of 24 adds 12 more pixels.
    path.addText(0, 0, font_ ? *font_ : font(), text() + QStringLiteral("hg"));
    const QRectF bounds = path.boundingRect();
    return {int(bounds.width()), int(bounds.height()) + height_ / 2};
}
