// olvane-mqtt as a child process for a test or benchmark, with a config file
// written from the given TOML text into a folder of its own.
#pragma once

#include "ChildProcess.h"
#include "MqttBroker.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olvane::test {

// The [broker] and [devices] tables for a plain broker on `port`, bridge
// settings `bridge` (lines of the [bridge] table) added.
std::string bridgeConfig(uint16_t port, const std::vector<std::string> &hosts,
                         const std::string &bridge = "");

class BridgeProcess {
public:
    // Starts olvane-mqtt --config <file with configText>. Its standard error
    // goes to ours unless captured (then read it with errors(), or a long run
    // fills the pipe). `program`, else OLVANE_MQTT in the environment, names
    // another binary (a benchmark comparing two builds).
    explicit BridgeProcess(const std::string &configText,
                           const std::vector<std::string> &environment = {},
                           bool captureErrors = false, const std::string &program = "");
    ~BridgeProcess();
    pid_t pid() const { return process_->pid(); }
    int stop() { return process_->stop(); }
    int kill() { return process_->kill(); }
    // The first line of its captured log that holds `part`, among those read
    // so far or the next ones; nothing at the deadline. errors() returns only
    // what no call of this read.
    std::optional<std::string> waitForLog(const std::string &part, std::chrono::milliseconds limit);
    // Its captured standard error until it ends, for at most `limit`.
    std::string errors(std::chrono::milliseconds limit);
    // Its wait status once it ends by itself within the limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        return process_->waitExit(limit);
    }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    std::vector<std::string> logLines_;
};

} // namespace olvane::test
