#pragma once
// The process manager's commands. Each runs once in its own short-lived
// process (one thread) and returns the process's exit code: 0 done, 1 failed
// (with a line on standard error). Only processes of the calling user are
// ever signalled, and of those only the ones that run from the program
// folder inside our network namespace: another hub of the same user, even
// one started from the same folder, runs in a namespace of its own.
#include <filesystem>
#include <string>

namespace orvento {

struct ManagerOptions {
    std::filesystem::path programFolder;  // the folder holding Orvento and the main program
    int lockWaitMs = 60000;               // "-run": how long the running program may take to quit
    int killGraceMs = 3000;               // SIGTERM, then SIGKILL after this
};

// "-cfg DIR HTTP FTP": writes the HTTP and FTP servers' configurations for
// the documents folder DIR (absolute) and the two ports; `ftpPassword` is the
// account's password, read from the settings, never from the command line.
int configureServers(const std::string& folder, const std::string& httpPort, const std::string& ftpPort,
                     const std::string& ftpPassword);

// "-run" (waitForLock): waits until the main program's instance lock is
// free, then starts the folder's main program, detached. "-start": the same,
// but nothing while the lock is held.
enum class WhileRunning { wait, skip };
int startMainProgram(const ManagerOptions& options, WhileRunning whileRunning);

// "-kill-one NAME": ends every such process whose executable's file name
// equals NAME less ".exe", in any case.
int killByName(const std::string& name, const ManagerOptions& options);

// "-kill": ends the companions of the program folder: processes whose
// executable (or, for a script, whose script) lies in the folder, each with
// its process group; neither the main program nor any process manager (a
// waiting "-run" goes on).
int killCompanions(const ManagerOptions& options);

}  // namespace orvento
