#pragma once
// The download page: QR codes of the phone app for Android (1024, label
// 1054) and iOS (1025, label 1053), from the product descriptor or, for
// Android, the program folder's APK published through "Recv". Filled once
// when built. UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

class SettingsHost;

constexpr int kSetDownWndTemplateId = 158;

enum SetDownWndControl {
    kSetDownAndroidQr = 1024,
    kSetDownIosQr = 1025,
    kSetDownIosLabel = 1053,
    kSetDownAndroidLabel = 1054,
};

class SetDownWnd : public SetPage {
public:
    SetDownWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);
};
