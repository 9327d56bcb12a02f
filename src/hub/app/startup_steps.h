#pragma once
// The main program's side of its companion programs: configuring and
// starting the documents-folder servers at start-up, stopping them and the
// other companions at shutdown, and starting or informing the classroom
// server. Every program is taken from the program folder by its absolute
// path and started through the spawn helper with an argument vector (no
// shell). UI thread (start-up and shutdown); a second instance calls
// launchClassroomServer on its only thread.
#include "hub/components/services.h"
#include "platform/local_message_channel.h"
#include "platform/spawn.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CompanionOptions {
    std::string programFolder;  // absolute, without trailing "/"
    std::string descriptorId;   // the product descriptor's "id" ("qarl": classroom commands)
    // Each waited start ends the wait after this long (the companion runs on).
    uint32_t waitLimitMs = 10000;
    // The classroom server: SIGTERM at shutdown, SIGKILL after this.
    int classroomGraceMs = 2000;
};

// The process manager's configuration command for `docDir`: "-cfg", the
// folder with every "//" collapsed to "/", "27272", "17171".
std::vector<std::string> orventoConfigArguments(const std::string& docDir);

// The FTP server's installation: 1 when the record names exactly this
// folder's ftpd/Fernquill, 0 when it names another program (logged), -1
// when there is no readable record.
int checkFtpService(const std::string& programFolder);

// Starts `program` (absolute) with `arguments`, in the program's folder.
// False only when it could not be started; `process` (when given) receives
// its handle.
bool RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                std::unique_ptr<ProcessHandle>* process = nullptr);
// No .NET Framework here.
bool isDotNet35Installed();
bool isDotNet4Installed();

class CompanionPrograms final : public components::CompanionServers {
public:
    explicit CompanionPrograms(CompanionOptions options);
    ~CompanionPrograms() override;

    // Start-up: the process manager writes both servers' configurations for
    // `docDir` (waited), the FTP server is installed when its record is
    // missing or names another folder (that one stopped first) and started
    // (waited; it ends when this process ends), the HTTP server is started
    // in the foreground as our child (not waited).
    void configureAndStart(const std::string& docDir) override { configureCompanionServers(docDir); }
    void configureCompanionServers(const std::string& docDir);
    // Shutdown: "-stop" to the FTP server, "-s quit" to the HTTP server, each
    // waited, then the HTTP server's own end (its group killed after the
    // wait limit).
    void stop() override { stopCompanionServers(); }
    void stopCompanionServers();
    // Shutdown: the classroom server ended (process manager, then our own
    // handle: SIGTERM, SIGKILL after the grace), the Miracast companion
    // notified, the process manager's "-kill".
    void endCompanionPrograms() override;
    // Starts or informs the classroom server (see the .cpp for the rules).
    void launchClassroomServer(const std::vector<std::string>& arguments, int count) override
    {
        launchLumivexServer(arguments, count);
    }
    void launchLumivexServer(const std::vector<std::string>& arguments, int count);
    bool isProcessRunning(const std::string& name) override;

private:
    std::string path(const std::string& relative) const;
    // Starts program (relative to the program folder) in its own folder and
    // waits up to the wait limit. False when it could not be started.
    bool runWaited(const std::string& relative, const std::vector<std::string>& arguments,
                   std::vector<std::string> environment = {});
    void startClassroomServer(const std::vector<std::string>& arguments);
    LocalDelivery informClassroomServer(const std::string& host, const std::string& token);
    void installFtpServer();

    CompanionOptions options_;
    std::unique_ptr<ProcessHandle> classroomServer_;
    std::unique_ptr<ProcessHandle> httpServer_;  // nginx's master, UI thread
};
