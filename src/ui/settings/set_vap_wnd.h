#pragma once
// The hosted Wi-Fi page: opens and closes the hosted network. Opening runs
// on the worker pool (it takes seconds) with both buttons disabled until the
// result comes back to the UI thread; a success shows the SSID and key and
// schedules the hosted-address wait, which restarts the program bound to
// the hosted network. UI thread only.
#include "ui/settings/hosted_address_job.h"
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

class QLabel;
class QPushButton;
class SettingsHost;

constexpr int kSetVapWndTemplateId = 186;

enum SetVapWndControl {
    kSetVapOpen = 1018,
    kSetVapClose = 1019,
    kSetVapBindHint = 1046,
    kSetVapNetwork = 1047,
};

class SetVAPWnd : public SetPage {
public:
    // Without a hosted-network component (`host.hostedNetwork()` null) every
    // open fails.
    SetVAPWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent,
              HostedAddressWaits waits = {});

private:
    void buildControls();
    void onOpen();
    void onOpened(bool ok, const std::string& ssid, const std::string& key);
    void onClose();

    SettingsHost& host_;
    const HostedAddressWaits waits_;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* bindHint_ = nullptr;
    QLabel* network_ = nullptr;
};
