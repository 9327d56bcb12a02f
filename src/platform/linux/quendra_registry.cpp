#include "platform/quendra.h"
#include "platform/settings_file.h"

namespace quendra {

ProfileLocation profileLocationOf(const std::string& path)
{
    std::vector<std::string> parts;
    strSplit(path, "\\", parts);
    ProfileLocation where;
    if (parts.size() < 2) {
        where.file = userConfigFolder() / ((parts.empty() ? std::string("default") : parts[0]) + ".conf");
        where.group = "General";
        return where;
    }
    where.file = userConfigFolder() / parts[0] / (parts[1] + ".conf");
    for (size_t i = 2; i < parts.size(); ++i)
        where.group += (i > 2 ? "/" : "") + parts[i];
    if (where.group.empty())
        where.group = "General";
    return where;
}

namespace {
QString keyOf(const ProfileLocation& where, const std::string& value)
{
    return QString::fromStdString(where.group + "/" + value);
}
}  // namespace

int getCurrentUserRegInt(const std::string& path, const std::string& value)
{
    ProfileLocation where = profileLocationOf(path);
    SettingsFile file(where.file);
    bool ok = false;
    int v = file.settings().value(keyOf(where, value)).toInt(&ok);
    return ok ? v : 0;
}

std::string getCurrentUserRegString(const std::string& path, const std::string& value)
{
    ProfileLocation where = profileLocationOf(path);
    SettingsFile file(where.file);
    return file.settings().value(keyOf(where, value)).toString().toStdString();
}

bool setCurrentUserRegInt(const std::string& path, const std::string& value, int data)
{
    ProfileLocation where = profileLocationOf(path);
    SettingsFile file(where.file);
    file.settings().setValue(keyOf(where, value), data);
    return file.sync();
}

bool setCurrentUserRegString(const std::string& path, const std::string& value, const std::string& data)
{
    ProfileLocation where = profileLocationOf(path);
    SettingsFile file(where.file);
    file.settings().setValue(keyOf(where, value), QString::fromStdString(data));
    return file.sync();
}

}  // namespace quendra
