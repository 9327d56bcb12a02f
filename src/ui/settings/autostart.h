#pragma once
// Starting with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Lumivex.desktop, which starts the process
// manager (or, while there is none, the program itself) with "-start".
// Any thread; the file is written under a temporary name and renamed.
#include <filesystem>
#include <string>

// The entry's file.
std::filesystem::path autostartEntryPath();

// One argument of an Exec key: in double quotes with '"', '`', '$' and '\'
// escaped by a backslash, then the string escape of the key's value (each
// backslash doubled) and every '%' doubled, as the Desktop Entry rules ask.
std::string desktopExecArgument(const std::string& argument);

// The program the entry starts: the program folder's process manager
// "Orvento" when it exists, else the main program `programName` there.
std::string autostartProgram(const std::string& programDir, const std::string& programName);

// Writes the entry (Type=Application, Name = `displayName`, Exec = the
// quoted `program` and "-start"). False with `error` when the folder or
// file cannot be written; nothing is left behind then.
bool writeAutostartEntry(const std::string& displayName, const std::string& program, std::string& error);
// Removes the entry; true when it is gone afterwards.
bool removeAutostartEntry();
