#include "ui/ppt/zentrovel/office_instance.h"

#include "platform/office_linked_pictures.h"
#include "platform/office_user_profile.h"
#include "platform/process_table.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zentrovel {

namespace {

constexpr uint32_t kConvertTimeoutMs = 60000;
constexpr uint32_t kHandOverTimeoutMs = 60000;  // a cold instance under load takes long to accept
constexpr int kGraceMs = 3000;
constexpr int kLookMs = 50;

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

// 128 random bits as text: a pipe name nobody can take before the office does.
std::string randomName() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = "zentrovel_";
    for (unsigned char b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

// Where LibreOffice puts the socket of a pipe named `name` for this user.
std::string acceptPipePath(const std::string& name) {
    const char* folder = access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp";
    return std::string(folder) + "/OSL_PIPE_" + std::to_string(getuid()) + "_" + name;
}

// Every office process starts under the machine's usual umask, whatever
// ours is: a root office would otherwise make the shared extension cache
// unreadable to every other user. umask is the process's, and the spawner
// forks before spawnProcess returns; the companion starts processes from
// one thread only.
std::unique_ptr<ProcessHandle> spawnOffice(const SpawnRequest& request) {
    const mode_t ours = umask(022);
    auto process = spawnProcess(request);
    umask(ours);
    return process;
}

}  // namespace

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- ErrorOutput ----

void ErrorOutput::append(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            endLine();
        } else if (partial_.size() < kLineBytes) {
            // Control characters (colour codes, carriage returns) become spaces.
            partial_ += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        } else {
            partialCut_ = true;
        }
    }
}

void ErrorOutput::finish() {
    if (!partial_.empty() || partialCut_) endLine();
}

void ErrorOutput::endLine() {
    std::string line = std::move(partial_);
    if (partialCut_) line += "...";
    partial_.clear();
    partialCut_ = false;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) return;
    if (firstLine_.empty()) firstLine_ = line;
    if (firstError_.empty() && line.rfind("Warning:", 0) != 0) firstError_ = line;
    if (heldSoFar_ < kHeldLines) {
        held_.push_back(std::move(line));
        ++heldSoFar_;
    } else {
        ++dropped_;
    }
}

std::vector<std::string> ErrorOutput::take() {
    std::vector<std::string> out;
    out.swap(held_);
    return out;
}

// ---- OfficeInstance ----

OfficeInstance::OfficeInstance(std::string profile, std::string program)
    : profile_(std::move(profile)), program_(std::move(program)) {}

bool OfficeInstance::acceptListening() const {
    if (acceptName_.empty()) return false;
    const std::string path = acceptPipePath(acceptName_);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool listening = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listening;
}

OfficeInstance::~OfficeInstance() { stop(); }

std::string OfficeInstance::profileArgument() const { return "-env:UserInstallation=file://" + profile_; }

void OfficeInstance::endLeftovers(const std::string& profile) {
    const std::string argument = "-env:UserInstallation=file://" + profile;
    while (const pid_t pid = findInstance(argument)) {
        if (!endProcess(pid, kGraceMs)) break;
    }
}

bool OfficeInstance::writeSettings() { return writeOfficeProfile(profile_, program_); }

bool OfficeInstance::start() {
    if (running()) return true;
    endLeftovers(profile_);
    // An office without its safe settings is not started.
    const bool settingsWritten = writeSettings();
    int errorPipe[2] = {-1, -1};
    if (pipe2(errorPipe, O_CLOEXEC) == 0)
        fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);  // our end only: the office's writes may wait
    acceptName_ = randomName();
    SpawnRequest request;
    request.program = program_;
    // The pipe's socket is made under the office's umask 022: only we may
    // connect (see the header).
    request.arguments = {profileArgument(), "--norestore", "--nodefault", "--nologo",
                         "--accept=pipe,name=" + acceptName_ + ";urp;"};
    if (!std::getenv("DISPLAY")) request.arguments.push_back("--headless");
    request.stderrFd = errorPipe[1];  // -1 without a pipe: ours
    request.network = officeNetwork("Zentrovel");
    errors_ = ErrorOutput();
    startedMs_ = nowMs();
    if (settingsWritten) launcher_ = spawnOffice(request);
    if (errorPipe[1] >= 0) close(errorPipe[1]);
    errorFd_ = errorPipe[0];
    if (launcher_) {
        endedFd_ = static_cast<int>(syscall(SYS_pidfd_open, launcher_->pid(), 0));
        if (endedFd_ >= 0) fcntl(endedFd_, F_SETFD, FD_CLOEXEC);
    }
    if (!launcher_ || endedFd_ < 0) {
        // Not started (or not watchable): a run that ended at once. An
        // event file that is always readable stands in for the end.
        if (launcher_) {
            launcher_->signalGroup(SIGKILL);
            launcher_->waitFor(1000);
        }
        const std::string text =
            settingsWritten ? "cannot run " + program_ + "\n" : "cannot write the office profile in " + profile_ + "\n";
        errors_.append(text.data(), text.size());
        int always[2];
        if (pipe2(always, O_CLOEXEC) == 0) {
            close(always[1]);  // the read end reports end of file: readable
            endedFd_ = always[0];
        }
        launcher_.reset();
        return false;
    }
    return true;
}

