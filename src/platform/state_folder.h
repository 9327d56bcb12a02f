#pragma once
// Where the program writes its log and crash report when the program folder
// is not writable: $XDG_STATE_HOME/Quorvane3 (an absolute value only), else
// ~/.local/state/Quorvane3 ($HOME, else /tmp). Created when missing.
#include <filesystem>

std::filesystem::path userStateFolder();

// The folder of the running executable when it is writable, else
// userStateFolder().
std::filesystem::path writableProgramFolder();
