// httpd/nginx in the program folder: runs Debian's nginx on the configuration
// that the process manager wrote, with its prefix, pid file and error log in
// the runtime folder. Its own arguments follow ("-s quit" reaches the
// instance that the same user started before).
#include "hub/companions/companion_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const std::filesystem::path folder = companions::httpRuntimeFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "httpd: no private runtime folder\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.parent_path().c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "httpd: cannot create %s\n", folder.c_str());
        return 1;
    }
    std::vector<std::string> args = {companions::kNginxProgram,
                                     "-p",
                                     folder.string() + "/",
                                     "-c",
                                     companions::httpConfigFile().string(),
                                     "-e",
                                     (folder / "error.log").string()};
    args.insert(args.end(), argv + 1, argv + argc);
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ::execv(companions::kNginxProgram, pointers.data());
    std::fprintf(stderr, "httpd: cannot run %s: %s\n", companions::kNginxProgram, std::strerror(errno));
    return 127;
}
