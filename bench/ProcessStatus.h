// Figures of a running process from /proc/<pid>/status, for the benchmarks.
#pragma once

#include <fstream>
#include <string>
#include <sys/types.h>

namespace olvane::bench {

// The number a `Key:` line of the status starts with (kB for the memory
// lines), or 0 when there is none.
inline double statusValue(pid_t pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1));
    return 0;
}

// A memory line (VmRSS, VmHWM, ...) in MiB.
inline double statusMiB(pid_t pid, const std::string &key) {
    return statusValue(pid, key) / 1024.0;
}

} // namespace olvane::bench
