// olvane-mqtt's memory under churn, against a real mosquitto and
// olvane-device, all on loopback: half of the devices run in one emulator
// that is stopped and started again in turns (same ports, same serials), and
// the broker is killed and started again on its port now and then. The
// bridge's RSS is printed every minute; after the first minutes it should
// stay flat.
// Usage: mqtt_churn_bench [--devices N] [--minutes M] [--churn-s S]
//                         [--broker-every-s B]
// (defaults 1000 devices, 10 minutes, a stop and start of the churned half
// every 20 s, the broker killed every 150 s).
#include "BridgeProcess.h"
#include "EmulatorProcess.h"
#include "Loopback.h"
#include "MqttBroker.h"
#include "ProcessStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace olvane::test;
using olvane::bench::statusMiB;
using olvane::bench::statusValue;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
    int devices = 1000;
    int minutes = 10;
    int churnSeconds = 20;
    int brokerEverySeconds = 150;
};

Settings parse(int argc, char **argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--devices") == 0)
            s.devices = std::max(2, value);
        else if (std::strcmp(argv[i], "--minutes") == 0)
            s.minutes = value;
        else if (std::strcmp(argv[i], "--churn-s") == 0)
            s.churnSeconds = value;
        else if (std::strcmp(argv[i], "--broker-every-s") == 0)
            s.brokerEverySeconds = value;
    }
    return s;
}

long openDescriptors(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

bool portFree(uint16_t port) {
    uint16_t asked = port;
    const int fd = bindLoopback(SOCK_STREAM, asked);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The first of `count` consecutive free loopback ports at or above 20000, so
// the churned emulator comes back where the bridge looks for it.
uint16_t freePortRun(int count) {
    for (int base = 20000 + static_cast<int>(::getpid() % 97) * 100; base + count < 60000;
         base += count) {
        bool free = true;
        for (int p = base; free && p < base + count; ++p)
            free = portFree(static_cast<uint16_t>(p));
        if (free)
            return static_cast<uint16_t>(base);
    }
    throw std::runtime_error("no run of free ports");
}

std::vector<std::string> emulatorArgs(int devices, int firstSerial, uint16_t port) {
    return {"--devices",      std::to_string(devices),
            "--first-serial", std::to_string(firstSerial),
            "--port",         std::to_string(port),
            "--inputs",       "static",
            "--log",          ""};
}

void sample(int minute, pid_t bridge) {
    std::printf("minute %2d: RSS %6.1f MiB  peak %6.1f MiB  threads %4ld  descriptors %5ld\n",
                minute, statusMiB(bridge, "VmRSS"), statusMiB(bridge, "VmHWM"),
                static_cast<long>(statusValue(bridge, "Threads")), openDescriptors(bridge));
    std::fflush(stdout);
}

int run(const Settings &s) {
    const int stable = s.devices / 2;
    const int churned = s.devices - stable;
    const uint16_t churnPort = freePortRun(churned);
    std::printf("olvane-mqtt churn: %d devices, %d stopped and started every %d s, the broker "
                "killed every %d s, %d minutes\n",
                s.devices, churned, s.churnSeconds, s.brokerEverySeconds, s.minutes);

    auto broker = std::make_unique<MqttBroker>();
    const uint16_t brokerPort = broker->port();
    EmulatorProcess fixed(emulatorArgs(stable, 1, 0));
    auto churning = std::make_unique<EmulatorProcess>(emulatorArgs(churned, stable + 1, churnPort));
    std::vector<std::string> hosts;
    for (const auto &d : fixed.devices())
        hosts.push_back(d.host);
    for (const auto &d : churning->devices())
        hosts.push_back(d.host);
    BridgeProcess bridge(bridgeConfig(brokerPort, hosts));

    const auto start = Clock::now();
    const auto end = start + std::chrono::minutes(s.minutes);
    auto nextChurn = start + std::chrono::seconds(s.churnSeconds);
    auto nextBroker = start + std::chrono::seconds(s.brokerEverySeconds);
    int minute = 0;
    int churns = 0;
    int brokerRestarts = 0;
    sample(minute++, bridge.pid());
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= start + std::chrono::minutes(minute)) {
            sample(minute++, bridge.pid());
        } else if (now >= nextChurn) {
            // Down for a quarter of the period: long enough for the bridge
            // to publish them offline and back off.
            churning.reset();
            std::this_thread::sleep_for(std::chrono::seconds(s.churnSeconds) / 4);
            churning =
                std::make_unique<EmulatorProcess>(emulatorArgs(churned, stable + 1, churnPort));
            ++churns;
            nextChurn += std::chrono::seconds(s.churnSeconds);
        } else if (now >= nextBroker) {
            broker->kill();
            broker.reset();
            std::this_thread::sleep_for(3s);
            broker = std::make_unique<MqttBroker>(BrokerOptions{brokerPort, {}, nullptr});
            ++brokerRestarts;
            nextBroker += std::chrono::seconds(s.brokerEverySeconds);
        } else {
            std::this_thread::sleep_for(200ms);
        }
    }
    sample(minute, bridge.pid());
    std::printf("%d stops and starts of %d devices, %d broker restarts\n", churns, churned,
                brokerRestarts);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Caught, so the emulators, the broker and the bridge are stopped on the
    // way out rather than left running.
    try {
        return run(parse(argc, argv));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mqtt_churn_bench: %s\n", e.what());
        return 1;
    }
}
