#include "ChildProcess.h"

#include "Polling.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStopGrace{5};

void closeFd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A pidfd becomes readable when the child ends, so the wait needs no polling loop.
bool waitEnded(pid_t pid, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return true; // already reaped or gone: waitpid answers at once
    pollfd p{pidfd, POLLIN, 0};
    const int ready = pollUntil(&p, 1, deadline);
    ::close(pidfd);
    return ready > 0;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::vector<std::string> &environment, bool captureErr) {
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (captureErr && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    if (captureErr)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    for (const std::string &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    const int spawned =
        ::posix_spawnp(&pid_, args.at(0), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    out_ = outPipe[0];
    if (captureErr) {
        ::close(errPipe[1]);
        err_ = errPipe[0];
    }
    if (spawned != 0) {
        pid_ = -1;
        closeFd(out_);
        closeFd(err_);
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(spawned));
    }
}

std::optional<std::string> ChildProcess::readLineOf(int &fd, std::string &pending,
                                                    std::chrono::milliseconds limit) {
    std::string line;
    const LineRead got = test::readLine(fd, pending, line, Clock::now() + limit);
    if (got == LineRead::Ended)
        closeFd(fd);
    if (got != LineRead::Line)
        return std::nullopt;
    return line;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    return readLineOf(out_, pending_, limit);
}

std::optional<std::string> ChildProcess::readErrorLine(std::chrono::milliseconds limit) {
    return readLineOf(err_, pendingErr_, limit);
}

void ChildProcess::readToEnd(std::string &out, std::string &err, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    out = std::move(pending_);
    pending_.clear();
    err = std::move(pendingErr_);
    pendingErr_.clear();
    int *fds[2] = {&out_, &err_};
    std::string *sinks[2] = {&out, &err};
    for (;;) {
        pollfd p[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] >= 0) {
                p[count] = {*fds[i], POLLIN, 0};
                which[count++] = i;
            }
        }
        if (count == 0)
            return;
        if (pollUntil(p, count, deadline) <= 0)
            return;
        for (nfds_t k = 0; k < count; ++k)
            if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !readSome(p[k].fd, *sinks[which[k]]))
                closeFd(*fds[which[k]]);
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return waitStatus_;
    if (!waitEnded(pid_, Clock::now() + timeout))
        return std::nullopt;
    while (::waitpid(pid_, &waitStatus_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return waitStatus_;
}

int ChildProcess::end(int signal, std::chrono::milliseconds grace) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
        if (!waitExit(grace)) {
            ::kill(pid_, SIGKILL);
            waitExit(kStopGrace);
        }
    }
    closeFd(out_);
    closeFd(err_);
    return waitStatus_;
}

int ChildProcess::stop() {
    return end(SIGTERM, kStopGrace);
}

int ChildProcess::kill() {
    return end(SIGKILL, kStopGrace);
}

int exitCodeOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

ProcessResult runProcess(const std::vector<std::string> &argv, std::chrono::milliseconds limit,
                         const std::vector<std::string> &environment) {
    const auto deadline = Clock::now() + limit;
    ProcessResult result;
    try {
        ChildProcess child(argv, environment, true);
        child.readToEnd(result.out, result.err, limit);
        const auto status = child.waitExit(std::chrono::milliseconds(msLeft(deadline)));
        result.exitCode = status ? exitCodeOf(*status) : -1;
        if (!status)
            child.kill();
    } catch (const std::runtime_error &e) {
        result.err = e.what();
    }
    return result;
}

} // namespace olvane::test
