#pragma once
// The language layer: UI texts are written in Chinese in the code and
// translated at run time from XML language files. One table per process; the
// main program's and the whiteboard's files stay loaded together.
// All functions are for the UI thread (the whiteboard's: the host's UI thread).
#include <string>

class QMenu;
class QWidget;

// Maps the stored SET "language" value to the name used in language file
// names ("zh-CN" or "en-US"); unknown names fall back to "zh-CN".
std::string getCompatibleLanguageName(const std::string& language);

// Loads a language file into the table (its sections join those already
// loaded). False when the file is missing or malformed; the table is then
// left as it was.
bool loadLanguage(const std::string& path);

// Installs Qt's own translations for the interface language `languageName`
// ("zh-CN", "en-US"): the texts of Qt's file dialogs, message boxes,
// standard buttons and context menus, from `folder` (empty: Qt's
// translations folder), in place of any installed before. Needs the
// application object. False, with one log line, when the file is missing;
// Qt then speaks English.
bool loadToolkitTranslations(const std::string& languageName, const std::string& folder = {});

// The translation of `text` in `section`, or `text` itself when none exists.
std::wstring translate(const std::wstring& text, const char* section);
std::string translateUtf8(const std::string& text, const char* section);

// Translates the window title and the texts of the dialog's child controls
// (labels, buttons, check boxes, group boxes) from section "dialog<id>".
void setDialogLanguage(QWidget* dialog, int templateId);

// Translates the texts of a menu's actions and sub-menus, section "menu".
void setMenuLanguage(QMenu* menu);

// Drops every loaded text (for tests).
void clearLanguage();
