// Varnocet <input document> <output PDF> <token>: the whole document as one
// PDF at exactly <output PDF>, through the office program run headless in a
// fresh work folder beside the output (a private profile and its own output
// folder, removed afterwards). Exit 0 only when the PDF exists; codes in
// converter_contract.h. The office follows no link the document names and
// reaches no network (office_user_profile.h): linked pictures come out blank.
//
// The office program runs in a session of its own: at its time limit, or when
// Varnocet itself is asked to stop, SIGTERM and then SIGKILL go to its whole
// process group (the launcher and the office process it starts).
#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/converters/office_profile.h"
#include "platform/office_linked_pictures.h"
#include "platform/office_user_profile.h"
#include "platform/spawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kConversionLimitMs = 240'000;
constexpr uint32_t kTerminateGraceMs = 5'000;
constexpr uint32_t kStopPollMs = 100;

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The office program's group gets SIGTERM, then SIGKILL if it is still there
// after the grace time.
void endGroup(ProcessHandle& office)
{
    const pid_t group = office.pid();
    ::kill(-group, SIGTERM);
    office.waitFor(kTerminateGraceMs);
    // Also for helpers of the launcher that outlived it.
    ::kill(-group, SIGKILL);
    office.waitFor(kInfiniteWait);
}

enum class RunEnd { Ended, TimedOut, Stopped };

RunEnd waitForOffice(ProcessHandle& office)
{
    for (uint32_t waitedMs = 0; waitedMs < kConversionLimitMs; waitedMs += kStopPollMs) {
        if (office.waitFor(kStopPollMs))
            return RunEnd::Ended;
        if (stopRequested)
            return RunEnd::Stopped;
    }
    return RunEnd::TimedOut;
}

// The one PDF the office program wrote into `folder`, empty when none.
fs::path findPdf(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && entry.path().extension() == ".pdf")
            return entry.path();
    return {};
}

struct WorkFolder {
    fs::path path;
    ~WorkFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

int convert(const fs::path& input, const fs::path& output)
{
    // mkdtemp makes the folder 0700; it lies beside the output, so the
    // result is renamed within one file system.
    std::string pattern = (output.parent_path() / ".varnocet-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "Varnocet: cannot make a work folder beside %s: %s\n", output.c_str(),
                     std::strerror(errno));
        return kConverterOutputError;
    }
    WorkFolder work{pattern};
    const fs::path profile = work.path / "profile", outFolder = work.path / "out";
    std::error_code error;
    fs::create_directories(outFolder, error);
    if (error || !writeOfficeProfile(profile)) {
        std::fprintf(stderr, "Varnocet: cannot prepare %s\n", work.path.c_str());
        return kConverterOutputError;
    }
    SpawnRequest request;
    request.program = "soffice";
    request.searchPath = true;
    request.workingFolder = work.path.string();
    request.network = officeNetwork("Varnocet");
    request.arguments = {"--headless",   "--invisible", "--nologo",     "--nodefault",
                         "--norestore",  "--nolockcheck", userInstallationArgument(profile),
                         "--convert-to", "pdf",         "--outdir",     outFolder.string(),
                         input.string()};
    std::unique_ptr<ProcessHandle> office = spawnProcess(request);
    if (!office) {
        std::fprintf(stderr, "Varnocet: the office program (soffice) cannot be started\n");
        return kConverterFailed;
    }
    reportLinkedPictures("Varnocet", input);
    const RunEnd end = waitForOffice(*office);
    if (end != RunEnd::Ended) {
        endGroup(*office);
        std::fprintf(stderr, "Varnocet: %s\n", end == RunEnd::TimedOut ? "the conversion ran past its limit" : "stopped");
        return kConverterTimedOut;
    }
    // The office program can end with 0 without writing anything.
    const fs::path written = findPdf(outFolder);
    if (written.empty()) {
        std::fprintf(stderr, "Varnocet: no PDF came out of %s (office exit %d)\n", input.c_str(), office->exitCode());
        return kConverterFailed;
    }
    fs::rename(written, output, error);
    if (error) {
        std::fprintf(stderr, "Varnocet: cannot move the PDF to %s: %s\n", output.c_str(), error.message().c_str());
        return kConverterOutputError;
    }
    return fs::is_regular_file(output, error) ? kConverterOk : kConverterFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[3], kOfficeConverterToken) != 0) {
        std::fprintf(stderr, "Varnocet: usage: Varnocet <input document> <output PDF> <token>\n");
        return kConverterBadArguments;
    }
    catchStopSignals();
    std::error_code error;
    // Absolute paths: no argument of the office program begins with '-'.
    const fs::path input = fs::absolute(argv[1], error), output = fs::absolute(argv[2], error);
    if (error || !fs::is_regular_file(input, error)) {
        std::fprintf(stderr, "Varnocet: %s is not a readable file\n", argv[1]);
        return kConverterFailed;
    }
    return convert(input, output);
}
