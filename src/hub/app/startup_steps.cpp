#include "hub/app/startup_steps.h"

#include "hub/app/profile.h"
#include "hub/companions/companion_files.h"
#include "platform/firewall.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/window_message.h"

#include <json/json.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kManager = "Orvento";
constexpr const char* kFtpServer = "ftpd/Fernquill";
constexpr const char* kHttpServer = "httpd/nginx";
constexpr const char* kClassroomServer = "LumivexServer";

std::string canonicalText(const std::string& path)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// The compact JSON text of {"host","token"} (keys sorted) with its newline.
std::string classroomJoinText(const std::string& host, const std::string& token)
{
    Json::Value object(Json::objectValue);
    object["host"] = host;
    object["token"] = token;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, object) + "\n";
}

std::unique_ptr<ProcessHandle> spawnIn(const std::string& program, const std::vector<std::string>& arguments,
                                       std::vector<std::string> environment = {})
{
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = std::move(environment);
    request.workingFolder = fs::path(program).parent_path().string();
    return spawnProcess(request);
}

}  // namespace

std::vector<std::string> orventoConfigArguments(const std::string& docDir)
{
    std::string folder = docDir;
    for (size_t at; (at = folder.find("//")) != std::string::npos;)
        folder.erase(at, 1);
    return {"-cfg", folder, std::to_string(companions::kHttpPort), std::to_string(companions::kFtpPort)};
}

int checkFtpService(const std::string& programFolder)
{
    const auto recorded = companions::readFtpServiceRecord();
    if (!recorded)
        return -1;
    const std::string expected = canonicalText(programFolder + "/" + kFtpServer);
    if (*recorded == expected)
        return 1;
    logout("ftp path no match!!! %s, %s", recorded->c_str(), expected.c_str());
    return 0;
}

bool RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                std::unique_ptr<ProcessHandle>* process)
{
    auto started = spawnIn(program, arguments);
    const bool ok = started != nullptr;
    if (process)
        *process = std::move(started);
    return ok;
}

bool isDotNet35Installed() { return false; }
bool isDotNet4Installed() { return false; }

CompanionPrograms::CompanionPrograms(CompanionOptions options) : options_(std::move(options)) {}

CompanionPrograms::~CompanionPrograms() = default;

std::string CompanionPrograms::path(const std::string& relative) const
{
    return options_.programFolder + "/" + relative;
}

bool CompanionPrograms::runWaited(const std::string& relative, const std::vector<std::string>& arguments,
                                  std::vector<std::string> environment)
{
    auto process = spawnIn(path(relative), arguments, std::move(environment));
    if (!process) {
        logout("companion %s: not started (missing or not executable)", relative.c_str());
        return false;
    }
    const char* command = arguments.empty() ? "" : arguments[0].c_str();
    if (!process->waitFor(options_.waitLimitMs))
        logout("companion %s %s: still running after %u ms; not waited for any longer", relative.c_str(), command,
               options_.waitLimitMs);
    else if (process->exitCode() != 0)
        logout("companion %s %s: failed (exit code %d)", relative.c_str(), command, process->exitCode());
    return true;
}

void CompanionPrograms::installFtpServer() { runWaited(kFtpServer, {"-install"}); }

void CompanionPrograms::configureCompanionServers(const std::string& docDir)
{
    runWaited(kManager, orventoConfigArguments(docDir));
    GatrenzaWhiteList(path(kFtpServer), "Fernquill");
    GatrenzaWhiteList(path(kHttpServer), "tarnwick");

    switch (checkFtpService(options_.programFolder)) {
    case 0: {
        // Another folder's server holds the record: stopped, forgotten, ours installed.
        const std::string other = companions::readFtpServiceRecord().value_or("");
        if (auto process = other.empty() ? nullptr : spawnIn(other, {"-stop"});
            process && !process->waitFor(options_.waitLimitMs))
            logout("companion %s -stop: still running after %u ms", other.c_str(), options_.waitLimitMs);
        std::error_code ec;
        fs::remove(companions::ftpServiceRecord(), ec);
        installFtpServer();
        break;
    }
    case -1:
        installFtpServer();
        break;
    default:
        break;
    }
    // The FTP server puts itself in the background, out of our reach: it
    // watches this process and ends with it.
    runWaited(kFtpServer, {"-start"}, {std::string(companions::kFtpOwnerVariable) + "=" + std::to_string(getpid())});

    // nginx in the foreground: our own child, ended by the kernel with us,
    // its workers in its process group.
    httpServer_ = spawnIn(path(kHttpServer), {"-g", "daemon off;"});
    if (!httpServer_)
        logout("companion %s: not started (missing or not executable)", kHttpServer);
}

