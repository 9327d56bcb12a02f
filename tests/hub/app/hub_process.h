#pragma once
// The real hub program for process-level tests and benchmarks: a throw-away
// program folder holding a copy of the built program, a private home, and
// the program started inside a network namespace. The calling process's
// HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR are pointed at the private home
// too, so the caller reads the profile the program writes and the outside
// message sender finds the program's window. One thread uses an instance.
#include "platform/spawn.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct HubOptions {
    // The profile (INI text) the program starts with; it logs to its folder.
    std::string profile = "[DBG]\non=1\nfile=1\n";
    // Copied into the program folder as "libCrayvo4.so" when not empty: the
    // stand-in (which records its calls in whiteboardCalls()) or the real
    // library of the built program folder.
    std::string whiteboardLibrary;
    // The X display for the program (its clipboard and input); empty: the
    // program runs on Qt's offscreen platform without any display.
    std::string display;
    // Copies the companion programs (Orvento, httpd/nginx, ftpd/Fernquill)
    // into the program folder too.
    bool companions = false;
    // Copies the capture program (VRIXWin10Impl, libVRIX.so) too; it runs
    // only with a display.
    bool captureProgram = false;
    // Copies the presentation companion (ppt/Zentrovel, which starts LibreOffice).
    bool presentationCompanion = false;
};

class HubProcess {
public:
    HubProcess() = default;
    ~HubProcess();  // kills the program if it still runs, removes the folder
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    // Makes the folder from the built program folder `builtProgramDir`.
    bool prepare(const std::string& builtProgramDir, const HubOptions& options, std::string& why);
    // Starts the program with the calling thread inside network namespace
    // `ns` (the child inherits it) and waits up to 120 s for SET "MAINWND".
    bool start(int ns, std::string& why);
    // Kills the program and waits for it.
    void kill();

    ProcessHandle* process() const { return process_.get(); }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& programDir() const { return programDir_; }

    std::string log() const;
    // Occurrences of `text` in the log.
    size_t countInLog(const std::string& text) const;
    // Waits until `text` occurs at least `count` times in the log.
    bool waitForLog(const std::string& text, int timeoutMs = 30000, size_t count = 1) const;
    // The stand-in whiteboard's calls, one name a line.
    std::string whiteboardCalls() const;

    // A value of the program's profile, e.g. ("NET", "bindIp").
    std::string profileString(const std::string& group, const std::string& key) const;
    int profileInt(const std::string& group, const std::string& key) const;

    // Runs the outside-message sender `postTool` with `args`; its exit code,
    // -1 when it did not run or end within 10 s.
    static int post(const std::string& postTool, const std::vector<std::string>& args);

private:
    std::filesystem::path root_;
    std::filesystem::path programDir_;
    std::unique_ptr<ProcessHandle> process_;
};
