/*
 * Shows the stream, pen, folder and startup settings and writes each change to the profile's SET
 * section. The constructor builds the controls, fills them from the profile and then connects the
 * handlers. Small conversion functions stand between what a control shows and the number that is
 * stored. Autostart has two parts, the session's autostart entry and the AUTO_RUN value, which are
 * switched together. Restoring the defaults has to update both the controls and the profile, since
 * most handlers react only to the user.
 */
#include "ui/settings/set_func_wnd.h"

#include "hub/app/doc_dir.h"
#include "hub/app/profile.h"
#include "platform/logger.h"
#include "ui/settings/autostart.h"
#include "ui/settings_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

constexpr const char* kFuncSection = "SetFuncWnd";
// Stored for the last frame-rate entry. Read back, 40 / 5 is 8, which frameRateEntry() maps to
// that same entry 4.
constexpr int kMaxEntryValue = 40;  // "MAX"
// Index of the "20（推荐）" item; it must move with that item if the list in buildControls() changes.
constexpr int kRecommendedEntry = 3;

// A failed write is only logged; the control goes on showing the new value.
void store(const char* key, int value)
{
    if (!profile::setInt("SET", key, value))
        logout("settings: SET %s could not be stored", key);
}

}  // namespace

// Reading stops at the first character that is not a digit: "12px" gives 12, "abc" gives 0 and so
// 1, "-5" gives 1.
int penWidthFromText(const std::string& text)
{
    // atoi: blanks, a sign, then digits.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long value = 0;
    // Stopping once the value exceeds 64 keeps long input from overflowing: the largest value
    // reachable is 64 * 10 + 9 = 649. "1000" stops at 100 and is clamped to 64.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value <= 64; ++i)
        value = value * 10 + (text[i] - '0');
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long>(value, 1, 64));
}

// Rates between two entries fall to the lower one: 9 gives entry 0, 10 to 14 entry 1, 24 still
// entry 3. From 25 up the "MAX" entry is shown, and 0 or a negative rate gives entry 0.
int frameRateEntry(int framesPerSecond)
{
    const int a = framesPerSecond / 5;
    if (a >= 5)
        return 4;
    if (a < 2)
        return 0;
    return a - 1;  // 2, 3, 4 give "10", "15", "20（推荐）"
}

// Entries 0 to 3 give 5, 10, 15 and 20. Each of the five values leads back to its own entry
// through frameRateEntry().
int frameRateOfEntry(int entry)
{
    return entry >= 4 ? kMaxEntryValue : 5 * entry + 5;
}

SetFuncWnd::SetFuncWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetFuncWndTemplateId, config.uiScale, parent), host_(host), config_(config)
{
    buildControls();
    finishControls();
    // Comes before the connections, because setting the folder text emits textChanged, which would
    // store the folder that was just read.
    fillValues();

    // Stores on the user's action only; 1016 also on programmatic changes
    // (restoring the defaults stores the folder through it).
    connect(penWidth_, &QComboBox::activated, this,
            [this](int i) { storePenWidth(penWidth_->itemText(i)); });
    connect(penWidth_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { storePenWidth(t); });
    connect(frameRate_, &QComboBox::activated, this, [](int i) { store("FRAME_RATE", frameRateOfEntry(i)); });
    connect(quality_, &QComboBox::activated, this, [](int i) { store("QUALITY", i); });
    connect(docDir_, &QLineEdit::textChanged, this, [](const QString& t) {
        if (!profile::setString("SET", "DOC_DIR", t.toStdString()))
            logout("settings: SET DOC_DIR could not be stored");
    });
    connect(browse_, &QToolButton::clicked, this, [this] { browseDocumentsFolder(); });
    connect(openDocDir_, &QPushButton::clicked, this, [this] { openDocumentsFolder(); });
    connect(autoRun_, &QCheckBox::clicked, this, [this](bool on) { onAutoRunClicked(on); });
    connect(autoHide_, &QCheckBox::clicked, this, [](bool on) { store("AUTO_HIDE", on ? 1 : 0); });
    connect(restore_, &QPushButton::clicked, this, [this] { restoreDefaults(); });
}