void CompanionPrograms::stopCompanionServers()
{
    if (fs::exists(path(kFtpServer)))
        runWaited(kFtpServer, {"-stop"});
    if (fs::exists(path(kHttpServer)))
        runWaited(kHttpServer, {"-s", "quit"});
    if (httpServer_) {
        // "-s quit" lets running transfers finish, within the wait limit.
        if (!httpServer_->waitFor(options_.waitLimitMs)) {
            logout("companion %s: still running after quit; killed with its workers", kHttpServer);
            httpServer_->signalGroup(SIGKILL);
            httpServer_->waitFor(kInfiniteWait);
        }
        httpServer_.reset();
    }
}

void CompanionPrograms::endCompanionPrograms()
{
    // The process manager ends every classroom server of ours (not waited
    // for), then our own one is asked to end and killed after the grace.
    if (fs::exists(path(kManager)))
        spawnIn(path(kManager), {"-kill-one", "lumivexserver.exe"});
    if (classroomServer_) {
        classroomServer_->signal(SIGTERM);
        if (!classroomServer_->waitFor(static_cast<uint32_t>(options_.classroomGraceMs))) {
            classroomServer_->signal(SIGKILL);
            classroomServer_->waitFor(kInfiniteWait);
        }
        classroomServer_.reset();
    }
    LocalMessage notice;
    notice.message = UM_TOLVANA_NOTIFY;
    sendLocalMessage(std::string(kMiracastChannel), notice);  // nobody listens unless it runs
    if (fs::exists(path(kManager)))
        spawnIn(path(kManager), {"-kill"});
}

bool CompanionPrograms::isProcessRunning(const std::string& name) { return ::isProcessRunning(name); }

void CompanionPrograms::startClassroomServer(const std::vector<std::string>& arguments)
{
    auto process = spawnIn(path(kClassroomServer), arguments);
    if (!process) {
        logout("classroom server: not started");
        return;
    }
    classroomServer_ = std::move(process);
}

// Hands host and token to the window named by Interop "TRKHWND".
LocalDelivery CompanionPrograms::informClassroomServer(const std::string& host, const std::string& token)
{
    const uint32_t window = static_cast<uint32_t>(profile::getInt("Interop", "TRKHWND", 0));
    LocalMessage message;
    message.message = WM_COPYDATA;
    message.dwData = 0;
    const std::string text = classroomJoinText(host, token);
    message.data.assign(text.begin(), text.end());
    return deliverLocalMessage(window, message);
}

// Not the classroom edition, or fewer than four arguments: the server is
// started without arguments. A "start" command (arguments[1]) hands host
// and token to the running server's window; when none runs, or its window
// is gone (any leftover server ended first), the server is started with
// them as two arguments. A window that takes no record within 2 s is left
// alone. Other commands do nothing. The token is never logged.
void CompanionPrograms::launchLumivexServer(const std::vector<std::string>& arguments, int count)
{
    if (options_.descriptorId != "qarl" || count < 4 || arguments.size() < 4) {
        startClassroomServer({});
        return;
    }
    if (arguments[1].find("start") == std::string::npos)
        return;
    const std::string& host = arguments[2];
    const std::string& token = arguments[3];
    if (::isProcessRunning("LumivexServer.exe")) {
        switch (informClassroomServer(host, token)) {
        case LocalDelivery::taken:
            logout("classroom server: told to join the class at %s", host.c_str());
            return;
        case LocalDelivery::noAnswer:
            logout("classroom server: its window took no message within 2 s; going on");
            return;
        case LocalDelivery::nobodyListens:
            logout("classroom server: runs without its window; restarting it");
            runWaited(kManager, {"-kill-one", "lumivexserver.exe"});
            break;
        }
    }
    startClassroomServer({host, token});
}
