#pragma once
// The program's command line: one argument "Lumivex://word,arg,arg" (or
// separated by blanks) carries a command word and its arguments.
#include <string>
#include <vector>

struct CommandLine {
    std::string command;                 // lower-cased word after the prefix, or argv[1] as given
    std::vector<std::string> arguments;  // [program path, command, pieces...], or all of argv
    int count = 0;                       // what the classroom server is told the list holds
};

CommandLine parseCommandLine(const std::vector<std::string>& argv);
