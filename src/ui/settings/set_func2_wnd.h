#pragma once
// The assist settings page: the special cursor switched on when a client
// connects (its choice and custom file) and the user-interface language,
// whose change restarts the program at once. UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;
class SettingsHost;

constexpr int kSetFunc2WndTemplateId = 150;

enum SetFunc2WndControl {
    kSetFunc2ShowCursor = 1020,
    kSetFunc2CursorPath = 1016,
    kSetFunc2CursorBrowse = 1017,
    kSetFunc2Cursor = 1023,
    kSetFunc2Language = 1024,
};

struct LanguageEntry {
    const char* text;  // shown as it stands
    const char* code;  // stored as SET "language"
};

// The languages an edition (descriptor "id") offers, in list order.
std::vector<LanguageEntry> editionLanguages(const std::string& edition);
// The entry shown for the stored code: the one with that code, else the
// one with its compatible name, else the first.
int languageEntryFor(const std::vector<LanguageEntry>& entries, const std::string& stored,
                     const std::string& compatible);
// The cursor entry for a stored SET "CURSOR": below 1 entry 0, above 9 none (-1).
int cursorEntryFor(int stored);

class SetFunc2Wnd : public SetPage {
public:
    SetFunc2Wnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);

private:
    void buildControls();
    void fillValues();
    void browseCursorFile();

    SettingsHost& host_;
    const SettingsConfig config_;
    const std::vector<LanguageEntry> languages_;
    QCheckBox* showCursor_ = nullptr;
    QComboBox* cursor_ = nullptr;
    QLineEdit* cursorPath_ = nullptr;
    QToolButton* browse_ = nullptr;
    QComboBox* language_ = nullptr;
};
