#include "ui/ppt/zentrovel/office_instance.h"

#include "platform/office_user_profile.h"
#include "platform/process_table.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zentrovel {

namespace {

constexpr const char* kSoffice = "/usr/bin/soffice";
constexpr int kStartWaitMs = 15000;
constexpr uint32_t kConvertTimeoutMs = 60000;
constexpr uint32_t kHandOverTimeoutMs = 60000;  // a cold instance under load takes long to accept
constexpr int kGraceMs = 3000;

bool isOfficeOn(pid_t pid, const std::string& profileArgument) {
    for (const auto& argument : processArguments(pid)) {
        if (argument == profileArgument) return true;
    }
    return false;
}

pid_t findInstance(const std::string& profileArgument) {
    for (const auto& process : listOwnProcesses()) {
        const auto slash = process.exe.rfind('/');
        if (process.exe.substr(slash + 1) == "soffice.bin" && isOfficeOn(process.pid, profileArgument))
            return process.pid;
    }
    return 0;
}

}  // namespace

OfficeInstance::OfficeInstance(std::string profile) : profile_(std::move(profile)) {}

OfficeInstance::~OfficeInstance() { stop(); }

std::string OfficeInstance::profileArgument() const { return "-env:UserInstallation=file://" + profile_; }

void OfficeInstance::endLeftovers(const std::string& profile) {
    const std::string argument = "-env:UserInstallation=file://" + profile;
    while (const pid_t pid = findInstance(argument)) {
        if (!endProcess(pid, kGraceMs)) break;
    }
}

void OfficeInstance::writeSettings() {
    std::error_code ec;
    std::filesystem::create_directories(profile_ + "/user", ec);
    chmod(profile_.c_str(), 0700);
    std::ofstream out(profile_ + "/user/registrymodifications.xcu", std::ios::trunc);
    const auto item = [&](const char* path, const char* name, const char* value) {
        out << "<item oor:path=\"" << path << "\"><prop oor:name=\"" << name << "\" oor:op=\"fuse\"><value>" << value
            << "</value></prop></item>\n";
    };
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    item("/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false");
    item("/org.openoffice.Office.Common/Misc", "FirstRun", "false");
    // The tip is shown only on a later day than this one.
    item("/org.openoffice.Office.Common/Misc", "LastTipOfTheDayShown", "2147483647");
    item("/org.openoffice.Setup/Office", "ooSetupInstCompleted", "true");
    item("/org.openoffice.Setup/Product", "ooSetupLastVersion", "7.4");
    // Files come from clients: no macros, whatever the document asks.
    item("/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3");
    item("/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true");
    item("/org.openoffice.Office.Impress/Misc/Start", "EnableWizard", "false");
    out << "</oor:items>\n";
    out.close();
    markOfficeProfileBuild(profile_, kSoffice);
}

bool OfficeInstance::start() {
    if (alive()) return true;
    stop();
    endLeftovers(profile_);
    writeSettings();
    SpawnRequest request;
    request.program = kSoffice;
    request.arguments = {profileArgument(), "--norestore", "--nodefault", "--nologo"};
    if (!std::getenv("DISPLAY")) request.arguments.push_back("--headless");
    launcher_ = spawnProcess(request);
    if (!launcher_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_ = findInstance(profileArgument());
        if (pid_) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return false;
}

void OfficeInstance::stop() {
    if (pid_) endProcess(pid_, kGraceMs);
    pid_ = 0;
    if (launcher_) {
        launcher_->signal(SIGTERM);
        if (!launcher_->waitFor(kGraceMs)) {
            // With whatever it started and kept in its group.
            launcher_->signalGroup(SIGKILL);
            launcher_->waitFor(1000);
        }
        launcher_.reset();
    }
    endLeftovers(profile_);
}

bool OfficeInstance::alive() {
    if (!pid_) return false;
    for (const auto& process : listOwnProcesses()) {
        if (process.pid == pid_ && !processArguments(pid_).empty()) return true;
    }
    // LibreOffice may replace its soffice.bin (a restart it asks for
    // itself): the instance is whichever runs on our profile.
    pid_ = findInstance(profileArgument());
    return pid_ != 0;
}

bool OfficeInstance::runSoffice(std::vector<std::string> arguments, uint32_t timeoutMs) {
    SpawnRequest request;
    request.program = kSoffice;
    request.arguments = {profileArgument()};
    if (!std::getenv("DISPLAY")) request.arguments.push_back("--headless");
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    auto process = spawnProcess(request);
    if (!process) return false;
    if (!process->waitFor(timeoutMs)) {
        process->signal(SIGKILL);
        process->waitFor(1000);
        return false;
    }
    return process->exitCode() == 0;
}

bool OfficeInstance::open(const std::string& file) {
    // soffice has no end of options: only absolute paths, never "-..." text.
    if (file.empty() || file.front() != '/' || !start()) return false;
    // Read-only view: no lock file, nothing written back into a client's file.
    return runSoffice({"--view", file}, kHandOverTimeoutMs);
}

bool OfficeInstance::convertToPdf(const std::string& file, const std::string& outDir, std::string& pdf) {
    if (file.empty() || file.front() != '/' || !start()) return false;
    pdf = outDir + "/" + std::filesystem::path(file).stem().string() + ".pdf";
    std::error_code ec;
    std::filesystem::remove(pdf, ec);
    if (!runSoffice({"--convert-to", "pdf", "--outdir", outDir, file}, kConvertTimeoutMs)) {
        // A hung instance: start afresh.
        stop();
        start();
        return false;
    }
    return std::filesystem::is_regular_file(pdf, ec);
}

}  // namespace zentrovel
