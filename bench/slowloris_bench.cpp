// olvane-device's memory under a slowloris: N loopback connections that each
// send a byte or a few and then nothing, reopened as the device closes them,
// for a bounded time; then all closed at once. Prints the device's VmRSS
// idle, its peak during the attack, and each second for 10 s after it.
//
//   slowloris_bench [CONNECTIONS [SECONDS]]    (default 4000 for 12 s)
//
// Three attacks: a keyless device sent one byte, a keyed device sent one
// byte of a TLS record, and a keyed device sent a whole TLS record header.
// OLVANE_DEVICE names another olvane-device to measure (an older build).
#include "EmulatorProcess.h"
#include "ProcessStatus.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace olvane::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxConnections = 4000;
constexpr int kMaxSeconds = 60;
constexpr int kAfterSeconds = 10;
// Descriptors the bench keeps for itself besides the attack's.
constexpr int kOwnDescriptors = 64;

// The connections the bench may hold: its own descriptor limit raised as far
// as allowed, less its own needs, at most `wanted`.
int connectionBudget(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const auto room =
        static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1u << 20)) - kOwnDescriptors;
    return static_cast<int>(std::clamp<long>(room, 1, wanted));
}

struct Slot {
    int fd = -1;
    bool connected = false;
};

class Attack {
public:
    Attack(uint16_t port, std::vector<uint8_t> first) : first_(std::move(first)) {
        address_.sin_family = AF_INET;
        address_.sin_port = htons(port);
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Attack() { closeAll(); }

    void open(Slot &slot) {
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.connected = false;
        if (slot.fd < 0)
            return;
        ++opened_;
        if (::connect(slot.fd, reinterpret_cast<const sockaddr *>(&address_), sizeof address_) !=
                0 &&
            errno != EINPROGRESS)
            reopen(slot);
    }
    void reopen(Slot &slot) {
        ::close(slot.fd);
        slot.fd = -1;
    }

    // Keeps `count` connections held until the deadline; the peak RSS of pid.
    double hold(int count, Clock::time_point end, pid_t pid) {
        slots_.resize(static_cast<size_t>(count));
        double peak = 0;
        auto nextSample = Clock::now();
        std::vector<pollfd> fds(slots_.size());
        while (Clock::now() < end) {
            for (size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].fd < 0)
                    open(slots_[i]);
                fds[i] = {slots_[i].fd, static_cast<short>(slots_[i].connected ? POLLIN : POLLOUT),
                          0};
            }
            ::poll(fds.data(), fds.size(), 50);
            for (size_t i = 0; i < slots_.size(); ++i)
                step(slots_[i], fds[i].revents);
            if (Clock::now() >= nextSample) {
                peak = std::max(peak, olvane::bench::statusMiB(pid, "VmRSS"));
                nextSample += std::chrono::milliseconds(250);
            }
        }
        return std::max(peak, olvane::bench::statusMiB(pid, "VmRSS"));
    }

    void closeAll() {
        for (Slot &slot : slots_)
            if (slot.fd >= 0)
                reopen(slot);
    }
    long opened() const { return opened_; }

private:
    void step(Slot &slot, short events) {
        if (slot.fd < 0 || events == 0)
            return;
        if (!slot.connected) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0 || ::send(slot.fd, first_.data(), first_.size(), MSG_NOSIGNAL) !=
                                  static_cast<ssize_t>(first_.size())) {
                reopen(slot);
                return;
            }
            slot.connected = true;
            return;
        }
        // The device closed it (or answered, which a held connection never wants).
        reopen(slot);
    }

    sockaddr_in address_{};
    std::vector<uint8_t> first_;
    std::vector<Slot> slots_;
    long opened_ = 0;
};

void run(const char *what, const std::vector<std::string> &args, std::vector<uint8_t> first,
         int count, int seconds) {
    EmulatorProcess device(args);
    const pid_t pid = device.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle = olvane::bench::statusMiB(pid, "VmRSS");
    Attack attack(device.device().port, std::move(first));
    const double peak = attack.hold(count, Clock::now() + std::chrono::seconds(seconds), pid);
    attack.closeAll();
    std::printf("%-28s connections=%d opened=%ld idle=%.1fMiB peak=%.1fMiB after:", what, count,
                attack.opened(), idle, peak);
    double back = -1;
    for (int s = 1; s <= kAfterSeconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double now = olvane::bench::statusMiB(pid, "VmRSS");
        std::printf(" %.1f", now);
        if (back < 0 && now <= 1.5 * idle)
            back = s;
    }
    if (back < 0)
        std::printf("  (not within 1.5x idle after %ds)\n", kAfterSeconds);
    else
        std::printf("  (within 1.5x idle after %.0fs)\n", back);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const int wanted =
        argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kMaxConnections) : kMaxConnections;
    const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxSeconds) : 12;
    const int count = connectionBudget(wanted);
    TempDir dir;
    const std::string keys =
        dir.write("device.keys", "k operator " + std::string(64, 'a') + "\n", 0600);
    const std::vector<std::string> common{"--sessions", "1000", "--inputs", "static", "--log", ""};
    std::vector<std::string> keyed = common;
    keyed.insert(keyed.end(), {"--keys", keys});
    // A frame's first byte, and a TLS handshake record's.
    run("keyless, one byte", common, {'O'}, count, seconds);
    run("keyed, one byte", keyed, {0x16}, count, seconds);
    run("keyed, a record header", keyed, {0x16, 0x03, 0x01, 0x02, 0x00}, count, seconds);
    return 0;
}