int64_t OfficeInstance::upMs() const { return startedMs_ ? nowMs() - startedMs_ : 0; }

void OfficeInstance::readErrors() {
    if (errorFd_ < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(errorFd_, buffer, sizeof buffer);
        if (n > 0) {
            errors_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // Every writer is gone: nothing more will come.
            errors_.finish();
            close(errorFd_);
            errorFd_ = -1;
        }
        return;
    }
}

OfficeExit OfficeInstance::collectExit() {
    OfficeExit exit;
    exit.upMs = upMs();
    if (launcher_) {
        // Looked at before it is reaped, so that a signal can be named.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(launcher_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0) {
            if (info.si_code == CLD_EXITED) {
                exit.exitCode = info.si_status;
            } else {
                exit.signal = info.si_status;
            }
        }
        launcher_->waitFor(1000);
        if (exit.exitCode < 0 && exit.signal == 0) exit.exitCode = launcher_->exitCode();
    } else {
        exit.exitCode = 127;  // could not be run
    }
    closeRun();
    return exit;
}

void OfficeInstance::closeRun() {
    if (launcher_) {
        // What it left of its group (a soffice.bin whose parent was ended).
        launcher_->signalGroup(SIGKILL);
        launcher_->waitFor(1000);
        launcher_.reset();
    }
    if (pid_) endProcess(pid_, kGraceMs);
    pid_ = 0;
    endLeftovers(profile_);
    if (endedFd_ >= 0) close(endedFd_);
    endedFd_ = -1;
    if (errorFd_ >= 0) {
        readErrors();  // what it wrote before it ended
        if (errorFd_ >= 0) close(errorFd_);
    }
    errorFd_ = -1;
    errors_.finish();
    removeAcceptPipe();
    startedMs_ = 0;
}

void OfficeInstance::removeAcceptPipe() {
    if (acceptName_.empty()) return;
    // An office that crashed leaves its socket file; remove it when it is ours.
    const std::string path = acceptPipePath(acceptName_);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) unlink(path.c_str());
    acceptName_.clear();
}

void OfficeInstance::stop() {
    if (!running() && endedFd_ < 0) return;
    // The office first: ending its launcher alone would leave it running.
    if (pid()) endProcess(pid_, kGraceMs);
    pid_ = 0;
    if (launcher_) {
        launcher_->signal(SIGTERM);
        if (!launcher_->waitFor(kGraceMs)) {
            // With whatever it started and kept in its group.
            launcher_->signalGroup(SIGKILL);
            launcher_->waitFor(1000);
        }
    }
    closeRun();
}

bool OfficeInstance::waitReady(int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    while (running()) {
        if (pid()) return true;
        if (nowMs() >= deadline) return false;
        pollfd p{endedFd_, POLLIN, 0};
        if (::poll(&p, 1, kLookMs) > 0) return false;  // the run ended
    }
    return false;
}

pid_t OfficeInstance::pid() {
    if (!running()) return 0;
    // LibreOffice may replace its soffice.bin (a restart it asks for
    // itself): the instance is whichever runs on our profile.
    if (pid_ && !isOfficeOn(pid_, profileArgument())) pid_ = 0;
    if (!pid_) pid_ = findInstance(profileArgument());
    return pid_;
}

bool OfficeInstance::runSoffice(std::vector<std::string> arguments, uint32_t timeoutMs) {
    SpawnRequest request;
    request.program = program_;
    request.arguments = {profileArgument()};
    // Without a run of ours the call starts an office of its own: never a window.
    if (!std::getenv("DISPLAY") || !running()) request.arguments.push_back("--headless");
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.network = officeNetwork("Zentrovel");
    auto process = spawnOffice(request);
    if (!process) return false;
    if (!process->waitFor(timeoutMs)) {
        process->signal(SIGKILL);
        process->waitFor(1000);
        if (!running()) endLeftovers(profile_);  // the office it started itself
        return false;
    }
    return process->exitCode() == 0;
}

bool OfficeInstance::open(const std::string& file) {
    // soffice has no end of options: only absolute paths, never "-..." text.
    if (file.empty() || file.front() != '/' || !running()) return false;
    reportLinkedPictures("Zentrovel", file);
    // Read-only view: no lock file, nothing written back into a client's file.
    return runSoffice({"--view", file}, kHandOverTimeoutMs);
}

bool OfficeInstance::convertToPdf(const std::string& file, const std::string& outDir, std::string& pdf) {
    if (file.empty() || file.front() != '/') return false;
    if (!running()) writeSettings();  // for the office of its own
    pdf = outDir + "/" + std::filesystem::path(file).stem().string() + ".pdf";
    std::error_code ec;
    std::filesystem::remove(pdf, ec);
    if (!runSoffice({"--convert-to", "pdf", "--outdir", outDir, file}, kConvertTimeoutMs)) {
        if (running()) stop();  // a hung instance
        return false;
    }
    return std::filesystem::is_regular_file(pdf, ec);
}

}  // namespace zentrovel
