// Programs started by tests: run one to its end with its output captured, or
// keep one running and read its output line by line, always with a deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olvane::test {

struct ProcessResult {
    int exitCode = -1; // -1 when it did not exit by itself in time (then killed)
    std::string out;
    std::string err;
};

// Runs argv (argv[0] a path, or a name found on PATH) with extra "NAME=value"
// environment entries and waits at most limit for it to end.
ProcessResult runProcess(const std::vector<std::string> &argv, std::chrono::milliseconds limit,
                         const std::vector<std::string> &environment = {});

class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string> &argv);
    ~BackgroundProcess() { stop(); }
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of its standard output, or nothing when none came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // SIGTERM, then waits for it (SIGKILL after a few seconds); its exit code.
    int stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    int exitCode_ = -1;
};

} // namespace olvane::test
