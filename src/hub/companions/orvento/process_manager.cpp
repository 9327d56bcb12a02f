/*
 * Carries out the process manager's commands: writing the server configurations, starting the main
 * program once its instance lock is free, and ending processes of the program folder. Each command
 * validates its input, does its work once and reports failure through standard error, the exit
 * code or both. The two ending commands choose from the same process list and differ in how they
 * filter it and whether whole process groups are ended.
 */
#include "hub/companions/orvento/process_manager.h"

#include "hub/companions/companion_files.h"
#include "hub/companions/instance_lock_name.h"
#include "platform/process_table.h"
#include "platform/single_instance.h"
#include "platform/spawn.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvento {

namespace {

std::string lower(std::string text)
{
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes of UTF-8 names can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Accepts one to five digits, so std::stoi sees at most 99999 and cannot throw. "00080" gives 80,
// while "65536", "0", "+80" and " 80" are refused. The port is left untouched on failure.
bool parsePort(const std::string& text, uint16_t& port)
{
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), digit))
        return false;
    const int value = std::stoi(text);
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

int configureServers(const std::string& folder, const std::string& httpPort, const std::string& ftpPort,
                     const std::string& ftpPassword)
{
    companions::HttpSettings http;
    companions::FtpSettings ftp;
    if (!companions::publishableFolder(folder)) {
        std::fprintf(stderr, "Orvento: the documents folder must be an absolute path without control characters or '$'\n");
        return 1;
    }
    // The ports are parsed straight into the settings, replacing their defaults. All checks come
    // before the first write, so refused input leaves existing configurations as they were.
    if (!parsePort(httpPort, http.port) || !parsePort(ftpPort, ftp.port)) {
        std::fprintf(stderr, "Orvento: ports must be numbers from 1 to 65535\n");
        return 1;
    }
    http.documentsFolder = ftp.documentsFolder = folder;
    http.runtimeFolder = companions::httpRuntimeFolder();
    if (http.runtimeFolder.empty()) {
        std::fprintf(stderr, "Orvento: no private runtime folder\n");
        return 1;
    }
    ftp.password = ftpPassword;
    std::string why;
    // The HTTP file goes first; if it fails, the FTP file is not attempted and the message
    // describes the first failure.
    if (!companions::writePrivateFile(companions::httpConfigFile(), companions::nginxConfigText(http), why) ||
        !companions::writePrivateFile(companions::ftpConfigFile(), companions::ftpConfigText(ftp), why)) {
        std::fprintf(stderr, "Orvento: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

int startMainProgram(const ManagerOptions& options, WhileRunning whileRunning)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.lockWaitMs);
    for (;;) {
        // The lock object lives for one pass of the loop, so each retry makes a fresh attempt and
        // nothing is held once the loop is left.
        SingleInstanceLock lock(kInstanceMutexName);
        if (lock.acquired())
            break;  // released here, just before the program takes it
        // Neither acquired nor held elsewhere means the lock could not be set up at all, so
        // waiting would not help.
        if (!lock.alreadyExists()) {
            std::fprintf(stderr, "Orvento: no private runtime folder for the instance lock\n");
            return 1;
        }
        // A running program counts as success here, and the deadline plays no part.
        if (whileRunning == WhileRunning::skip)
            return 0;
        // Checked after an attempt, so even a wait of 0 ms tries once. With the default 60000 ms
        // and pauses of 100 ms, there are at most about 600 attempts.
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "Orvento: the program still runs after %d ms; not started again\n",
                         options.lockWaitMs);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SpawnRequest request;
    request.program = (options.programFolder / "Quorvane3").string();
    request.workingFolder = options.programFolder.string();
    // This process exits right after the start, so the program must not end with it.
    request.lifetime = ChildLifetime::outlivesUs;
    if (!spawnProcess(request)) {
        std::fprintf(stderr, "Orvento: cannot start %s\n", request.program.c_str());
        return 1;
    }
    return 0;
}

int killByName(const std::string& name, const ManagerOptions& options)
{
    const std::string wanted = lower(withoutExeSuffix(name));
    if (wanted.empty()) {
        std::fprintf(stderr, "Orvento: -kill-one needs a program name\n");
        return 1;
    }
    std::vector<pid_t> pids;
    // Unlike killCompanions, no name is exempt: asking for the main program selects it too.
    for (const auto& process : folderProcessesHere(options.programFolder))
        if (lower(process.name) == wanted)
            pids.push_back(process.pid);
    return endProcesses(pids, options.killGraceMs) ? 0 : 1;
}

int killCompanions(const ManagerOptions& options)
{
    std::vector<pid_t> pids;
    for (const auto& process : folderProcessesHere(options.programFolder)) {
        const std::string name = lower(process.name);
        // Compared in lower case, so the spelling of the executable's name does not matter.
        // Sparing "orvento" also keeps this command from ending itself.
        if (name != "orvento" && name != "quorvane3")
            pids.push_back(process.pid);
    }
    return endProcessGroups(pids, options.killGraceMs) ? 0 : 1;
}

}  // namespace orvento
