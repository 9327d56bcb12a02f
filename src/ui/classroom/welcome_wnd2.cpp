/*
 * Lays out and paints a full-screen page around a QR code, mixing two kinds of controls. The code
 * and the settings button are child widgets that Qt paints and feeds; the two links are plain
 * members, so this window draws them and forwards its mouse events to them. resizeEvent places all
 * four, and paintEvent takes the code's geometry as the anchor for the texts and pictures around
 * it. A click on a link ends in openLink, which checks the address before opening it.
 */
#include "ui/classroom/welcome_wnd2.h"

#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/quendra_ui.h"
#include "platform/window_hints.h"
#include "platform/ylvero.h"
#include "ui/my_button.h"
#include "ui/qr_static.h"
#include "ui/ui_fonts.h"
#include "ui/welcome_model.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int kQrSide = 144;
constexpr int kLinkWidth = 144;
constexpr int kLinkHeight = 24;
const QColor kBackground(0x2B, 0x5C, 0xB8);
// The constructor loads exactly these names, and picture() throws for a name outside the list, so
// a new picture must be added here before paintEvent may ask for it.
const char* const kPictureNames[] = {"1", "2", "3", "4", "android", "win", "label1", "logo", "set"};

// A translated text with its "%s" replaced by `value` (translations are
// never used as printf formats).
QString fillIn(const std::string& translatedText, const std::string& value)
{
    std::string text = translatedText;
    // Only the first "%s" is replaced, and the inserted value is not searched again; a translation
    // without one is returned unchanged.
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return QString::fromStdString(text);
}

// Both links are handed every event (as arguments, both calls are made):
// each keeps its own pressed and hover state.
bool eitherChanged(bool androidChanged, bool windowsChanged) { return androidChanged || windowsChanged; }

}  // namespace

// On 1920 x 1080 with a settings button 120 wide, the code lands at (888, 468), the button at
// (1790, 440) and the links at y 1044. paintEvent draws the link icons at x 52 and 212 in the same
// row, 28 to the left of each link, so both places must change together.
WelcomeWnd2Layout welcomeWnd2Layout(int w, int h, int settingsWidth, int settingsHeight)
{
    WelcomeWnd2Layout layout;
    layout.qr = QRect((w - kQrSide) / 2, (h - kQrSide) / 2, kQrSide, kQrSide);
    layout.settings = QRect(w - 10 - settingsWidth, h / 2 - 100, settingsWidth, settingsHeight);
    layout.androidLink = QRect(80, h - 36, kLinkWidth, kLinkHeight);
    layout.windowsLink = QRect(240, h - 36, kLinkWidth, kLinkHeight);
    return layout;
}

