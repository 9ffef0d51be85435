#include "EmulatorProcess.h"

#include "Polling.h"
#include "protocol/Frame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kControlTimeout{5};
constexpr std::chrono::seconds kReadyTimeout{20};
// For the process to write its last lines after SIGTERM.
constexpr std::chrono::seconds kStopTimeout{5};

bool hasOption(const std::vector<std::string> &args, const std::string &name) {
    return std::any_of(
        args.begin(), args.end(),
        [&](const std::string &a) { return a == name || a.rfind(name + "=", 0) == 0; });
}

uint16_t portOf(const std::string &host) {
    const auto colon = host.rfind(':');
    if (colon == std::string::npos || host.back() == ']')
        return protocol::kDefaultPort;
    return static_cast<uint16_t>(std::stoi(host.substr(colon + 1)));
}

} // namespace

EmulatorProcess::EmulatorProcess(std::vector<std::string> args,
                                 std::optional<DescriptorLimit> descriptors, bool captureErrors) {
    char dirTemplate[] = "/tmp/olvane-emulator-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    tempDir_ = dirTemplate;
    for (const char *name : {"--port", "--discovery-port", "--control"})
        if (!hasOption(args, name))
            args.insert(args.end(), {name, "0"});
    if (!hasOption(args, "--log")) {
        logPath_ = tempDir_ + "/requests.jsonl";
        args.insert(args.end(), {"--log", logPath_});
    } else {
        const auto it = std::find(args.begin(), args.end(), "--log");
        if (it != args.end() && it + 1 != args.end())
            logPath_ = *(it + 1);
    }

    std::vector<std::string> command;
    if (descriptors) {
        // prlimit execs the emulator in its own process, so the pid stays the emulator's.
        command = {"prlimit",
                   "--nofile=" + std::to_string(descriptors->soft) + ":" +
                       std::to_string(descriptors->hard),
                   "--"};
    }
    const char *other = std::getenv("OLVANE_DEVICE");
    command.push_back(other && *other ? other : OLVANE_DEVICE_PATH);
    command.insert(command.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(command, std::vector<std::string>{}, captureErrors);

    const auto deadline = Clock::now() + kReadyTimeout;
    for (;;) {
        const auto line = process_->readLine(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) {
            process_->stop();
            throw std::runtime_error("olvane-device printed no `ready` line in time");
        }
        startLines_.push_back(*line);
        std::istringstream words(*line);
        std::string kind;
        words >> kind;
        if (kind == "ready")
            break;
        if (kind == "device") {
            EmulatedDevice d;
            words >> d.serial >> d.host;
            d.port = portOf(d.host);
            devices_.push_back(d);
        } else if (kind == "discovery") {
            words >> discoveryPort_;
        } else if (kind == "control") {
            words >> controlPort_;
        } else if (kind == "modbus") {
            std::string where;
            words >> where;
            modbusPort_ = portOf(where);
        }
    }
}

EmulatorProcess::~EmulatorProcess() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
}

std::optional<int> EmulatorProcess::waitExit(std::chrono::milliseconds timeout) {
    return process_->waitExit(timeout);
}

int EmulatorProcess::kill() {
    return process_->stop();
}

std::string EmulatorProcess::stopAndReadErrors() {
    // A process already reaped has no pid, and kill(-1) would signal every process.
    if (process_->pid() > 0)
        ::kill(process_->pid(), SIGTERM);
    std::string out;
    std::string err;
    process_->readToEnd(out, err, kStopTimeout);
    process_->stop();
    return errorsRead_ + err;
}

std::optional<std::string> EmulatorProcess::awaitError(const std::string &text,
                                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto line = process_->readErrorLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line)
            return std::nullopt;
        errorsRead_ += *line + "\n";
        if (line->find(text) != std::string::npos)
            return line;
    }
}

std::string EmulatorProcess::control(const std::string &command) const {
    if (controlPort_ == 0)
        throw std::runtime_error("the emulator has no control port");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(controlPort_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    std::string pending;
    const std::string text = command + "\n";
    const bool ok =
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) &&
        readLine(fd, pending, answer, Clock::now() + kControlTimeout) == LineRead::Line;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("no answer from the control port to: " + command);
    return answer;
}

nlohmann::json EmulatorProcess::stateJson(const std::string &serial) const {
    return nlohmann::json::parse(control("state " + serial));
}

std::vector<nlohmann::json> EmulatorProcess::logLines() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line));
    return lines;
}

} // namespace olvane::test
