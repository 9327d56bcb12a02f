/*
 * Shows and stores the cursor and language choices kept in the profile's SET section. The
 * constructor builds the controls, fills them from the profile and only then connects the
 * handlers, which write each change straight back. A combo box entry's index ties the parts
 * together: for the cursor it is the stored value itself, for the language it is the position in
 * the edition's list. A failed write is logged and the page goes on.
 */
#include "ui/settings/set_func2_wnd.h"

#include "hub/app/profile.h"
#include "platform/logger.h"
#include "platform/ylvero.h"
#include "ui/settings_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

constexpr const char* kFunc2Section = "SetFunc2Wnd";

// Index = the stored SET "CURSOR".
constexpr const char* kCursorNames[] = {"放大图标", "旋转椎体", "心动时刻", "舞动蝴蝶", "电子钢笔",
                                        "魔法教鞭", "性别标志", "愤怒鲨鱼", "自定义",   "普通光标"};

}  // namespace

// An edition not named here gets Simplified Chinese and English. The texts and codes are string
// literals, so copies of the entries stay valid for the whole run.
std::vector<LanguageEntry> editionLanguages(const std::string& edition)
{
    if (edition == "marlo" || edition == "fennic")
        return {{"繁體中文", "zh-TW"}, {"English", "en-US"}};
    if (edition == "optal")
        return {{"English", "en-US"}};
    if (edition == "bramlet" || edition == "rqe" || edition == "pessiro" || edition == "dovex")
        return {{"简体中文", "zh-CN"}, {"English", "en-US"}, {"Français", "fr-FR"},    {"Deutsch", "de-DE"},
                {"русский язык", "ru-RU"}, {"Español", "es-ES"}, {"繁體中文", "zh-TW"}, {"ويغور", "ar"}};
    return {{"简体中文", "zh-CN"}, {"English", "en-US"}};
}

// Two passes, so that an exact match late in the list beats a compatible one before it. With zh-CN
// and en-US offered, stored "en-US" gives 1; stored "fr-FR" with compatible "en-US" finds nothing
// in the first pass and gives 1 in the second; no match at all gives 0. An empty list gives -1, a
// combo box's "no selection".
int languageEntryFor(const std::vector<LanguageEntry>& entries, const std::string& stored,
                     const std::string& compatible)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (stored == entries[i].code)
            return static_cast<int>(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (compatible == entries[i].code)
            return static_cast<int>(i);
    return entries.empty() ? -1 : 0;
}

// Stored 0 or -3 gives 0, 9 gives 9 (the last name in the list), and 10 gives -1, which leaves the
// combo box without a selection.
int cursorEntryFor(int stored)
{
    if (stored < 1)
        return 0;
    return stored > 9 ? -1 : stored;
}

SetFunc2Wnd::SetFunc2Wnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetFunc2WndTemplateId, config.uiScale, parent), host_(host), config_(config),
      languages_(editionLanguages(config.edition))
{
    buildControls();
    finishControls();
    // Must come before the connections: setText() on the path edit emits textChanged, which would
    // write the value just read back to the profile.
    fillValues();

    connect(showCursor_, &QCheckBox::clicked, this, [](bool on) {
        if (!profile::setInt("SET", "SHOW_CURSOR", on ? 1 : 0))
            logout("settings: SET SHOW_CURSOR could not be stored");
    });
    // activated comes from the user's choice only, not from setCurrentIndex(), so filling the page
    // neither stores nor applies a cursor.
    connect(cursor_, &QComboBox::activated, this, [this](int i) {
        if (!profile::setInt("SET", "CURSOR", i))
            logout("settings: SET CURSOR could not be stored");
        host_.applyCursor(i);
    });
    connect(cursorPath_, &QLineEdit::textChanged, this, [](const QString& t) {
        if (!profile::setString("SET", "CURSOR_PATH", t.toStdString()))
            logout("settings: SET CURSOR_PATH could not be stored");
    });
    connect(browse_, &QToolButton::clicked, this, [this] { browseCursorFile(); });
    connect(language_, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || i >= static_cast<int>(languages_.size()))
            return;
        // The code has to be in the profile before the restart, so a failed write ends here and
        // the program keeps running.
        if (!profile::setString("SET", "language", languages_[static_cast<size_t>(i)].code)) {
            logout("settings: SET language could not be stored; no restart");
            return;
        }
        host_.restartProgram();
    });
}

void SetFunc2Wnd::buildControls()
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    at(new QGroupBox(QStringLiteral("魔法鼠标"), this), 0, 0, 480, 136);
    at(new QGroupBox(QStringLiteral("语言"), this), 0, 148, 480, 64);

    showCursor_ = new QCheckBox(QStringLiteral("连接后自动启用魔法鼠标"), this);
    setControlId(showCursor_, kSetFunc2ShowCursor);
    at(showCursor_, 16, 28, 300, 24);

    at(new QLabel(QStringLiteral("光标设置："), this), 12, 62, 96, 24);
    cursor_ = new QComboBox(this);
    setControlId(cursor_, kSetFunc2Cursor);
    for (const char* name : kCursorNames)
        cursor_->addItem(translated(name, kFunc2Section));
    at(cursor_, 110, 62, 180, 24);

    at(new QLabel(QStringLiteral("自定义鼠标："), this), 12, 96, 96, 24);
    cursorPath_ = new QLineEdit(this);
    setControlId(cursorPath_, kSetFunc2CursorPath);
    at(cursorPath_, 110, 96, 320, 24);
    browse_ = new QToolButton(this);
    setControlId(browse_, kSetFunc2CursorBrowse);
    browse_->setText(QStringLiteral("..."));
    at(browse_, 434, 96, 28, 24);

    language_ = new QComboBox(this);
    setControlId(language_, kSetFunc2Language);
    // Added in the order of languages_, because the handler uses the chosen index to look up the
    // code there.
    for (const LanguageEntry& l : languages_)
        language_->addItem(QString::fromUtf8(l.text));
    at(language_, 16, 176, 220, 24);
}

void SetFunc2Wnd::fillValues()
{
    cursor_->setCurrentIndex(cursorEntryFor(profile::getInt("SET", "CURSOR")));
    cursorPath_->setText(QString::fromStdString(profile::getString("SET", "CURSOR_PATH")));
    showCursor_->setChecked(profile::getInt("SET", "SHOW_CURSOR") != 0);
    const std::string stored = profile::getString("SET", "language");
    language_->setCurrentIndex(languageEntryFor(languages_, stored, getCompatibleLanguageName(stored)));
}

void SetFunc2Wnd::browseCursorFile()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, QString(), cursorPath_->text(), QStringLiteral("CURSOR (*.ani *.cur)"));
    // A cancelled dialog returns an empty string and leaves the path alone. A chosen file is
    // stored by the edit's textChanged handler, as typed text is.
    if (!chosen.isEmpty())
        cursorPath_->setText(chosen);
}
