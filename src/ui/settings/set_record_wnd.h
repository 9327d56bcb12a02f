#pragma once
// The lesson-recording page: the recording folder (read-only) with an open
// button, a button that plays the last recording, and the frame rate,
// quality and watermark picture the recorder reads when a recording starts.
// UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class SettingsHost;

constexpr int kSetRecordWndTemplateId = 153;

enum SetRecordWndControl {
    kSetRecordWatermark = 1017,
    kSetRecordOpenFolder = 1018,
    kSetRecordPlayLast = 1019,
    kSetRecordFrameRate = 1023,
    kSetRecordQuality = 1024,
    kSetRecordFolder = 1027,
};

// The frame-rate entry (0-5 for "5" ... "30") that a stored rate selects.
int recordFrameRateEntry(int framesPerSecond);

class SetRecordWnd : public SetPage {
public:
    SetRecordWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);

    // The watermark's browse button (1017's file-browse part).
    QToolButton* watermarkBrowse() const { return browse_; }

private:
    void buildControls();
    void openFolder();
    void playLast();
    void browseWatermark();

    SettingsHost& host_;
    QLineEdit* folder_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QPushButton* playLast_ = nullptr;
    QComboBox* frameRate_ = nullptr;
    QComboBox* quality_ = nullptr;
    QLineEdit* watermark_ = nullptr;
    QToolButton* browse_ = nullptr;
};
