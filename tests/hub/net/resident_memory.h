#pragma once
// This process's resident memory in kB (VmRSS of /proc/self/status), 0 when
// it cannot be read.
#include <fstream>
#include <string>

inline long residentKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}
