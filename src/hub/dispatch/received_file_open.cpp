/*
 * Decides by a file's extension what happens to it and carries that out. openReceivedFile asks
 * openKindOf for the kind, then posts the path to the main window, hands it to the PowerPoint
 * controller or the desktop, or only logs it. An extension found in none of the three lists is not
 * opened. No state is kept between calls.
 */
#include "hub/dispatch/received_file_open.h"

#include "hub/components/hub_components.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/desktop_opener.h"
#include "platform/window_message.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <string_view>

namespace {

// Entries in these lists must be lower case and without a dot, because openKindOf looks up the
// lowered text after the last dot.
constexpr std::string_view kWhiteboardTypes[] = {"jpg", "bmp", "png", "jpeg"};
constexpr std::string_view kPresentationTypes[] = {"ppt", "pptx"};
// What the desktop may open: documents, text, pictures, audio and video.
constexpr std::string_view kDesktopTypes[] = {
    "pdf", "doc", "docx", "xls", "xlsx", "pps", "ppsx", "odt", "ods", "odp", "rtf", "txt", "csv",
    "gif", "webp", "tif", "tiff", "ico",
    "mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "opus", "wma", "amr",
    "mp4", "m4v", "mkv", "avi", "mov", "wmv", "flv", "webm", "mpg", "mpeg", "3gp", "ts", "mts", "vob", "ogv",
    "asf"};

template <size_t N>
bool among(const std::string_view (&types)[N], const std::string& extension)
{
    return std::find(std::begin(types), std::end(types), extension) != std::end(types);
}

void openPresentation(const std::filesystem::path& path, const DispatchTargets& targets)
{
    std::string md5;
    // The MD5 is taken before the controller gets the file, as requestImages needs it; an
    // unreadable file ends here with nothing opened.
    if (!quendra::getMd5(path.string(), md5)) {
        logout("cannot read %s for its MD5; not opened", path.c_str());
        return;
    }
    if (!targets.components || !targets.documentsFolder)
        return;
    logout("presentation %s (MD5 %s) to the PowerPoint controller", path.c_str(), md5.c_str());
    components::PptController& ppt = *targets.components->ppt;
    ppt.openFile(path.string());
    const std::string slides = targets.documentsFolder() + "/.temp";
    quendra::mkdir(slides);
    ppt.requestImages(slides, md5);
}

}  // namespace

OpenKind openKindOf(const std::string& fileName)
{
    const size_t dot = fileName.find_last_of('.');
    std::string extension = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Without a dot the whole name was taken as the extension, so a file called just "pdf" would
    // match a list below.
    if (dot == std::string::npos)
        return OpenKind::notOpened;
    if (among(kWhiteboardTypes, extension))
        return OpenKind::whiteboard;
    if (among(kPresentationTypes, extension))
        return OpenKind::presentation;
    if (among(kDesktopTypes, extension))
        return OpenKind::desktop;
    return OpenKind::notOpened;
}

void openReceivedFile(const std::filesystem::path& path, const DispatchTargets& targets)
{
    switch (openKindOf(path.filename().string())) {
    case OpenKind::whiteboard:
        // Without a main window link the picture is dropped and nothing is logged.
        if (targets.mainWindow)
            targets.mainWindow->post(UM_BOARD_IMAGE, 0, 0, path.string());
        break;
    case OpenKind::presentation: openPresentation(path, targets); break;
    case OpenKind::desktop: openOnDesktop(path.string()); break;  // bounded, logged when dropped
    case OpenKind::notOpened: logout("not opened: %s", path.c_str()); break;
    }
}
