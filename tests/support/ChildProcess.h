// Programs started by tests: one kept running and read line by line, or one
// run to its end with its output captured. Every wait has a deadline.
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

class ChildProcess {
public:
    // Starts argv (argv[0] a path, or a name found on PATH) with extra
    // "NAME=value" environment entries. Its standard output comes through a
    // pipe, and so does its standard error when captureErr is set. Throws
    // std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string> &argv,
                          const std::vector<std::string> &environment = {},
                          bool captureErr = false);
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its standard output without the LF, or nothing when
    // none came in time or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // The same for its standard error, when it is captured.
    std::optional<std::string> readErrorLine(std::chrono::milliseconds limit);
    // Everything it writes until both pipes close or the limit passes.
    void readToEnd(std::string &out, std::string &err, std::chrono::milliseconds limit);

    // Its wait status once it ends by itself within the timeout; nothing when
    // it still runs then.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended within a few seconds; its wait
    // status. Safe to call twice (the second call returns the first status).
    int stop();
    // SIGKILL at once; its wait status.
    int kill();

private:
    int end(int signal, std::chrono::milliseconds grace);
    std::optional<std::string> readLineOf(int &fd, std::string &pending,
                                          std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int waitStatus_ = -1;
    std::string pending_;
    std::string pendingErr_;
};

// The exit code in a wait status; -1 when a signal ended the process.
int exitCodeOf(int waitStatus);

// Runs argv to its end, for at most limit (then it is killed).
ProcessResult runProcess(const std::vector<std::string> &argv, std::chrono::milliseconds limit,
                         const std::vector<std::string> &environment = {});

} // namespace olvane::test
