/*
 * Lets the user choose how lessons are recorded and reach the finished recordings. The constructor
 * builds the controls, fills them from the profile's SET section and only then connects the
 * signals, so filling them writes nothing back. After that each change goes straight to the
 * profile, with no apply step. The two playback buttons check the path on disk and hand it to the
 * host to open.
 */
#include "ui/settings/set_record_wnd.h"

#include "hub/app/doc_dir.h"
#include "hub/app/profile.h"
#include "platform/logger.h"
#include "ui/settings_host.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kRecordSection = "SetRecordWnd";
constexpr int kFrameRateEntries = 6;  // "5" ... "30"

}  // namespace

int recordFrameRateEntry(int framesPerSecond)
{
    // a = f / 5 truncated: below 2 the first entry, from 6 the last.
    const int a = framesPerSecond / 5;
    // 12 gives a = 2 and entry 1 ("10"); 0 is raised to 1 and gives entry 0 ("5"); 60 gives 12, is
    // cut to 6 and selects entry 5 ("30").
    return std::clamp(a, 1, kFrameRateEntries) - 1;
}

SetRecordWnd::SetRecordWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetRecordWndTemplateId, config.uiScale, parent), host_(host)
{
    // buildControls() must come first: it sets the pointers that the lines below use and creates
    // the children that finishControls() works on.
    buildControls();
    finishControls();

    // Values, read once.
    folder_->setText(QString::fromStdString(getDocDir() + "/Record"));
    // Must stay ahead of the textChanged connection, or showing the stored path would store it
    // again.
    watermark_->setText(QString::fromStdString(profile::getString("SET", "WATERMARK")));
    frameRate_->setCurrentIndex(recordFrameRateEntry(profile::getInt("SET", "RECORD_FRAME_RATE")));
    // The list has four entries, so a stored 7 shows as entry 3. The corrected value is not
    // written back until the user picks an entry.
    quality_->setCurrentIndex(std::clamp(profile::getInt("SET", "RECORD_QUALITY"), 0, 3));

    // Stores on the user's action only.
    connect(openFolder_, &QPushButton::clicked, this, [this] { openFolder(); });
    connect(playLast_, &QPushButton::clicked, this, [this] { playLast(); });
    connect(browse_, &QToolButton::clicked, this, [this] { browseWatermark(); });
    // activated is emitted for a choice by the user, not for setCurrentIndex(). Index 2 stores 15,
    // which recordFrameRateEntry() turns back into 2 (15 / 5 = 3, less 1).
    connect(frameRate_, &QComboBox::activated, this,
            [](int index) { profile::setInt("SET", "RECORD_FRAME_RATE", 5 * index + 5); });
    connect(quality_, &QComboBox::activated, this, [](int index) { profile::setInt("SET", "RECORD_QUALITY", index); });
    // Stored as typed: the recorder checks the picture when it loads it.
    connect(watermark_, &QLineEdit::textChanged, this,
            [](const QString& text) { profile::setString("SET", "WATERMARK", text.toStdString()); });
}

void SetRecordWnd::buildControls()
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    auto label = [&](const char* text, int x, int y, int width) {
        at(new QLabel(QString::fromUtf8(text), this), x, y, width, 24);
    };
    // The group boxes are created before the controls they frame: later siblings stack above
    // earlier ones, so the controls stay visible and clickable.
    at(new QGroupBox(QStringLiteral("路径设置"), this), 0, 0, 480, 112);
    at(new QGroupBox(QStringLiteral("录制参数"), this), 0, 124, 480, 136);

    label("录制文件存放位置：", 12, 24, 200);
    folder_ = new QLineEdit(this);
    setControlId(folder_, kSetRecordFolder);
    folder_->setReadOnly(true);
    at(folder_, 12, 48, 456, 24);
    openFolder_ = new QPushButton(QStringLiteral("打开录制文件夹(&O)"), this);
    setControlId(openFolder_, kSetRecordOpenFolder);
    at(openFolder_, 12, 78, 180, 26);
    playLast_ = new QPushButton(QStringLiteral("播放最近一次录制的文件(&P)"), this);
    setControlId(playLast_, kSetRecordPlayLast);
    at(playLast_, 200, 78, 268, 26);

    label("帧率：", 12, 150, 84);
    frameRate_ = new QComboBox(this);
    setControlId(frameRate_, kSetRecordFrameRate);
    frameRate_->addItems({"5", "10", "15", "20", "25", "30"});
    at(frameRate_, 100, 150, 120, 24);

    label("画面质量：", 12, 184, 84);
    quality_ = new QComboBox(this);
    setControlId(quality_, kSetRecordQuality);
    // An entry's position is the number stored as RECORD_QUALITY, so reordering the list would
    // change the meaning of settings already saved.
    quality_->addItems({translated("低画质", kRecordSection), translated("中等画质", kRecordSection),
                        translated("高清画质", kRecordSection), translated("超清画质", kRecordSection)});
    at(quality_, 100, 184, 120, 24);

    label("水印：", 12, 218, 84);
    watermark_ = new QLineEdit(this);
    setControlId(watermark_, kSetRecordWatermark);
    at(watermark_, 100, 218, 330, 24);
    browse_ = new QToolButton(this);
    browse_->setText(QStringLiteral("..."));
    at(browse_, 434, 218, 28, 24);
}

void SetRecordWnd::openFolder()
{
    const std::string folder = folder_->text().toStdString();
    // The overload with an error_code reports failure by returning false instead of throwing, so
    // an unreadable path ends in the log line like a missing one.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        logout("settings: the recording folder %s does not exist", folder.c_str());
        return;
    }
    if (!host_.shellOpen(folder, folder))
        logout("settings: the recording folder could not be opened");
}

void SetRecordWnd::playLast()
{
    // Read at each click rather than kept from construction, so a recording finished while the
    // page is open is found.
    const std::string file = profile::getString("SET", "lastfile");
    if (file.empty())
        return;  // no recording made yet
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        logout("settings: the last recording %s is not a file", file.c_str());
        return;
    }
    const std::string folder = std::filesystem::path(file).parent_path().string();
    if (!host_.shellOpen(file, folder))
        logout("settings: the last recording could not be opened");
}

void SetRecordWnd::browseWatermark()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, QString(), watermark_->text(), QStringLiteral("Image (*.jpg *.png *.bmp)"));
    // The name is empty when the user cancels, and the old watermark then stays. Otherwise
    // setText() fires textChanged, whose handler stores the path.
    if (!chosen.isEmpty())
        watermark_->setText(chosen);
}
