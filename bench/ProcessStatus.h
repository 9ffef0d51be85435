// Figures of a running process from /proc, for the benchmarks: its memory
// from /proc/<pid>/status, its CPU time from /proc/<pid>/stat.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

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

// CPU seconds (user + system) the process has used so far. The fields are
// counted after the command's closing parenthesis, which a name with spaces
// or parentheses cannot shift.
inline double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = all.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(all.substr(end + 1));
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // The state is field 3; utime and stime are 14 and 15.
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14)
            utime = std::stoul(field);
        else if (i == 15)
            stime = std::stoul(field);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace olvane::bench
