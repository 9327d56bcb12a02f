// Screenshots and the requests that reach other programs: the classroom
// server's auto-login, the e-book program and the Miracast companion.
#include "hub/dispatch/companion_messages.h"

#include "capture/common/framed_packet.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/dispatch_family.h"
#include "hub/dispatch/recording_control.h"
#include "hub/dispatch/temporary_file.h"
#include "hub/net/message_server.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/settings_file.h"
#include "platform/window_message.h"

#include <QSettings>
#include <QString>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

constexpr char kEbookProgram[] = "Brenvik";
// Used unchanged as the group name in the uninstall settings files.
constexpr char kEbookUninstallKey[] = "{D212B4D2-0BE7-4FF2-A131-8EFFB6E9A260}_is1";
constexpr char kMiracastProgram[] = "Tolvana";

// The screenshots for clients, one at a time: taken, read and bounded.
std::mutex g_screenshotTemporaries;

// "<14 digits>[-<1 to 3 digits>].jpg", the names takeScreenshot gives.
bool isScreenshotName(const std::string& name)
{
    constexpr size_t kTimeDigits = 14;
    const auto digits = [&](size_t from, size_t to) {
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from), name.begin() + static_cast<std::ptrdiff_t>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    // The length test comes first: it keeps the size subtractions from wrapping and the digit
    // ranges inside the name.
    if (name.size() < kTimeDigits + 4 || name.compare(name.size() - 4, 4, ".jpg") != 0 || !digits(0, kTimeDigits))
        return false;
    // What stands between the 14 digits and ".jpg". For "12345678901234-12.jpg" it is 21 - 4 - 14
    // = 3, the dash and two digits. A rest of 1 would be a dash without a number and is refused.
    const size_t rest = name.size() - 4 - kTimeDigits;
    return rest == 0 || (rest >= 2 && rest <= 4 && name[kTimeDigits] == '-' && digits(kTimeDigits + 1, name.size() - 4));
}

// False (logged) when the file system of `folder` has too little room left.
bool roomForScreenshot(const std::string& folder)
{
    struct statvfs fs{};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return true;  // the save says what is wrong
    // Counts the blocks open to unprivileged processes, not all free ones, and widens before
    // multiplying so that large file systems do not overflow. The reserve of 64 << 20 bytes
    // appears in the log as 65536 KiB.
    const uintmax_t free = uintmax_t(fs.f_bavail) * fs.f_frsize;
    if (free >= kScreenshotFreeSpaceReserve)
        return true;
    logout("screenshot: not taken: %ju KiB free in %s, below the %ju KiB kept free", free >> 10, folder.c_str(),
           kScreenshotFreeSpaceReserve >> 10);
    return false;
}

// A screenshot in docDir/`subfolder`, named by the current time (same-second
// names get "-1", "-2"...). "" when nothing was saved.
std::string takeScreenshot(const Dispatch& d, const char* subfolder)
{
    if (!d.targets.components)
        return {};
    const std::string docDir = d.targets.components->profile->docDir();
    // Without a documents folder the path below would start at the root of the file system.
    if (docDir.empty())
        return {};
    const std::string folder = docDir + "/" + subfolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!roomForScreenshot(folder))
        return {};
    // Written under a hidden temporary name (never served or listed), then
    // published under the first free name: a reader of the folder never
    // meets a half-written picture.
    const std::string name = quendra::getCurrentTime() + ".jpg";
    std::filesystem::path temporary;
    // The descriptor only reserves the name and is closed at once; the screenshot service writes
    // by path.
    const int fd = createTemporaryBeside(std::filesystem::path(folder) / name, temporary);
    if (fd < 0) {
        logout("screenshot: no temporary file in %s: %s", folder.c_str(), std::strerror(errno));
        return {};
    }
    ::close(fd);
    std::string path;
    // The path stays empty unless both the save and the publishing succeed, so callers need to
    // test nothing else.
    if (!d.targets.components->screenshots->saveScreenshot(temporary.string()))
        logout("screenshot: not saved");
    else if ((path = linkUnderFreeName(temporary.string(), folder, name)).empty())
        logout("screenshot: not published in %s: %s", folder.c_str(), std::strerror(errno));
    // Reached after a failed save or publishing as well as after success, so no outcome leaves the
    // temporary to pile up. The removal's own error is dropped.
    std::filesystem::remove(temporary, error);
    return path;
}

