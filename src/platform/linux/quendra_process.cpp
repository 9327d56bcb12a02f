#include "platform/quendra.h"
#include "platform/spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendra {

namespace fs = std::filesystem;

namespace {

bool isUrl(const std::string& text)
{
    size_t colon = text.find("://");
    return colon != std::string::npos && colon > 0 && text.find('/') > colon;
}

bool isExecutableFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Handle simpleShellExecute(const std::string& file, const std::string& folder,
                          const std::vector<std::string>& parameters, ShowWindow /*show*/)
{
    if (file.empty())
        return nullptr;
    SpawnRequest request;
    request.workingFolder = folder;
    if (isUrl(file)) {
        request.program = "xdg-open";
        request.lifetime = ChildLifetime::outlivesUs;  // the user's browser is not ours to end
        request.searchPath = true;
        request.arguments = {file};
    } else {
        fs::path p(file);
        if (p.is_relative() && !folder.empty())
            p = fs::path(folder) / p;
        std::error_code ec;
        if (!fs::exists(p, ec))
            return nullptr;
        if (isExecutableFile(p)) {
            request.program = p.string();
            request.arguments = parameters;
        } else {
            request.program = "xdg-open";
            request.lifetime = ChildLifetime::outlivesUs;
            request.searchPath = true;
            request.arguments = {p.string()};
        }
    }
    return spawnProcess(request);
}

std::string runCmd(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.workingFolder = folder;
    request.searchPath = program.find('/') == std::string::npos;
    request.stdoutFd = out[1];
    auto process = spawnProcess(request);
    close(out[1]);
    std::string captured;
    if (process) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                captured.append(chunk, static_cast<size_t>(n));
        process->waitFor(kInfiniteWait);
    }
    close(out[0]);
    return captured;
}

}  // namespace quendra
