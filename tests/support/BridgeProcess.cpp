#include "BridgeProcess.h"

#include <cstdlib>

namespace olvane::test {

std::string bridgeConfig(uint16_t port, const std::vector<std::string> &hosts,
                         const std::string &bridge) {
    std::string list;
    for (const auto &h : hosts)
        list += (list.empty() ? "\"" : ", \"") + h + "\"";
    return "[broker]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n[bridge]\n" +
           bridge + "\n[devices]\nhosts = [" + list + "]\n";
}

BridgeProcess::BridgeProcess(const std::string &configText,
                             const std::vector<std::string> &environment, bool captureErrors,
                             const std::string &program) {
    const std::string file = dir_.write("mqtt.toml", configText);
    const char *other = std::getenv("OLVANE_MQTT");
    const std::string binary = !program.empty()  ? program
                               : other && *other ? other
                                                 : OLVANE_MQTT_PATH;
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{binary, "--config", file},
                                              environment, captureErrors);
}

BridgeProcess::~BridgeProcess() {
    process_->stop();
}

std::optional<std::string> BridgeProcess::waitForLog(const std::string &part,
                                                     std::chrono::milliseconds limit) {
    for (const auto &line : logLines_)
        if (line.find(part) != std::string::npos)
            return line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto line = process_->readErrorLine(left);
        if (!line)
            return std::nullopt;
        logLines_.push_back(*line);
        if (line->find(part) != std::string::npos)
            return line;
    }
}

std::string BridgeProcess::errors(std::chrono::milliseconds limit) {
    std::string out;
    std::string err;
    process_->readToEnd(out, err, limit);
    return err;
}

} // namespace olvane::test
