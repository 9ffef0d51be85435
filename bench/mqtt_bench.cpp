// olvane-mqtt measured side by side in one run, against a real mosquitto and
// olvane-device, all on loopback, each process pinned to a core of its own:
//  - change to message: an input changed through the emulator's control port
//    until a subscriber holds the line's message; on the change stream, with
//    wait-for-change (the device refusing the stream) and with polling only
//    (refusing both), for 1 device and, on the stream, for one of 1000;
//  - DAC change to message: another client's DAC_OutputV until the channel's
//    message, on the stream and polled, for 1 device and one of 1000;
//  - set to device: a set published until a library session waiting on the
//    device sees the output move;
//  - 1000 devices idle, on the stream and polled: the bridge's and the
//    device's CPU (mean of 1 s samples, with their range) and the requests
//    on the wire per device per second (the device's request log);
//  - 1000 devices with 10 % of them changing a line every second, every
//    message counted.
// Usage: mqtt_bench [--changes N] [--seconds S] [--set-only] (defaults 200
// and 60; S is the length of the idle and of the changing 1000-device runs;
// --set-only: the set-to-device figure alone, to compare two bridges).
// mqtt_bench --idle N [--poll-ms P] [--seconds S] [--compare BRIDGE]
// [--rounds R]: N idle devices with DAC read-back polled every P ms (100),
// measured for S s (20): the requests per second on the wire (the device's
// request log), the bridge's and the devices' CPU (/proc/PID/stat, the log
// writes included); with --compare, another olvane-mqtt binary beside ours,
// R rounds (2) that each start with the other one.
#include "BridgeProcess.h"
#include "EmulatorProcess.h"
#include "MqttBroker.h"
#include "ProcessStatus.h"

#include <Olvane.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sched.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace olvane::test;
using olvane::bench::cpuSeconds;
using olvane::bench::statusMiB;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each latency scenario starts its own broker, emulator, recorder and bridge, waits for the device
// to be online, and then makes one change at a time. ChangeTimer links the two ends of an input
// change: made stores the start time, and the recorder's callback matches the message by serial
// and payload. The set scenario runs the other way and watches the device through a direct library
// session. The last part of main keeps one bridge with 1000 devices and samples its process with
// measure, first idle and then while a tick callback drives changes.
constexpr auto kLimit = 60s;
constexpr int kManyDevices = 1000;

// All zeros with a count of 0 means that no sample was taken.
struct Stats {
    double median = 0;
    double p99 = 0;
    double max = 0;
    size_t count = 0;
};

Stats stats(std::vector<double> ms) {
    if (ms.empty())
        return {};
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        // Takes the sample at rank q times the size, rounded down: of 200 samples the median is
        // index 100 and p99 is index 198. The min keeps the index inside the vector.
        return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
    };
    return {at(0.5), at(0.99), ms.back(), ms.size()};
}