// rfind with position 0 tests the start of the string only. The comparison is case-sensitive, and
// an empty address is refused.
bool isWebAddress(const std::string& url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

WelcomeWnd2::WelcomeWnd2(WelcomeHost& host, WelcomeWnd2Config config)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), host_(host),
      config_(std::move(config))
{
    ensureUiFontSubstitutes();
    // Qt then skips clearing the window, which is allowed because paintEvent fills the whole area
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and the links would never show
    // their hover look.
    setMouseTracking(true);
    // A file that is missing or unreadable yields a null image, which paintEvent leaves out.
    for (const char* name : kPictureNames)
        pictures_[name] = QImage(QString::fromStdString(config_.programDir + "/data/pz/" + name + ".png"));

    qr_ = new CQRStatic(this);
    // If the server is not up yet, the code stays empty here and showWelcome fills it in later.
    if (host_.isServerRunning())
        qr_->setText(connectText(host_.boundAddress()));

    // The label is set before setStyle, which hands it to the style parser. The qualified call is
    // deliberate: MyButton::setText would write into the looks instead of the window text.
    settings_ = new MyButton(this);
    // The window text, which the style takes as its text ("text" is absent).
    settings_->QAbstractButton::setText(translated("设置"));
    settings_->setButtonLayout(MyButtonLayout::iconLeft);
    settings_->setMargin(8);
    const std::string setIcon = config_.programDir + "/data/pz/set.png";
    // This must come before the hover and pressed styles, because it copies the normal look over
    // them. The cast drops fractions: at 128 dpi the factor is 0.75 and 14 becomes 10.
    settings_->setStyle("{'icon':'%s', 'background': '#79afff', 'font': '微软雅黑 %d', 'textColor': '#ffffff', "
                        "'border':'#ffffff 0 0'}",
                        setIcon.c_str(), static_cast<int>(14 * config_.dpiFactor));
    settings_->setHoverStyle("{'background':'#699fef'}");
    settings_->setPressedStyle("{'background':'#598fdf'}");
    // Wide enough for the icon (a square of the height less the margins),
    // the margins and the text in the language shown.
    constexpr int kSettingsHeight = 40;
    // Measured with the same font and the same fallback text that MyButton paints with, so the
    // width fits what appears.
    const MyButtonStyle& look = settings_->style(MyButtonState::normal);
    const QFontMetrics metrics(
        pixelFont(look.fontFamily, pointsToPixels(look.fontSizePoints, settings_->logicalDpiY())));
    const int textWidth = metrics.horizontalAdvance(look.text.isEmpty() ? settings_->text() : look.text);
    // The sum is the text width plus 64: a text of 90 gives 154, while anything up to 56 stays at
    // the minimum of 120. resizeEvent reads this size later and only moves the button.
    settings_->resize(std::max(120, kSettingsHeight + 2 * 8 + textWidth + 8), kSettingsHeight);
    connect(settings_, &QAbstractButton::clicked, this, [this] { host_.openSettings(); });

    // Shared by both links. The hover and down objects name only a text colour; font, text and
    // background come from the normal look.
    const char* linkStyle = "{'background': '#00000000', 'textcolor':'#ffffff', 'text':'%s', "
                            "'font': '%d 微软雅黑 underline', 'hover':{'textcolor':'#0000ff'}, "
                            "'down':{'textcolor':'#0000ff'}}";
    const int linkFont = static_cast<int>(18 * config_.dpiFactor);
    androidLink_.setLayout(SkinButtonLayout::text);
    // The temporary string lives until the end of this statement, so the pointer stays valid while
    // setStyle formats it.
    androidLink_.setStyle(linkStyle, translated("安卓客户端下载").toStdString().c_str(), linkFont);
    // Capturing `this` is sound because the link is a member and does not outlive the window. The
    // address is checked on each click, not here.
    androidLink_.setClicked([this](bool, bool) { openLink(config_.apkUrl); });
    windowsLink_.setLayout(SkinButtonLayout::text);
    windowsLink_.setStyle(linkStyle, translated("windows下载").toStdString().c_str(), linkFont);
    windowsLink_.setClicked([this](bool, bool) { openLink(config_.winUrl); });
}

WelcomeWnd2::~WelcomeWnd2() = default;

QString WelcomeWnd2::translated(const char* text) const
{
    return QString::fromStdString(translateUtf8(text, "WelcomeWnd2"));
}

// Translated anew on each call, and paintEvent calls it on each paint, so a repaint is enough to
// pick up another language.
WelcomeWnd2Texts WelcomeWnd2::texts() const
{
    WelcomeWnd2Texts t;
    t.title = translated("扫码投屏");
    t.device = fillIn(translateUtf8("设备号：%s", "WelcomeWnd2"), config_.serverName);
    t.stepsHeading = translated("步骤：");
    t.steps[0] = fillIn(translateUtf8("1. 在安卓手机或电脑上下载%s客户端", "WelcomeWnd2"), config_.productName);
    t.steps[1] = translated("2. 让手机或电脑与本设备连接同一个局域网");
    t.steps[2] = translated("3. 打开客户端，扫描上方的二维码");
    return t;
}

const QImage& WelcomeWnd2::picture(const std::string& name) const
{
    return pictures_.at(name);
}

// The check stands before both ways of opening, so neither one receives another scheme.
// config_.openUrl returns nothing, so a failure is logged only for the built-in way.
void WelcomeWnd2::openLink(const std::string& url)
{
    if (!isWebAddress(url)) {
        logout("second start window: not a web address, not opened: %s", url.c_str());
        return;
    }
    if (config_.openUrl)
        config_.openUrl(url);
    else if (!quendra::simpleShellExecute(url, "", {}, quendra::ShowWindow::shown))
        logout("second start window: cannot open %s", url.c_str());
}

