#pragma once
// A process's resident memory in kB (VmRSS of /proc/PROCESS/status), 0 when
// it cannot be read; PROCESS is a pid or "self".
#include <sys/types.h>

#include <fstream>
#include <string>

inline long residentKbOf(const std::string& process)
{
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

inline long residentKbOf(pid_t pid) { return residentKbOf(std::to_string(pid)); }

inline long residentKb() { return residentKbOf("self"); }
