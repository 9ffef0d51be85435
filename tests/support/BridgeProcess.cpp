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

std::string BridgeProcess::errors(std::chrono::milliseconds limit) {
    std::string out;
    std::string err;
    process_->readToEnd(out, err, limit);
    return err;
}

} // namespace olvane::test
