#pragma once
// The basic settings page: the device name that clients see, the local
// address the message server binds, the connection state with a disconnect
// button, the connect QR code and the classroom server's address for the
// companion client. While it exists it is registered process-wide, so that
// the hosted-network page can refresh its address list. UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

#include <QPointer>

class CQRStatic;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SettingsHost;

constexpr int kSetMainWndTemplateId = 144;

enum SetMainWndControl {
    kSetMainName = 1002,
    kSetMainComputerName = 1003,
    kSetMainAddress = 1004,
    kSetMainState = 1005,
    kSetMainDisconnect = 1006,
    kSetMainQr = 1007,
    kSetMainProduct = 1008,
    kSetMainHelpLink = 1010,
    kSetMainInstruction = 1011,
    kSetMainClassroomServer = 1049,
};
// Timer 100: the client state, every 1500 ms.
constexpr int kSetMainStatusTimerMs = 1500;
// The companion client's settings path and its default server address.
constexpr const char* kClassroomClientPath = "Vantrel\\DorrakinClient\\SET";
constexpr const char* kDefaultClassroomServer = "192.168.1.105";

class SetMainWnd : public SetPage {
public:
    SetMainWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);
    ~SetMainWnd() override;

    // The page while it exists, else null.
    static SetMainWnd* instance();

    // Fills 1004 with the local addresses; the bound one is selected, else none.
    void refreshAddressList();
    // 1005 and 1006 from the registered clients.
    void refreshClientStatus();
    // The address list's selection and the QR code follow the server: the
    // connect code of the bound address, none (the control hidden) while no
    // server runs.
    void serverStateChanged() override;
    // True while 1005 is drawn in blue (a registered client exists).
    bool stateShowsConnected() const { return connected_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void showConnectCode();
    void onNameEdited(const QString& text);
    void putComputerName();
    void onAddressChosen(int index);
    void onDisconnect();
    void openConnectionHelp();

    SettingsHost& host_;
    const SettingsConfig config_;
    QLineEdit* name_ = nullptr;
    QPushButton* computerName_ = nullptr;
    QComboBox* address_ = nullptr;
    QLabel* state_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    CQRStatic* qr_ = nullptr;
    // The address (network order) whose connect text qr_ holds, 0 for none.
    uint32_t qrAddress_ = 0;
    QLabel* product_ = nullptr;
    QLabel* instruction_ = nullptr;
    QLabel* helpLink_ = nullptr;
    QLineEdit* classroomServer_ = nullptr;
    QTimer* statusTimer_ = nullptr;
    bool connected_ = false;
};
