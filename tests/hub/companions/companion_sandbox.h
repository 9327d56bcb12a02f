#pragma once
// A throw-away program folder holding copies of the built companion programs,
// and a private home for an unprivileged user (uid 65534) who runs them
// inside a network namespace, as a desktop user would. Needs root (setpriv,
// chown); the caller skips otherwise. One thread uses an instance.
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

constexpr uid_t kSandboxUid = 65534;

class CompanionSandbox {
public:
    CompanionSandbox() = default;
    ~CompanionSandbox();  // ends what the user left running, removes the folder
    CompanionSandbox(const CompanionSandbox&) = delete;
    CompanionSandbox& operator=(const CompanionSandbox&) = delete;

    // Copies Orvento, httpd/nginx and ftpd/Fernquill from `builtProgramDir`,
    // makes the home (config with `profile` as the hub's profile, runtime
    // folder, Documents) and hands it to the user.
    bool prepare(const std::string& builtProgramDir, const std::string& profile, std::string& why);

    // Runs program (relative to the program folder) as the user with the
    // home's environment, inside network namespace `ns`; its exit code, -1
    // when it could not run or did not end within 20 s.
    int run(int ns, const std::string& program, const std::vector<std::string>& arguments) const;

    // Gives a path below the home to the user (after the test made files there).
    void handOver(const std::filesystem::path& path) const;

    // The user's processes whose command line mentions this sandbox's folder,
    // and their children.
    std::vector<pid_t> leftovers() const;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path programDir() const { return root_ / "program"; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path documents() const { return root_ / "home/Documents"; }
    std::filesystem::path config() const { return root_ / "home/config"; }
    std::filesystem::path runtime() const { return root_ / "home/run"; }

private:
    std::filesystem::path root_;
};

// True when TCP `port` can be bound on every address in namespace `ns`
// within `timeoutMs` (nobody listens any more).
bool portFreeWithin(int ns, int port, int timeoutMs);
