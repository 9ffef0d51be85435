#include "EmulatorProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kControlTimeout{5};

bool hasOption(const std::vector<std::string> &args, const std::string &name) {
    return std::any_of(args.begin(), args.end(), [&](const std::string &a) {
        return a == name || a.rfind(name + "=", 0) == 0;
    });
}

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// Reads one LF-terminated line from fd, waiting until the deadline. Keeps any
// bytes after the line in `pending`.
bool readLine(int fd, std::string &pending, std::string &line, Clock::time_point deadline) {
    for (;;) {
        const auto lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

uint16_t portOf(const std::string &host) {
    const auto colon = host.rfind(':');
    if (colon == std::string::npos || host.back() == ']') {
        return 47800;
    }
    return static_cast<uint16_t>(std::stoi(host.substr(colon + 1)));
}

} // namespace

EmulatorProcess::EmulatorProcess(std::vector<std::string> args,
                                 std::chrono::milliseconds readyTimeout) {
    char dirTemplate[] = "/tmp/olvane-emulator-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    tempDir_ = dirTemplate;
    for (const char *name : {"--port", "--discovery-port", "--control"}) {
        if (!hasOption(args, name)) {
            args.insert(args.end(), {name, "0"});
        }
    }
    if (!hasOption(args, "--log")) {
        logPath_ = tempDir_ + "/requests.jsonl";
        args.insert(args.end(), {"--log", logPath_});
    } else {
        const auto it = std::find(args.begin(), args.end(), "--log");
        if (it != args.end() && it + 1 != args.end()) {
            logPath_ = *(it + 1);
        }
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> argvText{OLVANE_DEVICE_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    stdoutFd_ = fds[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start olvane-device: ") +
                                 std::strerror(spawned));
    }

    const auto deadline = Clock::now() + readyTimeout;
    std::string pending;
    std::string line;
    try {
        for (;;) {
            if (!readLine(stdoutFd_, pending, line, deadline)) {
                throw std::runtime_error("olvane-device printed no `ready` line in time");
            }
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "ready") {
                break;
            }
            if (kind == "device") {
                EmulatedDevice d;
                words >> d.serial >> d.host;
                d.port = portOf(d.host);
                devices_.push_back(d);
            } else if (kind == "discovery") {
                words >> discoveryPort_;
            } else if (kind == "control") {
                words >> controlPort_;
            }
        }
    } catch (...) {
        kill();
        throw;
    }
}

EmulatorProcess::~EmulatorProcess() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
}

std::optional<int> EmulatorProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return waitStatus_;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) {
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    }
    pollfd p{pidfd, POLLIN, 0};
    const auto deadline = Clock::now() + timeout;
    int ready = 0;
    while ((ready = ::poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    if (ready <= 0) {
        return std::nullopt;
    }
    while (::waitpid(pid_, &waitStatus_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return waitStatus_;
}

int EmulatorProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, &waitStatus_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return waitStatus_;
}

std::string EmulatorProcess::control(const std::string &command) const {
    if (controlPort_ == 0) {
        throw std::runtime_error("the emulator has no control port");
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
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
        readLine(fd, pending, answer, Clock::now() + kControlTimeout);
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("no answer from the control port to: " + command);
    }
    return answer;
}

nlohmann::json EmulatorProcess::stateJson(const std::string &serial) const {
    return nlohmann::json::parse(control("state " + serial));
}

std::vector<nlohmann::json> EmulatorProcess::logLines() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(nlohmann::json::parse(line));
        }
    }
    return lines;
}

} // namespace olvane::test
