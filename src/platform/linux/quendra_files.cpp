#include "platform/quendra.h"

#include <QCryptographicHash>
#include <QFile>

#include <climits>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace quendra {

namespace fs = std::filesystem;

std::string getAppDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    std::string dir = exe.parent_path().string();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string getFileName(const std::string& path, const std::string& selector)
{
    fs::path p(path);
    if (selector == "prefix")
        return p.stem().string();
    if (selector == "suffix") {
        std::string ext = p.extension().string();
        return ext.empty() ? ext : ext.substr(1);
    }
    if (selector == "dir")
        return p.parent_path().string();
    return p.filename().string();
}

int getFileType(const std::string& path)
{
    std::error_code ec;
    fs::file_status s = fs::status(path, ec);
    if (ec || !fs::exists(s))
        return -1;
    return fs::is_directory(s) ? 1 : 0;
}

bool mkdir(const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool rmdir(const std::string& path)
{
    fs::path p(path);
    if (path.empty() || !p.is_absolute() || p.lexically_normal() == p.root_path())
        return false;
    std::error_code ec;
    fs::remove_all(p, ec);  // removes links themselves, never what they point at
    return !ec;
}

bool getMd5(const std::string& path, std::string& out)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return false;
    out = hash.result().toHex().toStdString();
    return true;
}

int64_t gettime2()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string getCurrentTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

}  // namespace quendra