void WelcomeWnd2::showWelcome(bool show)
{
    if (!show) {
        hide();
        return;
    }
    // Covers a server that started after the constructor ran. A code that is already there is
    // kept.
    if (host_.isServerRunning() && !qr_->hasCode())
        qr_->setText(connectText(host_.boundAddress()));
    // Read again on each showing, so a changed screen size is followed; without a screen the old
    // geometry stays.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    if (!isVisible()) {
        QWidget::show();
        setSkipTaskbar(this);
    }
    raise();
    activateWindow();
}

// The links are no widgets and have no geometry of their own; their rectangles must be renewed
// here, or drawing and hit tests would use stale places.
void WelcomeWnd2::resizeEvent(QResizeEvent*)
{
    const WelcomeWnd2Layout layout = welcomeWnd2Layout(width(), height(), settings_->width(), settings_->height());
    qr_->setGeometry(layout.qr);
    settings_->setGeometry(layout.settings);
    androidLink_.setRect(layout.androidLink);
    windowsLink_.setRect(layout.windowsLink);
}

void WelcomeWnd2::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRect qr = qr_->geometry();
    // A white quiet zone around the code, so that phone cameras find it.
    painter.fillRect(qr.adjusted(-16, -16, 16, 16), Qt::white);

    // Fits the picture into the box and centres it. Null images are skipped, so an absent file
    // only leaves a gap.
    auto drawPicture = [&](const char* name, const QRectF& box) {
        const QImage& image = picture(name);
        if (!image.isNull())
            painter.drawImage(quendra::putCenter(box, image.width(), image.height()), image);
    };
    drawPicture("logo", QRectF(24, 24, 160, 60));
    drawPicture("label1", QRectF(qr.x() - 40, qr.y() - 140, qr.width() + 80, 40));
    drawPicture("android", QRectF(52, height() - 36, 24, 24));
    drawPicture("win", QRectF(212, height() - 36, 24, 24));

    painter.setPen(Qt::white);
    painter.setFont(pixelFont(QStringLiteral("微软雅黑"), 40));
    const WelcomeWnd2Texts shown = texts();
    painter.drawText(QRect(0, qr.y() - 96, width(), 56), Qt::AlignCenter, shown.title);
    painter.setFont(pixelFont(QStringLiteral("微软雅黑"), 20));
    painter.drawText(QRect(0, qr.bottom() + 24, width(), 32), Qt::AlignCenter, shown.device);

    // The steps, each with its picture when the edition ships one; the
    // lines run to the window's right edge, whatever their language.
    const char* stepPictures[] = {"1", "2", "3"};
    // Text starts 260 left of the code's centre and the step pictures 300 left; with pictures 28
    // wide that leaves a gap of 12.
    const int textLeft = qr.center().x() - 260;
    // QRect::bottom() is top + height - 1. On a height of 1080 it is 611, so the heading sits at
    // 683 and the steps at 719, 755 and 791.
    int y = qr.bottom() + 72;
    painter.setFont(pixelFont(QStringLiteral("微软雅黑"), 18));
    painter.drawText(QRect(textLeft, y, width() - textLeft, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     shown.stepsHeading);
    for (int i = 0; i < 3; ++i) {
        y += 36;
        drawPicture(stepPictures[i], QRectF(qr.center().x() - 300, y, 28, 28));
        painter.drawText(QRect(textLeft, y, width() - textLeft, 28), Qt::AlignLeft | Qt::AlignVCenter,
                         shown.steps[i]);
    }
    drawPicture("4", QRectF(qr.right() + 40, qr.y(), qr.width(), qr.height()));

    androidLink_.draw(painter);
    windowsLink_.draw(painter);
}

void WelcomeWnd2::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton && eitherChanged(androidLink_.mouseDown(point), windowsLink_.mouseDown(point)))
        update();
}

void WelcomeWnd2::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (eitherChanged(androidLink_.mouseMove(point), windowsLink_.mouseMove(point)))
        update();
}

// A link's click handler runs inside mouseUp, so the page is opened before the repaint is
// requested.
void WelcomeWnd2::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton && eitherChanged(androidLink_.mouseUp(point), windowsLink_.mouseUp(point)))
        update();
}

// No move event follows once the pointer is outside, so a point outside both links is fed in to
// clear their hover state.
void WelcomeWnd2::leaveEvent(QEvent*)
{
    if (eitherChanged(androidLink_.mouseMove(QPoint(-1, -1)), windowsLink_.mouseMove(QPoint(-1, -1))))
        update();
}
