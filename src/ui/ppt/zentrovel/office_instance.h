#pragma once
// One warm LibreOffice in a private profile. Every soffice call on that
// profile is handed to the running instance. Each run listens for the slide
// show's observer on a UNO pipe of its own, named afresh per run (see
// acceptName). Owned by the companion's main thread; not thread-safe.
//
// The office runs under the machine's usual umask (022), whatever the
// companion's, so that what it creates in folders shared with other users
// (the shared extension cache) stays readable to them. Its profile is
// private by the profile's folder (0700); its accept pipe, whose socket
// LibreOffice makes in /tmp, by the socket's mode: connecting needs write
// permission, which the umask leaves to us alone.
//
// A run is the launcher the companion started (soffice, which stays up as
// the office's parent) and what it starts. Its end shows on endedFd; its
// standard error comes in on errorFd and is kept bounded (ErrorOutput).
#include "platform/spawn.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zentrovel {

inline constexpr const char* kOfficeProgram = "/usr/bin/soffice";

// What one run wrote to its standard error, bounded: the first kHeldLines
// lines (each cut to kLineBytes) are held until the companion takes them;
// later ones are only counted.
class ErrorOutput {
public:
    static constexpr size_t kHeldLines = 50;
    static constexpr size_t kLineBytes = 300;

    void append(const char* data, size_t size);
    // Ends an unterminated last line.
    void finish();
    // Held lines not taken yet.
    std::vector<std::string> take();
    // The first line that is not a warning, else the first line; "" for none.
    const std::string& firstError() const { return firstError_.empty() ? firstLine_ : firstError_; }
    size_t droppedLines() const { return dropped_; }

private:
    void endLine();

    std::string partial_;
    bool partialCut_ = false;
    std::vector<std::string> held_;
    size_t heldSoFar_ = 0;  // taken or still held
    size_t dropped_ = 0;
    std::string firstLine_, firstError_;
};

// How a run ended.
struct OfficeExit {
    int exitCode = -1;  // -1 when ended by a signal, 127 when it could not be run
    int signal = 0;     // the signal that ended it, 0 for an exit
    int64_t upMs = 0;   // from its start
};

class OfficeInstance {
public:
    // `profile`: the private profile folder (created 0700). `program`: the
    // office's launcher.
    explicit OfficeInstance(std::string profile, std::string program = kOfficeProgram);
    ~OfficeInstance();  // stops the instance

    // Writes the profile's settings (writeOfficeProfile: a quiet start, no
    // macros, no link followed) and starts a run, in a network of its own
    // (officeNetwork); returns at once. False when the settings could not be
    // written or the program could not be run at all (the run then ended at
    // once: see ended()).
    bool start();
    // Ends the run: SIGTERM, SIGKILL after 3 s. Not an end that endedFd reports.
    void stop();
    // A run was started and has not been seen ending.
    bool running() const { return launcher_ != nullptr; }
    // Milliseconds since the run started (0 without one).
    int64_t upMs() const;

    // Readable once the run's launcher has ended (-1 without a run).
    int endedFd() const { return endedFd_; }
    // The read end of the run's standard error (-1 without a run).
    int errorFd() const { return errorFd_; }
    // Reads what is there on errorFd into errors().
    void readErrors();
    ErrorOutput& errors() { return errors_; }
    // After endedFd became readable: how the run ended; the run is then
    // over (its remaining processes ended, its error output read to the end).
    OfficeExit collectExit();

    // Waits up to `timeoutMs` for the run's soffice.bin; false when the run
    // ended first or it did not come.
    bool waitReady(int timeoutMs);
    // The run's soffice.bin (LibreOffice may replace it by a new one); 0
    // when none runs.
    pid_t pid();
    // The UNO pipe name the current run accepts connections on.
    const std::string& acceptName() const { return acceptName_; }
    // The run's accept pipe takes connections (its socket is ours and listens).
    bool acceptListening() const;

    // Hands `file` to the running instance to open as a document window.
    bool open(const std::string& file);
    // Writes `<outDir>/<stem>.pdf`; true when the PDF is there within 60 s.
    // A call that hangs ends the run (stop()). Without a run, an office of
    // its own on this profile converts, headless, and ends.
    bool convertToPdf(const std::string& file, const std::string& outDir, std::string& pdf);

    const std::string& profile() const { return profile_; }
    const std::string& program() const { return program_; }
    std::string profileArgument() const;  // -env:UserInstallation=file://<profile>

    // Ends soffice.bin processes of ours that run on `profile`.
    static void endLeftovers(const std::string& profile);

private:
    // Runs soffice with `arguments` on our profile; waits `timeoutMs`.
    bool runSoffice(std::vector<std::string> arguments, uint32_t timeoutMs);
    bool writeSettings();
    void closeRun();
    void removeAcceptPipe();

    std::string profile_;
    std::string program_;
    std::unique_ptr<ProcessHandle> launcher_;
    int endedFd_ = -1;
    int errorFd_ = -1;
    int64_t startedMs_ = 0;
    std::string acceptName_;
    ErrorOutput errors_;
    pid_t pid_ = 0;  // the run's soffice.bin, when found
};

// Steady clock milliseconds.
int64_t nowMs();

}  // namespace zentrovel
