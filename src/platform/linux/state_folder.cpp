/*
 * Chooses where the program may write: beside its executable if that folder is writable, otherwise
 * in the user's state folder.
 */
#include "platform/state_folder.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

std::filesystem::path userStateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_STATE_HOME is ignored.
    std::filesystem::path folder = state && *state == '/' ? std::filesystem::path(state)
                                                          : std::filesystem::path(home ? home : "/tmp") / ".local/state";
    folder /= "Quorvane3";
    std::error_code ec;
    // Errors are not reported: the path is returned even when the folder could not be made.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path writableProgramFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path folder = ec ? std::filesystem::path() : exe.parent_path();
    if (folder.empty() || access(folder.c_str(), W_OK) != 0)
        return userStateFolder();
    return folder;
}
