// A process's memory figures as the kernel reports them, for the memory benchmarks.
#pragma once

#include <fstream>
#include <string>

// Field of /proc/PROCESS/status in MB ("self" or a pid), such as "VmRSS:"; 0 if missing.
inline double statusMB(const std::string& process, const char* field)
{
    std::ifstream status("/proc/" + process + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}
