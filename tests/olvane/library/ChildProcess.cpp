/*
 * Runs child programs for the tests and collects their output and exit code. Both ways of running
 * one start in spawn, which puts the child's output on pipes, and end in reap, which waits up to a
 * deadline, kills a child that overruns it and decodes its status. runProcess does all of this in
 * one call and returns stdout and stderr whole. BackgroundProcess leaves the child running:
 * readLine hands out its stdout line by line, keeping surplus text in pending_, and stop ends the
 * child and remembers its exit code.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with its stdout (and stderr, when err is not null) on new pipes.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
            int &out, int *err) {
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children, which would hold a pipe open after
    // its own child has ended. The copies that dup2 makes on stdout and stderr do not carry the
    // flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    if (err && pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    if (err)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    std::vector<char *> args;
    // The pointers refer to the caller's strings, which outlive the spawn call. Both arrays must
    // end in a null pointer.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    for (const std::string &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    // The parent must give up its write ends, or its reads would not see the end of output when
    // the child exits.
    if (err)
        ::close(errPipe[1]);
    // Handed over even when the start failed, so the caller has to close them in that case too.
    out = outPipe[0];
    if (err)
        *err = errPipe[0];
    return pid;
}

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the child until the deadline, then kills it. A pidfd becomes
// readable when the child ends, so the wait needs no polling loop.
int reap(pid_t pid, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{pidfd, POLLIN, 0};
        // A deadline already passed is clamped to 0, which only checks the child. A negative
        // timeout would make poll wait without limit.
        const int ready = poll(&p, 1, std::max<int>(0, static_cast<int>(left.count())));
        ::close(pidfd);
        if (ready <= 0)
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Also needed after the kill, to collect the dead child. Its status then shows a signal, which
    // exitCodeOf turns into -1.
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return exitCodeOf(status);
}

} // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, std::chrono::milliseconds limit,
                         const std::vector<std::string> &environment) {
    const auto deadline = Clock::now() + limit;
    ProcessResult result;
    int out = -1;
    int err = -1;
    const pid_t pid = spawn(argv, environment, out, &err);
    if (pid < 0) {
        result.err = "cannot start " + argv.at(0);
        if (out >= 0)
            ::close(out);
        if (err >= 0)
            ::close(err);
        return result;
    }
    // Both pipes are watched together. Reading one to its end first could hang, with the child
    // blocked on the other once that is full.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast cuts off fractions, so 0.4 ms left would become 0 and the loop would spin. The
        // added millisecond lets poll sleep past the deadline.
        if (poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe can stay in the array.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    result.exitCode = reap(pid, deadline);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv) {
    // No stderr pipe is asked for, so the child writes its errors to the test's own stderr.
    pid_ = spawn(argv, {}, out_, nullptr);
}

std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            // Removes the line with its newline: from "a\nb" the caller gets "a", and "b" waits
            // for the rest of its line.
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // An empty result means either the time is up or the output has ended. An unfinished line
        // stays in pending_.
        if (out_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[1024];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got <= 0) {
            ::close(out_);
            out_ = -1;
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<size_t>(got));
    }
}

int BackgroundProcess::stop() {
    // After a failed start pid_ is -1, and kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The child has five seconds to shut down after SIGTERM before reap kills it.
        exitCode_ = reap(pid_, Clock::now() + std::chrono::seconds(5));
        // A second stop now skips the kill and returns the stored exit code.
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    return exitCode_;
}

} // namespace olvane::test