DispatchResult msgScreenshot(const Dispatch& d)
{
    const std::string path = takeScreenshot(d, "Snapshot");
    // A path that is not empty also proves that components is set, since takeScreenshot returns an
    // empty one without it; the order of the two tests matters.
    if (!path.empty() && d.targets.components->profile->editionId() == "rqe")
        d.post(UM_BOARD_IMAGE, 0, 0, path);
    return std::nullopt;
}

// Takes a picture into ".temp", reads it back and sends it to all clients, not just the asker,
// with the request itself as the message and the picture as payload. When no picture could be
// taken or opened, nothing is sent.
DispatchResult msgRequestScreenshot(const Dispatch& d)
{
    std::vector<char> bytes;
    {
        // Held from the taking to the end of the bounding, so that another request cannot trim
        // this picture away before it is read. The block ends before the broadcast, which
        // therefore does not hold up other requests.
        std::lock_guard<std::mutex> lock(g_screenshotTemporaries);
        const std::string path = takeScreenshot(d, ".temp");
        if (path.empty())
            return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (in)
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Runs even when the picture could not be opened, so the folder stays bounded; that is why
        // the stream is tested again only afterwards.
        boundScreenshotTemporaries(std::filesystem::path(path).parent_path(), kKeptScreenshots, kKeptScreenshotBytes);
        if (!in)
            return std::nullopt;
    }
    if (!d.targets.server)
        return std::nullopt;
    d.targets.server->broadcastMessage(std::string(kMessageClassPrefix) + "MsgResponseScreenshot", d.message,
                                       bytes.data(), static_cast<int>(bytes.size()), kAllClients);
    return std::nullopt;
}

// The message is a secret of the classroom server's: it is stored, never logged.
DispatchResult msgPelmoraAutoLogin(const Dispatch& d)
{
    // Stored before the notice goes out, because the notice carries only its number: a server that
    // reads the settings on hearing it finds the new value. A failed write is logged and the
    // notice is still sent.
    if (!quendra::setCurrentUserRegString("Vantrel\\LumivexServer\\SET", "pelmoraStartup", compactJson(d.message)))
        logout("auto-login: the classroom server's settings were not written");
    const int classroomServer = d.targets.components ? d.targets.components->profile->getInt("Interop", "TRKHWND") : 0;
    // Zero, which is also the result without components, means there is nobody to notify.
    if (classroomServer != 0) {
        LocalMessage notice;
        notice.message = UM_AUTO_LOGIN;
        if (!sendLocalMessage(static_cast<uint32_t>(classroomServer), notice))
            logout("auto-login: the classroom server %d does not listen", classroomServer);
    }
    return std::nullopt;
}

DispatchResult msgOpenEbook(const Dispatch&)
{
    const std::string path = findInstallLocation(kEbookProgram, kEbookUninstallKey);
    if (path.empty() || quendra::getFileType(path) != 0) {
        logout("e-book: %s is not installed", kEbookProgram);
        return std::nullopt;
    }
    if (!quendra::simpleShellExecute(path, quendra::getFileName(path, "dir"), {}, quendra::ShowWindow::shown))
        logout("e-book: %s did not start", path.c_str());
    return std::nullopt;
}

// Tries a running companion first and starts the program only when the notice cannot be delivered,
// so a companion that listens is not started a second time. The notice is not repeated after a
// start.
DispatchResult msgMiracastDisplay(const Dispatch&)
{
    LocalMessage notice;
    notice.message = UM_TOLVANA_NOTIFY;
    if (sendLocalMessage(std::string(kMiracastChannel), notice))
        return std::nullopt;
    const std::string folder = quendra::getAppDir();
    const std::string program = folder + "/" + kMiracastProgram;
    if (quendra::getFileType(program) != 0 ||
        !quendra::simpleShellExecute(program, folder, {}, quendra::ShowWindow::shown))
        logout("Miracast: %s did not start", program.c_str());
    return std::nullopt;
}

