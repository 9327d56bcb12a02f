#pragma once
// The second start window: a full-screen variant of the start window with
// the connect QR code in the middle, the connection steps, the device name,
// a settings button and two links that open the client programs' download
// pages in the browser. Created hidden by ClassroomWindows; UI thread only.
#include "ui/classroom/skin_button.h"
#include "ui/welcome_host.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class CQRStatic;
class MyButton;

struct WelcomeWnd2Config {
    std::string programDir;   // no trailing separator; pictures in data/pz
    std::string serverName;   // SET "srvName"
    std::string productName;  // the edition's display name
    std::string apkUrl;       // the descriptor's "apkUrl"
    std::string winUrl;       // the descriptor's "winUrl"
    double dpiFactor = 1.0;   // 96 / the screen's dpi
    // Opens a web address (xdg-open by default); called only for http and https.
    std::function<void(const std::string&)> openUrl;
};

// Where the controls go for a client size of w x h.
struct WelcomeWnd2Layout {
    QRect qr;
    QRect settings;
    QRect androidLink;
    QRect windowsLink;
};
WelcomeWnd2Layout welcomeWnd2Layout(int w, int h, int settingsWidth, int settingsHeight);

// The texts the window paints, in the language shown.
struct WelcomeWnd2Texts {
    QString title;         // over the code
    QString device;        // the device line under it
    QString stepsHeading;
    QString steps[3];
};

// True for the addresses the links may open: http and https only.
bool isWebAddress(const std::string& url);

class WelcomeWnd2 final : public QWidget {
public:
    static constexpr int kQrControl = 1040;
    static constexpr int kSettingsControl = 1052;

    WelcomeWnd2(WelcomeHost& host, WelcomeWnd2Config config);
    ~WelcomeWnd2() override;

    // true: full screen on the primary monitor, on top and in front (the QR
    // code shows the connect text while the server runs); false: hidden.
    void showWelcome(bool show);

    WelcomeWnd2Texts texts() const;

    CQRStatic* qrControl() const { return qr_; }
    MyButton* settingsButton() const { return settings_; }
    SkinButton& androidLink() { return androidLink_; }
    SkinButton& windowsLink() { return windowsLink_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void openLink(const std::string& url);
    QString translated(const char* text) const;
    const QImage& picture(const std::string& name) const;

    WelcomeHost& host_;
    const WelcomeWnd2Config config_;
    CQRStatic* qr_ = nullptr;
    MyButton* settings_ = nullptr;
    SkinButton androidLink_;
    SkinButton windowsLink_;
    std::map<std::string, QImage> pictures_;  // data/pz/<name>.png; missing ones stay null
};
