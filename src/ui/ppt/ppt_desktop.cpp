/*
 * Hands a file to the shell, runs the repair call of the manager in the program folder, and brings
 * a slide show window to the front. The three actions are independent and share only the folder
 * and the title texts given at construction. None returns a result, so a caller cannot tell
 * whether its action worked.
 */
#include "ui/ppt/ppt_desktop.h"

#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/quendra.h"
#include "platform/spawn.h"
#include "platform/x11_windows.h"

#include <unistd.h>

namespace ppt {

namespace {
constexpr uint32_t kRepairWaitMs = 10000;
constexpr int kRaiseSettleMs = 100;
}

LinuxPptDesktop::LinuxPptDesktop(std::string programFolder, std::vector<std::string> showTitles)
    : programFolder_(std::move(programFolder)), showTitles_(std::move(showTitles)) {}

void LinuxPptDesktop::openWithShell(const std::string& path) {
    if (!quendra::simpleShellExecute(path, programFolder_, {}, quendra::ShowWindow::shown))
        logout("PptController: cannot open %s with the shell", path.c_str());
}

void LinuxPptDesktop::repairPresentationProgram() {
    const std::string manager = programFolder_ + "/Orvento";
    if (access(manager.c_str(), X_OK) != 0) return;
    SpawnRequest request;
    request.program = manager;
    request.arguments = {"-fix-ppt"};
    request.workingFolder = programFolder_;
    auto process = spawnProcess(request);
    // Blocks the caller until the repair ends or kRepairWaitMs has passed; an empty process skips
    // the wait and the log line.
    if (process && !process->waitFor(kRepairWaitMs)) logout("Orvento -fix-ppt still runs after 10 s");
}

void LinuxPptDesktop::raiseShowWindow() {
    std::vector<pid_t> pids;
    for (const auto& process : listOwnProcesses()) {
        const auto slash = process.exe.rfind('/');
        // Without a slash the whole text is the name: both "/opt/x/wpp" and "wpp" give "wpp".
        const std::string name = process.exe.substr(slash == std::string::npos ? 0 : slash + 1);
        if (name == "soffice.bin" || name == "wpp") pids.push_back(process.pid);
    }
    if (pids.empty()) return;
    const auto windows = findClientWindows(pids, showTitles_);
    if (!windows.empty()) raiseAndActivate(windows.front().id, kRaiseSettleMs);
}

}  // namespace ppt
