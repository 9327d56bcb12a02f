/*
 * Finds the user's configuration folder and holds an INI settings file to mode 0600. The mode is
 * given when the file is created and set again after each sync(), which the destructor also calls.
 */
#include "platform/settings_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path userConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored and HOME is used instead.
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config";
}

SettingsFile::SettingsFile(const fs::path& file) : file_(file)
{
    std::error_code ec;
    fs::path folder = file.parent_path();
    // Only a folder found missing here gets mode 0700; an existing one keeps its permissions.
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    // Create the file with mode 0600 before QSettings ever writes it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

SettingsFile::~SettingsFile() { sync(); }

bool SettingsFile::sync()
{
    settings_->sync();
    ::chmod(file_.c_str(), 0600);
    return settings_->status() == QSettings::NoError;
}
