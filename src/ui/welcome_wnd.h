#pragma once
// The start window: a small tool window at the primary monitor's top-left
// corner that tells the people in the room how to connect (the connect QR
// code, the device name, the connected client with a disconnect link) or,
// without a usable network, offers to open the hosted Wi-Fi network.
// Created hidden by the main dialog and kept for the program's life.
// UI thread only.
#include "hub/components/room_windows.h"
#include "hub/components/services.h"
#include "ui/welcome_host.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <string>

class CQRStatic;
class MyButton;
class QPainter;
class QTimer;

// What the window shows, read once when it is created.
struct WelcomeConfig {
    std::string programDir;     // the program folder, no trailing separator
    std::string edition;        // the product descriptor's "id"
    std::string productName;    // the edition's display name
    double uiScale = 1.0;       // the application's UI scale factor
    // The hosted-network address wait: the period of timer 100 and the delay
    // of each address check after a tick, in milliseconds.
    int hostedWaitPeriodMs = 3000;
    int hostedWaitDelayMs = 2000;
};

// Control ids of the window's buttons and QR code.
enum WelcomeControl {
    kWelcomeClose = 1001,
    kWelcomeSettings = 1038,
    kWelcomeHelp = 1039,
    kWelcomeQr = 1040,
    kWelcomeMiracast = 1041,
};
constexpr int kWelcomeTemplateId = 172;
constexpr int kTimerHostedNetworkWait = 100;

class WelcomeWnd : public QWidget, public components::StartWindow {
public:
    // Initialises the window (hidden): looks, buttons, QR code, size and place.
    WelcomeWnd(WelcomeHost& host, components::HostedNetwork& hostedNetwork, WelcomeConfig config,
               QWidget* parent = nullptr);
    ~WelcomeWnd() override;

    // true: shows the window when hidden, gives it the focus and brings it to
    // the front; false: hides it when visible.
    void showWelcome(bool show) override;
    // The connected client's IPv4 address (network order), 0 for none.
    void setClientAddress(uint32_t address) override;
    // Reads the server's state again: the QR code of the bound address (a new
    // code when the address changed), or the no-network view.
    void serverStateChanged() override;

    // For the owner's tests and tools.
    MyButton* button(WelcomeControl id) const;
    CQRStatic* qrControl() const { return qr_; }
    uint32_t clientAddress() const { return clientAddress_; }
    bool helpAvailable() const { return helpAvailable_; }
    QRectF disconnectLinkArea() const { return disconnectArea_; }
    QRectF hostedNetworkLinkArea() const { return hostedLinkArea_; }
    QString notice() const { return notice_; }
    bool noticeIsError() const { return noticeIsError_; }
    bool isHostedNetworkWaitRunning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initDialog();
    void layoutChildren();
    void showServerState();
    void paintWelcome(QPainter& painter);
    void paintConnectView(QPainter& painter, const QFont& font14);
    void paintNoNetworkView(QPainter& painter, const QFont& font14);
    void onHostedNetworkOpened(bool ok, const std::string& ssid, const std::string& key);
    void onHostedNetworkWaitTick();
    void checkHostedNetworkAddress();
    void setHostedNetworkNotice(const std::string& ssid, const std::string& key);
    QString translated(const char* text) const;
    int scaled(double length) const;

    WelcomeHost& host_;
    components::HostedNetwork& hostedNetwork_;
    const WelcomeConfig config_;

    QImage logo_;
    QImage deviceIcon_;
    MyButton* settings_ = nullptr;
    MyButton* help_ = nullptr;
    MyButton* close_ = nullptr;
    MyButton* miracast_ = nullptr;
    CQRStatic* qr_ = nullptr;
    // The address (network order) whose connect text the QR control holds, 0 for none.
    uint32_t qrAddress_ = 0;
    bool helpAvailable_ = false;
    uint32_t clientAddress_ = 0;
    // Measured while painting: the click areas of the two links.
    QRectF disconnectArea_;
    QRectF hostedLinkArea_;
    QString notice_;
    bool noticeIsError_ = false;
    bool initialised_ = false;
    bool placedAfterShow_ = false;

    // What the hosted network was opened with, for the notice.
    std::string openedSsid_;
    std::string openedKey_;
    // An open runs off the UI thread (it takes seconds); further clicks on
    // the link are ignored until its result is in.
    bool hostedOpening_ = false;
    QTimer* hostedWait_ = nullptr;    // timer 100
    QTimer* hostedCheck_ = nullptr;   // single shot, one check after a tick

    // Title-band dragging by hand when the window system cannot move it.
    bool dragging_ = false;
    QPoint dragOffset_;
};