void printStats(const char *what, const Stats &s) {
    std::printf("%-52s n=%5zu  median %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, s.count,
                s.median, s.p99, s.max);
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The cores the processes of a run are pinned to, one each: the bench, the
// broker, the device and the bridge.
enum Core : int { kBenchCore = 1, kBrokerCore = 2, kDeviceCore = 3, kBridgeCore = 4 };

// Every thread of `pid` on `core`; threads started later inherit it.
void pin(pid_t pid, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = ::opendir(tasks.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ::sched_setaffinity(std::atoi(entry->d_name), sizeof set, &set);
        ::closedir(dir);
    }
}

// Latencies of changes made on device `serial` (a topic ending in `suffix`,
// line 0's by default), each awaited with its payload.
class ChangeTimer {
public:
    explicit ChangeTimer(MqttRecorder &recorder, std::string suffix = "/line/0")
        : suffix_(std::move(suffix)) {
        recorder.onMessage([this](const MqttMessage &m) { seen(m); });
    }
    // Marks the change of `serial` to `on` as made now.
    void made(const std::string &serial, bool on) { made(serial, std::string(on ? "ON" : "OFF")); }
    void made(const std::string &serial, const std::string &payload) {
        std::lock_guard lock(mutex_);
        pending_[serial] = {Clock::now(), payload};
        ++expected_;
    }
    bool waitAll(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, limit, [&] { return pending_.empty(); });
    }
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_;
    }
    size_t expected() {
        std::lock_guard lock(mutex_);
        return expected_;
    }
    size_t unexpected() {
        std::lock_guard lock(mutex_);
        return unexpected_;
    }
    size_t lost() {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

private:
    void seen(const MqttMessage &m) {
        const auto slash = m.topic.find('/', 7);
        if (!m.topic.ends_with(suffix_) || slash == std::string::npos)
            return;
        const std::string serial = m.topic.substr(7, slash - 7);
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(serial);
        if (it == pending_.end() || it->second.second != m.payload) {
            ++unexpected_;
            return;
        }
        latencies_.push_back(msSince(it->second.first));
        pending_.erase(it);
        done_.notify_all();
    }

    const std::string suffix_;
    // Guards every field below, as seen runs from the recorder's callback while the benchmark
    // makes changes and reads results.
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, std::pair<Clock::time_point, std::string>> pending_;
    std::vector<double> latencies_;
    size_t expected_ = 0;
    size_t unexpected_ = 0;
};

