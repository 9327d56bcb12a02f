// Orvento, the process manager of the program folder: configures the
// documents-folder servers, starts the main program again, ends processes.
#include "hub/app/profile.h"
#include "hub/companions/orvento/process_manager.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Exit code 2 sets a wrong command line apart from a command that failed, which gives 1.
int usage()
{
    std::fprintf(stderr, "usage: Orvento -cfg DIR HTTP-PORT FTP-PORT | -run | -start | -kill-one NAME | -kill"
                         " | -fix-ppt | -destroy\n");
    return 2;
}

}  // namespace

// Picks the command from the first argument and returns its result as the exit code. Each branch
// also checks the argument count, command included, so "-cfg" needs 4 and "-run" exactly 1; a
// wrong count falls through to the usage text.
int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    std::error_code ec;
    orvento::ManagerOptions options;
    // The link names the running executable whatever the working folder or argv[0]. On failure the
    // path is empty and ec is set, hence the check before the options are used.
    options.programFolder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) {
        std::fprintf(stderr, "Orvento: cannot find its own folder\n");
        return 1;
    }
    const std::string& command = args[0];
    if (command == "-cfg" && args.size() == 4) {
        profile::setProgramName("Quorvane3");
        return orvento::configureServers(args[1], args[2], args[3], profile::getString("SET", "ftpPassword"));
    }
    if (command == "-run" && args.size() == 1)
        return orvento::startMainProgram(options, orvento::WhileRunning::wait);
    if (command == "-start" && args.size() == 1)
        return orvento::startMainProgram(options, orvento::WhileRunning::skip);
    if (command == "-kill-one" && args.size() == 2)
        return orvento::killByName(args[1], options);
    if (command == "-kill" && args.size() == 1)
        return orvento::killCompanions(options);
    if ((command == "-fix-ppt" || command == "-destroy") && args.size() == 1)
        return 0;  // nothing to repair or tear down here
    return usage();
}