std::string installedFile(const std::string& uninstallFile, const std::string& key, const std::string& fileName)
{
    std::error_code error;
    // The error-code form makes a missing or unreadable settings file a plain "not found" instead
    // of an exception, and the caller goes on to the next file.
    if (!std::filesystem::is_regular_file(uninstallFile, error))
        return {};
    QSettings settings(QString::fromStdString(uninstallFile), QSettings::IniFormat);
    settings.beginGroup(QString::fromStdString(key));
    std::string path;
    const QString location = settings.value("InstallLocation").toString();
    // "InstallLocation" wins whenever it is set: if it names a folder without the file,
    // "UninstallString" is not tried. With "/opt/app/remove" as the uninstall string, the file is
    // looked for in "/opt/app".
    if (!location.isEmpty()) {
        path = location.toStdString() + "/" + fileName;
    } else {
        const QString uninstall = settings.value("UninstallString").toString();
        if (!uninstall.isEmpty())
            path = std::filesystem::path(uninstall.toStdString()).parent_path().string() + "/" + fileName;
    }
    return !path.empty() && quendra::getFileType(path) == 0 ? path : std::string();
}

}  // namespace

// Lists the matching pictures, sorts them newest first and walks the list with a running total,
// removing what lies past either bound.
void boundScreenshotTemporaries(const std::filesystem::path& folder, size_t maxCount, uintmax_t maxBytes)
{
    struct Kept {
        std::filesystem::file_time_type written;
        std::filesystem::path path;
        uintmax_t bytes;
    };
    std::vector<Kept> kept;
    std::error_code error;
    // A folder that cannot be opened yields an empty range, so nothing happens. is_regular_file
    // follows links, hence the separate test that leaves symbolic links alone.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (isScreenshotName(entry.path().filename().string()) && entry.is_regular_file(error) && !entry.is_symlink(error))
            kept.push_back({entry.last_write_time(error), entry.path(), entry.file_size(error)});
    // Newest first (by the time written, then by name); the newest stays.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.written != b.written ? a.written > b.written : a.path.filename() > b.path.filename();
    });
    uintmax_t total = 0;
    size_t removed = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        // The total includes removed files too, so once it passes the bound every older picture
        // goes, however small. With 32 MiB allowed and pictures of 20, 10, 5 and 1 MiB, the totals
        // are 20, 30, 35 and 36, and the last two are removed.
        total += kept[i].bytes;
        // Index 0 is exempt even when it alone exceeds the bytes, so the picture just taken
        // survives for its reader. The removal stands last in the condition: it runs only for
        // files past a bound, and only successes are counted.
        if (i > 0 && (i >= maxCount || total > maxBytes) && std::filesystem::remove(kept[i].path, error))
            ++removed;
    }
    if (removed > 0)
        logout("screenshot: %zu older screenshots removed from %s (at most %zu files, %ju KiB kept)", removed,
               folder.c_str(), maxCount, maxBytes >> 10);
}

std::string findInstallLocation(const std::string& fileName, const std::string& keyName,
                                const std::vector<std::string>& uninstallFiles)
{
    // The order of the list is the precedence: a later file is read only when the earlier ones
    // gave no existing program.
    for (const std::string& file : uninstallFiles)
        if (std::string path = installedFile(file, keyName, fileName); !path.empty())
            return path;
    return {};
}

std::string findInstallLocation(const std::string& fileName, const std::string& keyName)
{
    return findInstallLocation(fileName, keyName,
                               {"/etc/xdg/Vantrel/Uninstall.conf",
                                (userConfigFolder() / "Vantrel" / "Uninstall.conf").string()});
}

// The keys must equal the class names after the prefix is cut off. Assigning a key again replaces
// its earlier handler without notice.
void addCompanionMessages(DispatchTable& table)
{
    table["MsgScreenshot"] = msgScreenshot;
    table["MsgRequestScreenshot"] = msgRequestScreenshot;
    table["MsgPelmoraAutoLogin"] = msgPelmoraAutoLogin;
    table["MsgOpenEbook"] = msgOpenEbook;
    table["MsgMiracastDisplay"] = msgMiracastDisplay;
}