bool waitOnline(MqttRecorder &recorder, size_t devices) {
    const auto deadline = Clock::now() + 4 * kLimit;
    while (Clock::now() < deadline) {
        size_t online = 0;
        // Rebuilt from the recorded messages on each pass, with later payloads overwriting earlier
        // ones. A device that went online and then offline therefore does not count.
        std::map<std::string, std::string> last;
        for (const auto &m : recorder.messages())
            if (m.topic.ends_with("/availability"))
                last[m.topic] = m.payload;
        for (const auto &[topic, payload] : last)
            online += payload == "online" ? 1 : 0;
        if (online >= devices)
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// How the device lets the bridge follow it.
enum class Follow { Stream, Wait, Poll };

// The device refuses what `follow` leaves out, as one of an older firmware.
void refuseBeyond(const EmulatorProcess &emulator, Follow follow) {
    if (follow != Follow::Stream)
        emulator.control("fail * state_subscribe 1");
    if (follow == Follow::Poll)
        emulator.control("fail * dio_wait_change 1");
}

void pinRun(const MqttBroker &broker, const EmulatorProcess &emulator,
            const BridgeProcess &bridge) {
    pin(::getpid(), kBenchCore);
    pin(broker.pid(), kBrokerCore);
    pin(emulator.pid(), kDeviceCore);
    pin(bridge.pid(), kBridgeCore);
}

Stats changeLatency(const std::string &bridgeTable, Follow follow, int changes) {
    MqttBroker broker;
    EmulatorProcess emulator({"--inputs", "static", "--log", ""});
    const std::string serial = emulator.device().serial;
    refuseBeyond(emulator, follow);
    MqttRecorder recorder(broker.port(), {"olvane/+/line/0", "olvane/+/availability"});
    BridgeProcess bridge(bridgeConfig(broker.port(), {emulator.device().host},
                                      bridgeTable + "\nhome_assistant = false"));
    pinRun(broker, emulator, bridge);
    if (!waitOnline(recorder, 1)) {
        std::fprintf(stderr, "mqtt_bench: the device never came online\n");
        return {};
    }
    ChangeTimer timer(recorder);
    // Changes at random moments: made right after the last message they would
    // all fall just after a poll and wait a whole period.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause(0, 100);
    for (int i = 0; i < changes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const bool on = i % 2 == 0;
        timer.made(serial, on);
        emulator.control("inputs " + serial + (on ? " 0x1" : " 0x0"));
        if (!timer.waitAll(5s)) {
            std::fprintf(stderr, "mqtt_bench: change %d never arrived\n", i);
            break;
        }
    }
    return stats(timer.latencies());
}

// Another client's DAC_OutputV on channel 1 of `serial`, alternating 1.5 and
// 2.5 V, until the channel's message.
Stats dacLatency(MqttRecorder &recorder, const std::string &host, const std::string &serial,
                 int changes) {
    ChangeTimer timer(recorder, "/dac/1");
    const uint32_t handle = ConnectA(host.c_str(), 0);
    std::mt19937 random(2);
    std::uniform_int_distribution<int> pause(0, 100);
    for (int i = 0; i < changes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const double volts = i % 2 == 0 ? 1.5 : 2.5;
        timer.made(serial, std::string(i % 2 == 0 ? "1.5" : "2.5"));
        DAC_OutputV(handle, 1, volts);
        if (!timer.waitAll(5s)) {
            std::fprintf(stderr, "mqtt_bench: DAC change %d never arrived\n", i);
            break;
        }
    }
    Disconnect(handle);
    return stats(timer.latencies());
}

Stats dacLatency(const std::string &bridgeTable, Follow follow, int changes) {
    MqttBroker broker;
    EmulatorProcess emulator({"--inputs", "static", "--log", ""});
    refuseBeyond(emulator, follow);
    MqttRecorder recorder(broker.port(), {"olvane/+/dac/1", "olvane/+/availability"});
    BridgeProcess bridge(bridgeConfig(broker.port(), {emulator.device().host},
                                      bridgeTable + "\nhome_assistant = false"));
    pinRun(broker, emulator, bridge);
    if (!waitOnline(recorder, 1))
        return {};
    return dacLatency(recorder, emulator.device().host, emulator.device().serial, changes);
}

// Publish to the device's output moving, seen by a session waiting on it.
Stats setLatency(int changes) {
    MqttBroker broker;
    EmulatorProcess emulator({"--inputs", "static", "--log", ""});
    const std::string serial = emulator.device().serial;
    MqttRecorder recorder(broker.port(), {"olvane/+/availability", "olvane/+/line/0/direction"});
    BridgeProcess bridge(
        bridgeConfig(broker.port(), {emulator.device().host}, "home_assistant = false"));
    if (!waitOnline(recorder, 1))
        return {};
    const std::string base = "olvane/" + serial + "/line/0/";
    recorder.publish(base + "direction/set", "out");
    // The line has to be an output before levels are set on it, so the first timed set waits until
    // the bridge has reported the new direction.
    recorder.waitFor(base + "direction", "out", kLimit);
    const uint32_t handle = ConnectA(emulator.device().host.c_str(), 0);
    std::vector<double> ms;
    uint32_t levels = 0;
    uint32_t length = 4;
    DIO_ReadAll(handle, &length, &levels);
    for (int i = 0; i < changes; ++i) {
        const bool on = i % 2 == 0;
        const auto t0 = Clock::now();
        recorder.publish(base + "set", on ? "ON" : "OFF");
        const auto deadline = t0 + 5s;
        while (((levels & 1u) != 0) != on && Clock::now() < deadline)
            DIO_WaitChange(handle, &length, &levels, 1000);
        // A set that misses the deadline is not dropped: it enters the figures as a sample of 5 s
        // or more.
        ms.push_back(msSince(t0));
    }
    Disconnect(handle);
    return stats(ms);
}

// The CPU figure is a share of one core, so a process with several busy threads can exceed 100.
struct Load {
    double cpuPercent = 0;
    double rssMiB = 0;
    double hwmMiB = 0;
};

size_t lineCount(const std::string &path) {
    std::ifstream in(path);
    return static_cast<size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// 1000 idle devices: the bridge's and the device's CPU, 1 s samples, and the
// requests the device logged per device per second.
struct Idle {
    Stats bridgeCpu;
    Stats deviceCpu;
    double requestsPerDevice = 0;
};

Idle idleLoad(Follow follow, int seconds) {
    MqttBroker broker;
    EmulatorProcess emulator({"--devices", std::to_string(kManyDevices), "--inputs", "static"});
    refuseBeyond(emulator, follow);
    std::vector<std::string> hosts;
    for (const auto &d : emulator.devices())
        hosts.push_back(d.host);
    MqttRecorder recorder(broker.port(), {"olvane/+/availability"});
    BridgeProcess bridge(bridgeConfig(broker.port(), hosts));
    pinRun(broker, emulator, bridge);
    if (!waitOnline(recorder, kManyDevices))
        return {};
    pinRun(broker, emulator, bridge); // the threads started meanwhile
    std::this_thread::sleep_for(2s);  // past the connects' tail
    std::vector<double> bridgeCpu;
    std::vector<double> deviceCpu;
    const size_t requests0 = lineCount(emulator.logPath());
    const auto t0 = Clock::now();
    for (int i = 0; i < seconds; ++i) {
        const double b0 = cpuSeconds(bridge.pid());
        const double d0 = cpuSeconds(emulator.pid());
        const auto s0 = Clock::now();
        std::this_thread::sleep_for(1s);
        const double span = std::chrono::duration<double>(Clock::now() - s0).count();
        bridgeCpu.push_back(100.0 * (cpuSeconds(bridge.pid()) - b0) / span);
        deviceCpu.push_back(100.0 * (cpuSeconds(emulator.pid()) - d0) / span);
    }
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    const double requests = static_cast<double>(lineCount(emulator.logPath()) - requests0);
    return {stats(bridgeCpu), stats(deviceCpu), requests / span / kManyDevices};
}

void printIdle(const char *what, const Idle &idle) {
    std::printf("%-28s bridge CPU %5.2f %% (max %5.2f)  device CPU %5.2f %% (max %5.2f)  "
                "requests %6.2f per device per s\n",
                what, idle.bridgeCpu.median, idle.bridgeCpu.max, idle.deviceCpu.median,
                idle.deviceCpu.max, idle.requestsPerDevice);
}

Load measure(pid_t pid, std::chrono::seconds length, const std::function<void()> &tick,
             std::chrono::milliseconds every) {
    const double cpu0 = cpuSeconds(pid);
    const auto t0 = Clock::now();
    auto next = t0;
    while (Clock::now() - t0 < length) {
        if (tick)
            tick();
        // Stepping from the planned time rather than from now keeps the rate steady whatever a
        // tick costs. After a slow tick, sleep_until returns at once until the schedule is caught
        // up.
        next += every;
        std::this_thread::sleep_until(next);
    }
    // The last sleep can run past the requested length, so the real elapsed time is the divisor: 3
    // CPU seconds in 60 s give 5 %.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return {100.0 * (cpuSeconds(pid) - cpu0) / seconds, statusMiB(pid, "VmRSS"),
            statusMiB(pid, "VmHWM")};
}

// Lines the file holds from `offset` to its end, and the end.
std::pair<size_t, off_t> linesFrom(const std::string &path, off_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    size_t lines = 0;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        lines += static_cast<size_t>(std::count(chunk, chunk + in.gcount(), '\n'));
        offset += in.gcount();
    }
    return {lines, offset};
}

struct IdleFigures {
    double requestsPerSecond = 0;
    double bridgeCpu = 0;
    double devicesCpu = 0;
};

// `devices` idle emulated devices (DAC read-back on) under one bridge
// (`program`, empty for ours) polling every `pollMs`, for `seconds`.
std::optional<IdleFigures> idleRun(const std::string &program, int devices, int pollMs,
                                   int seconds) {
    MqttBroker broker;
    EmulatorProcess emulator({"--devices", std::to_string(devices), "--inputs", "static"});
    std::vector<std::string> hosts;
    for (const auto &d : emulator.devices())
        hosts.push_back(d.host);
    MqttRecorder recorder(broker.port(), {"olvane/+/availability"});
    BridgeProcess bridge(
        bridgeConfig(broker.port(), hosts,
                     "poll_ms = " + std::to_string(pollMs) + "\nhome_assistant = false"),
        {}, false, program);
    if (!waitOnline(recorder, static_cast<size_t>(devices))) {
        std::fprintf(stderr, "mqtt_bench: not every device came online\n");
        return std::nullopt;
    }
    // The connects' own reads are over before the window opens.
    std::this_thread::sleep_for(2s);
    const off_t start = linesFrom(emulator.logPath(), 0).second;
    const double bridge0 = cpuSeconds(bridge.pid());
    const double devices0 = cpuSeconds(emulator.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double bridge1 = cpuSeconds(bridge.pid());
    const double devices1 = cpuSeconds(emulator.pid());
    const double length = std::chrono::duration<double>(Clock::now() - t0).count();
    const size_t requests = linesFrom(emulator.logPath(), start).first;
    return IdleFigures{static_cast<double>(requests) / length, 100.0 * (bridge1 - bridge0) / length,
                       100.0 * (devices1 - devices0) / length};
}

int idleComparison(int devices, int pollMs, int seconds, const std::string &other, int rounds) {
    std::vector<std::pair<std::string, std::string>> bridges = {{"this build", ""}};
    if (!other.empty())
        bridges.emplace_back("--compare", other);
    const double bound = 2.2 * devices * (1000.0 / pollMs);
    std::printf("%d idle devices, DAC read-back, poll_ms %d, %d s a run; bound %.0f requests/s "
                "(2.2 x devices x 1000 / poll_ms)\n",
                devices, pollMs, seconds, bound);
    std::vector<std::vector<IdleFigures>> figures(bridges.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < bridges.size(); ++k) {
            const size_t which = (k + static_cast<size_t>(round)) % bridges.size();
            const auto f = idleRun(bridges[which].second, devices, pollMs, seconds);
            if (!f)
                return 1;
            figures[which].push_back(*f);
            std::printf("round %d %-12s %9.0f requests/s (%.2f x bound, %.2f a device and "
                        "poll)  bridge CPU %5.1f %%  devices CPU %5.1f %%\n",
                        round, bridges[which].first.c_str(), f->requestsPerSecond,
                        f->requestsPerSecond / bound,
                        f->requestsPerSecond / (devices * 1000.0 / pollMs), f->bridgeCpu,
                        f->devicesCpu);
        }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<IdleFigures> medians;
    for (size_t k = 0; k < bridges.size(); ++k) {
        std::vector<double> rps, bridgeCpu, devicesCpu;
        for (const auto &f : figures[k]) {
            rps.push_back(f.requestsPerSecond);
            bridgeCpu.push_back(f.bridgeCpu);
            devicesCpu.push_back(f.devicesCpu);
        }
        medians.push_back({median(rps), median(bridgeCpu), median(devicesCpu)});
        std::printf("median %-12s %9.0f requests/s (%.2f x bound)  bridge CPU %5.1f %%  "
                    "devices CPU %5.1f %%\n",
                    bridges[k].first.c_str(), medians[k].requestsPerSecond,
                    medians[k].requestsPerSecond / bound, medians[k].bridgeCpu,
                    medians[k].devicesCpu);
    }
    if (medians.size() == 2)
        std::printf("ratio --compare / this build: requests %.1f x, bridge CPU %.1f x, devices "
                    "CPU %.1f x\n",
                    medians[1].requestsPerSecond / medians[0].requestsPerSecond,
                    medians[1].bridgeCpu / medians[0].bridgeCpu,
                    medians[1].devicesCpu / medians[0].devicesCpu);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int changes = 200;
    int seconds = 60;
    bool setOnly = false;
    int idleDevices = 0;
    int pollMs = 100;
    int rounds = 2;
    bool secondsGiven = false;
    std::string other;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--set-only") == 0)
            setOnly = true;
        else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc)
            idleDevices = std::clamp(std::atoi(argv[++i]), 1, 2000);
        else if (std::strcmp(argv[i], "--poll-ms") == 0 && i + 1 < argc)
            pollMs = std::clamp(std::atoi(argv[++i]), 10, 60000);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::clamp(std::atoi(argv[++i]), 1, 20);
        else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc)
            other = argv[++i];
        else if (std::strcmp(argv[i], "--changes") == 0 && i + 1 < argc)
            changes = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::clamp(std::atoi(argv[++i]), 1, 3600);
            secondsGiven = true;
        }
    if (idleDevices > 0)
        return idleComparison(idleDevices, pollMs, secondsGiven ? seconds : 20, other, rounds);
    if (setOnly) {
        printStats("set to device, 1 device", setLatency(changes));
        return 0;
    }
    std::printf("olvane-mqtt, %d changes per latency figure, %d s per 1000-device run\n", changes,
                seconds);
    printStats("change to message, 1 device, stream", changeLatency("", Follow::Stream, changes));
    printStats("change to message, 1 device, wait-for-change",
               changeLatency("", Follow::Wait, changes));
    printStats("change to message, 1 device, polling (poll_ms 100)",
               changeLatency("poll_ms = 100", Follow::Poll, changes));
    printStats("DAC change to message, 1 device, stream", dacLatency("", Follow::Stream, changes));
    printStats("DAC change to message, 1 device, polled (poll_ms 100)",
               dacLatency("poll_ms = 100", Follow::Wait, changes));
    printStats("set to device, 1 device", setLatency(changes));
    const int idleSeconds = std::min(seconds, 20);
    printIdle("1000 idle, stream:", idleLoad(Follow::Stream, idleSeconds));
    printIdle("1000 idle, polled (100 ms):", idleLoad(Follow::Wait, idleSeconds));

    MqttBroker broker;
    EmulatorProcess emulator(
        {"--devices", std::to_string(kManyDevices), "--inputs", "static", "--log", ""});
    std::vector<std::string> hosts;
    for (const auto &d : emulator.devices())
        hosts.push_back(d.host);
    MqttRecorder recorder(broker.port(),
                          {"olvane/+/line/0", "olvane/+/availability", "olvane/+/dac/1"});
    const auto started = Clock::now();
    BridgeProcess bridge(bridgeConfig(broker.port(), hosts));
    pinRun(broker, emulator, bridge);
    if (!waitOnline(recorder, kManyDevices)) {
        std::fprintf(stderr, "mqtt_bench: not every device came online\n");
        return 1;
    }
    pinRun(broker, emulator, bridge);
    std::printf("1000 devices online after %.1f s\n", msSince(started) / 1000.0);
    {
        const auto &one = emulator.device(kManyDevices / 2);
        printStats("DAC change to message, 1 of 1000 devices, stream",
                   dacLatency(recorder, one.host, one.serial, changes));
    }
    ChangeTimer timer(recorder);
    const Load idle = measure(bridge.pid(), std::chrono::seconds(seconds), nullptr, 1s);
    // 10 % of the devices each change line 0 once a second: one change every
    // 10 ms, round robin.
    const int changing = kManyDevices / 10;
    int next = 0;
    std::vector<bool> on(changing, false);
    const Load busy = measure(
        bridge.pid(), std::chrono::seconds(seconds),
        [&] {
            const int d = next++ % changing;
            on[d] = !on[d];
            const std::string &serial = emulator.device(static_cast<size_t>(d)).serial;
            timer.made(serial, on[d]);
            emulator.control("inputs " + serial + (on[d] ? " 0x1" : " 0x0"));
        },
        std::chrono::milliseconds(1000 / changing));
    timer.waitAll(5s);
    printStats("change to message, 1 of 1000 devices, stream", stats(timer.latencies()));
    std::printf("1000 devices idle:     bridge CPU %5.1f %% of a core, RSS %.1f MiB\n",
                idle.cpuPercent, idle.rssMiB);
    std::printf("100 changing per s:    bridge CPU %5.1f %% of a core, RSS %.1f MiB (peak %.1f "
                "MiB)\n",
                busy.cpuPercent, busy.rssMiB, busy.hwmMiB);
    std::printf("messages: %zu changes made, %zu lost, %zu unexpected (duplicates or stale)\n",
                timer.expected(), timer.lost(), timer.unexpected());
    return 0;
}
