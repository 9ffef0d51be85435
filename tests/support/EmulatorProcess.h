// Runs olvane-device as a child process for a test: started with the given
// arguments, awaited on its `ready` line, stopped with SIGTERM.
#pragma once

#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olvane::test {

struct EmulatedDevice {
    std::string serial;
    std::string host; // as a scan lists it, e.g. "127.0.0.1:40123"
    uint16_t port = 0;
};

// RLIMIT_NOFILE for the emulator from its first instruction on.
struct DescriptorLimit {
    unsigned long soft = 0;
    unsigned long hard = 0;
};

class EmulatorProcess {
public:
    // Unless `args` name them, adds --port 0, --discovery-port 0, --control 0
    // and a --log file in a fresh temporary folder, so parallel tests never
    // collide. Throws std::runtime_error when the process does not print
    // `ready` in time. OLVANE_DEVICE in the environment names another
    // emulator binary (a benchmark comparing two builds). With captureErrors
    // its standard error (the audit lines) is kept for stopAndReadErrors.
    explicit EmulatorProcess(std::vector<std::string> args = {},
                             std::optional<DescriptorLimit> descriptors = std::nullopt,
                             bool captureErrors = false);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    const std::vector<EmulatedDevice> &devices() const { return devices_; }
    const EmulatedDevice &device(size_t index = 0) const { return devices_.at(index); }
    uint16_t discoveryPort() const { return discoveryPort_; }
    // Every line printed before `ready`, in order.
    const std::vector<std::string> &startLines() const { return startLines_; }
    uint16_t controlPort() const { return controlPort_; }
    // The Modbus/TCP port, 0 when the device serves none.
    uint16_t modbusPort() const { return modbusPort_; }
    pid_t pid() const { return process_->pid(); }
    const std::string &logPath() const { return logPath_; }

    // Sends one control line and returns the answer line without its LF.
    // Throws std::runtime_error without a control port or an answer in 5 s.
    std::string control(const std::string &command) const;
    // `state <serial>` parsed.
    nlohmann::json stateJson(const std::string &serial) const;
    // The request log so far, one object per line.
    std::vector<nlohmann::json> logLines() const;

    // Waits for the process to end by itself; its wait status, or nothing
    // when it still runs at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    // Sends SIGTERM and waits for the exit; returns the wait status. Safe to
    // call twice (the second call returns the first status).
    int kill();
    // Stops the process and returns what it wrote to standard error; empty
    // unless it was started with captureErrors. Its wait status is kill()'s.
    std::string stopAndReadErrors();
    // Reads standard error (captureErrors) until a line holds `text`; that
    // line, or nothing at the deadline. The lines read stay part of what
    // stopAndReadErrors returns.
    std::optional<std::string> awaitError(const std::string &text, std::chrono::milliseconds limit);

private:
    std::unique_ptr<ChildProcess> process_;
    std::string tempDir_;
    std::string logPath_;
    std::vector<EmulatedDevice> devices_;
    std::vector<std::string> startLines_;
    std::string errorsRead_;
    uint16_t discoveryPort_ = 0;
    uint16_t controlPort_ = 0;
    uint16_t modbusPort_ = 0;
};

} // namespace olvane::test
