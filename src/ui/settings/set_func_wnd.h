#pragma once
// The function settings page: the annotation pen width, the frame rate and
// quality of the PC-screen stream, the documents folder, starting with the
// desktop session, starting hidden, and restoring these defaults. Every
// value is stored when the user changes it. UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class SettingsHost;

constexpr int kSetFuncWndTemplateId = 146;

enum SetFuncWndControl {
    kSetFuncPenWidth = 1013,
    kSetFuncFrameRate = 1014,
    kSetFuncDocDir = 1016,
    kSetFuncDocDirBrowse = 1017,
    kSetFuncOpenDocDir = 1018,
    kSetFuncAutoRun = 1020,
    kSetFuncAutoHide = 1021,
    kSetFuncRestoreDefaults = 1022,
    kSetFuncQuality = 1023,
};

// The pen width stored for a typed or chosen text: its leading number
// (0 when there is none), clamped to 1..64.
int penWidthFromText(const std::string& text);
// The frame-rate entry (0-4) shown for a stored SET "FRAME_RATE", and the
// value stored for an entry.
int frameRateEntry(int framesPerSecond);
int frameRateOfEntry(int entry);

class SetFuncWnd : public SetPage {
public:
    SetFuncWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);

private:
    void buildControls();
    void fillValues();
    void storePenWidth(const QString& text);
    void onAutoRunClicked(bool checked);
    void openDocumentsFolder();
    void browseDocumentsFolder();
    void restoreDefaults();
    // Autostart off: the entry removed and "AUTO_RUN" 0.
    void switchAutoRunOff();

    SettingsHost& host_;
    const SettingsConfig config_;
    QComboBox* penWidth_ = nullptr;
    QComboBox* frameRate_ = nullptr;
    QComboBox* quality_ = nullptr;
    QLineEdit* docDir_ = nullptr;
    QToolButton* browse_ = nullptr;
    QPushButton* openDocDir_ = nullptr;
    QCheckBox* autoRun_ = nullptr;
    QCheckBox* autoHide_ = nullptr;
    QPushButton* restore_ = nullptr;
};
