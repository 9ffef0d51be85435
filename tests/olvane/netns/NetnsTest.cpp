#include "NetnsTest.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace olvane::test {

void NetnsTest::TearDown() {
    emulators_.clear();
    for (const std::string &name : created_)
        ip({"netns", "del", name});
    for (const std::string &path : files_)
        ::unlink(path.c_str());
    for (auto directory = directories_.rbegin(); directory != directories_.rend(); ++directory)
        ::rmdir(directory->c_str());
}

bool NetnsTest::addNamespace(const std::string &name, std::string &why) {
    const ProcessResult made = ip({"netns", "add", name});
    if (made.exitCode != 0) {
        why = made.err;
        return false;
    }
    created_.push_back(name);
    return true;
}

void NetnsTest::removeLeftovers() {
    const std::regex ours(
        "^(olvbr|olva|olvb|olvc|libscana|libscanb|olvdev|olvcli|olvsda|olvsdb)([0-9]+)\\b.*");
    std::istringstream list(ip({"netns", "list"}).out);
    for (std::string line; std::getline(list, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, ours) ||
            ::kill(static_cast<pid_t>(std::stol(match[2])), 0) == 0 || errno != ESRCH)
            continue;
        const std::string name = line.substr(0, line.find(' '));
        // What the killed run left running there (daemons, devices) goes with it.
        std::istringstream pids(ip({"netns", "pids", name}).out);
        for (std::string pid; std::getline(pids, pid);)
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos)
                ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
        ip({"netns", "del", name});
    }
}

ProcessResult NetnsTest::ip(const std::vector<std::string> &args) {
    std::vector<std::string> command = {"ip"};
    command.insert(command.end(), args.begin(), args.end());
    return runProcess(command, kCommandLimit);
}

void NetnsTest::run(const std::vector<std::string> &args) {
    const ProcessResult result = ip(args);
    ASSERT_EQ(result.exitCode, 0) << ::testing::PrintToString(args) << ": " << result.err;
}

void NetnsTest::bringUp(const Host &host, const std::string &broadcast) {
    run({"-n", host.name, "addr", "add", host.address + "/24", "broadcast", broadcast, "dev",
         "eth0"});
    run({"-n", host.name, "link", "set", "eth0", "up"});
    run({"-n", host.name, "link", "set", "lo", "up"});
}

void NetnsTest::joinByVeth(const Host &a, const Host &b, const std::string &broadcast) {
    run({"-n", a.name, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns",
         b.name});
    for (const Host *host : {&a, &b})
        bringUp(*host, broadcast);
}

bool NetnsTest::addJoinedPair(Host &a, Host &b, const std::string &broadcast, std::string &why) {
    removeLeftovers();
    const std::string suffix = std::to_string(::getpid());
    a.name += suffix;
    b.name += suffix;
    if (!addNamespace(a.name, why))
        return false;
    if (!addNamespace(b.name, why)) {
        ADD_FAILURE() << "cannot create a second namespace: " << why;
        return false;
    }
    joinByVeth(a, b, broadcast);
    return true;
}

std::string NetnsTest::startEmulator(const Host &host, const std::vector<std::string> &extra) {
    std::vector<std::string> command = {
        "ip",       "netns",   "exec",      host.name, OLVANE_DEVICE_PATH,
        "--listen", "0.0.0.0", "--control", "0"};
    command.insert(command.end(), extra.begin(), extra.end());
    auto &emulator = emulators_.emplace_back(std::make_unique<ChildProcess>(command));
    std::string control;
    while (auto line = emulator->readLine(kReadyLimit)) {
        if (line->rfind("control ", 0) == 0)
            control = line->substr(8);
        if (*line == "ready")
            return control;
    }
    ADD_FAILURE() << "the emulator in " << host.name << " never got ready";
    return {};
}

InNamespace::InNamespace(const std::string &name) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string path = "/run/netns/" + name;
    const int there = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool moved = home_ >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
    const int error = errno;
    if (there >= 0)
        ::close(there);
    if (!moved) {
        if (home_ >= 0)
            ::close(home_);
        throw std::runtime_error("cannot enter " + path + ": " + std::strerror(error));
    }
}

InNamespace::~InNamespace() {
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
}

} // namespace olvane::test