void SetFuncWnd::buildControls()
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    auto label = [this, &at](const char* text, int x, int y, int width) {
        at(new QLabel(QString::fromUtf8(text), this), x, y, width, 24);
    };
    at(new QGroupBox(QStringLiteral("参数设置"), this), 0, 0, 480, 136);
    at(new QGroupBox(QStringLiteral("文档路径设置"), this), 0, 148, 480, 72);
    at(new QGroupBox(QStringLiteral("启动"), this), 0, 232, 480, 88);

    label("画笔粗细：", 12, 28, 84);
    penWidth_ = new QComboBox(this);
    setControlId(penWidth_, kSetFuncPenWidth);
    penWidth_->setEditable(true);
    // Typed widths are not added to the list when Enter is pressed, so it keeps its six
    // suggestions.
    penWidth_->setInsertPolicy(QComboBox::NoInsert);
    penWidth_->addItems({"5", "8", "10", "12", "16", "24"});
    at(penWidth_, 100, 28, 120, 24);

    label("同屏帧率：", 12, 62, 84);
    frameRate_ = new QComboBox(this);
    setControlId(frameRate_, kSetFuncFrameRate);
    frameRate_->addItems({"5", "10", "15", translated("20（推荐）", kFuncSection), "MAX"});
    at(frameRate_, 100, 62, 120, 24);

    label("同屏质量：", 12, 96, 84);
    quality_ = new QComboBox(this);
    setControlId(quality_, kSetFuncQuality);
    // Only the texts differ by edition. Both lists have three entries, and the index is what gets
    // stored, so their order and count must stay in step with the 0..2 clamp in fillValues().
    if (config_.edition == "rqe")
        quality_->addItems({QStringLiteral("视频模式"), QStringLiteral("文字模式"), translated("超清（产品演示）", kFuncSection)});
    else
        quality_->addItems({translated("普通（稳定，适用于较差网络）", kFuncSection),
                            translated("高清（推荐，普通网络 5G频段Wifi[802.11a/ac]）", kFuncSection),
                            translated("超清（产品演示）", kFuncSection)});
    at(quality_, 100, 96, 360, 24);

    label("文档路径：", 12, 176, 84);
    docDir_ = new QLineEdit(this);
    setControlId(docDir_, kSetFuncDocDir);
    at(docDir_, 100, 176, 250, 24);
    browse_ = new QToolButton(this);
    setControlId(browse_, kSetFuncDocDirBrowse);
    browse_->setText(QStringLiteral("..."));
    at(browse_, 352, 176, 28, 24);
    openDocDir_ = new QPushButton(QStringLiteral("打开"), this);
    setControlId(openDocDir_, kSetFuncOpenDocDir);
    at(openDocDir_, 388, 176, 76, 24);

    autoRun_ = new QCheckBox(QStringLiteral("开机自启动"), this);
    setControlId(autoRun_, kSetFuncAutoRun);
    at(autoRun_, 16, 258, 220, 24);
    autoHide_ = new QCheckBox(QStringLiteral("启动后隐藏窗口"), this);
    setControlId(autoHide_, kSetFuncAutoHide);
    at(autoHide_, 16, 288, 220, 24);

    restore_ = new QPushButton(QStringLiteral("恢复默认(&D)"), this);
    setControlId(restore_, kSetFuncRestoreDefaults);
    at(restore_, 364, 336, 116, 28);
}

void SetFuncWnd::fillValues()
{
    docDir_->setText(QString::fromStdString(getDocDir()));
    // Set as edit text and not by index, so a width outside the suggestions, such as 7, can be
    // shown. A stored 0 appears as 1.
    penWidth_->setEditText(QString::number(std::clamp(profile::getInt("SET", "BRUSH_SIZE"), 1, 64)));
    frameRate_->setCurrentIndex(frameRateEntry(profile::getInt("SET", "FRAME_RATE")));
    quality_->setCurrentIndex(std::clamp(profile::getInt("SET", "QUALITY"), 0, 2));
    autoRun_->setChecked(profile::getInt("SET", "AUTO_RUN") != 0);
    autoHide_->setChecked(profile::getInt("SET", "AUTO_HIDE") != 0);
}

void SetFuncWnd::storePenWidth(const QString& text)
{
    store("BRUSH_SIZE", penWidthFromText(text.toStdString()));
}

// Switching on writes the autostart entry first and stores AUTO_RUN 1 only once that has worked.
// On failure the box is cleared again; setChecked() does not emit clicked, so this does not run
// the handler a second time.
void SetFuncWnd::onAutoRunClicked(bool checked)
{
    if (!checked) {
        switchAutoRunOff();
        return;
    }
    std::string error;
    const std::string program = autostartProgram(config_.programDir, profile::programName());
    if (!writeAutostartEntry(config_.productName, program, error)) {
        logout("settings: starting with the session not switched on: %s", error.c_str());
        autoRun_->setChecked(false);
        return;
    }
    store("AUTO_RUN", 1);
}

// Shared by the check box and restoreDefaults(). It does not touch the box, so a caller not
// reacting to a click on it has to clear it.
void SetFuncWnd::switchAutoRunOff()
{
    if (!removeAutostartEntry())
        logout("settings: the autostart entry could not be removed");
    store("AUTO_RUN", 0);
}

void SetFuncWnd::openDocumentsFolder()
{
    // Only a folder: a typed path to a file could name a program.
    const std::string folder = docDir_->text().toStdString();
    // With an error code, is_directory() answers false for a missing or unreadable path and does
    // not throw.
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        logout("settings: %s is not a folder; not opened", folder.c_str());
        return;
    }
    if (!host_.shellOpen(folder, folder))
        logout("settings: the documents folder could not be opened");
}

void SetFuncWnd::browseDocumentsFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), docDir_->text());
    // Cancelling gives an empty string and changes nothing; a chosen folder is stored through the
    // textChanged handler.
    if (!chosen.isEmpty())
        docDir_->setText(chosen);
}

// setChecked(), setCurrentIndex() and setEditText() do not emit the signals this page stores on,
// so next to each of them the value is stored explicitly. Only the folder goes through its
// handler.
void SetFuncWnd::restoreDefaults()
{
    store("AUTO_HIDE", 0);
    autoHide_->setChecked(false);
    switchAutoRunOff();
    autoRun_->setChecked(false);
    // Stored by the edit's change handler, also when the edit already shows it.
    const QString folder = QString::fromStdString(defaultDocDir(profile::descriptorTag()));
    // setText() with an unchanged text emits no textChanged, so in that case the signal is emitted
    // by hand to get the folder stored.
    if (docDir_->text() == folder)
        emit docDir_->textChanged(folder);
    else
        docDir_->setText(folder);
    // The profile's defaults, shown and stored: a page shows only values in effect.
    const profile::KeyInfo* pen = profile::findKey("SET", "BRUSH_SIZE");
    // Without an entry for the key the width falls back to 5, the first suggestion in the list.
    const int penDefault = pen ? pen->intDefault : 5;
    penWidth_->setEditText(QString::number(penDefault));
    store("BRUSH_SIZE", penDefault);
    frameRate_->setCurrentIndex(kRecommendedEntry);
    // Entry 3 is stored as 5 * 3 + 5 = 20.
    store("FRAME_RATE", frameRateOfEntry(kRecommendedEntry));
}
