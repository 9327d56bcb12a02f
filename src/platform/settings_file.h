#pragma once
// Per-user settings files (INI, written and read by QSettings). The folder
// is created 0700 and the file kept at mode 0600: these files hold secrets.
// One SettingsFile per use: QSettings objects are not shared between threads.
#include <QSettings>

#include <filesystem>
#include <memory>
#include <string>

// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path userConfigFolder();

class SettingsFile {
public:
    explicit SettingsFile(const std::filesystem::path& file);
    ~SettingsFile();  // writes pending changes and re-applies mode 0600
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    QSettings& settings() { return *settings_; }
    // Writes pending changes now; false when the file could not be written.
    bool sync();

private:
    std::filesystem::path file_;
    std::unique_ptr<QSettings> settings_;
};
