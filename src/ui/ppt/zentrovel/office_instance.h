#pragma once
// One warm LibreOffice in a private profile. Every soffice call on that
// profile is handed to the running instance. Owned by the companion's main
// thread; not thread-safe.
#include "platform/spawn.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace zentrovel {

class OfficeInstance {
public:
    // `profile`: the private profile folder (created 0700).
    explicit OfficeInstance(std::string profile);
    ~OfficeInstance();  // stops the instance

    // Writes the profile's settings (no tips, no first-run wizard, macros
    // off) and starts the instance; waits 15 s at most for its soffice.bin.
    bool start();
    // Ends the instance: SIGTERM, SIGKILL after 3 s.
    void stop();
    // True while a soffice.bin runs on our profile (the one started, or
    // the one LibreOffice replaced it with).
    bool alive();
    pid_t pid() const { return pid_; }

    // Hands `file` to the instance to open as a document window.
    bool open(const std::string& file);
    // Writes `<outDir>/<stem>.pdf`; true when the PDF is there within 60 s.
    // A call that hangs restarts the instance.
    bool convertToPdf(const std::string& file, const std::string& outDir, std::string& pdf);

    const std::string& profile() const { return profile_; }
    std::string profileArgument() const;  // -env:UserInstallation=file://<profile>

    // Ends soffice.bin processes of ours that run on `profile`.
    static void endLeftovers(const std::string& profile);

private:
    // Runs soffice with `arguments` on our profile; waits `timeoutMs`.
    bool runSoffice(std::vector<std::string> arguments, uint32_t timeoutMs);
    void writeSettings();

    std::string profile_;
    std::unique_ptr<ProcessHandle> launcher_;
    pid_t pid_ = 0;  // the instance's soffice.bin
};

}  // namespace zentrovel
