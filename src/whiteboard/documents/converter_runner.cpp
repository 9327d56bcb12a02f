#include "whiteboard/documents/converter_runner.h"

#include "platform/spawn.h"

#include <csignal>

namespace {

constexpr uint32_t kTerminateGraceMs = 3'000;

}  // namespace

ConverterRun runConverter(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, uint32_t limitMs)
{
    SpawnRequest request;
    request.program = program.string();
    request.arguments = arguments;
    request.environment = environment;
    std::unique_ptr<ProcessHandle> process = program.is_absolute() ? spawnProcess(request) : nullptr;
    if (!process)
        return {ConverterEnd::Missing, -1};
    if (process->waitFor(limitMs))
        return {ConverterEnd::Ended, process->exitCode()};
    // The spawn helper made the program a session leader: its pid names the
    // group, which stays alive (and the number taken) until it is reaped.
    const pid_t group = process->pid();
    ::kill(-group, SIGTERM);
    if (!process->waitFor(kTerminateGraceMs))
        ::kill(-group, SIGKILL);
    process->waitFor(kInfiniteWait);
    return {ConverterEnd::TimedOut, -1};
}
