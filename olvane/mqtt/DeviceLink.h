// One device as the bridge serves it: a watcher thread that connects (and
// reconnects with back-off), reads the device's identity and state, then
// follows its change stream (STATE_Subscribe), or on a device without one
// waits for changes (DIO_WaitChange, or DIO_ReadAll every poll_ms when the
// device lacks it) and reads what has no wait (the DAC outputs, the
// watchdog) every poll_ms, and hands it all to its PublishedDevice; and its
// CommandRunner, which runs the commands received for it on a second session.
// Nothing here writes to a device except a command.
#pragma once

#include "Command.h"
#include "CommandRunner.h"
#include "HomeAssistant.h"
#include "PublishedDevice.h"
#include "Publisher.h"
#include "Topics.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace olvane::mqtt {

struct LinkSettings {
    const Topics &topics;
    const HomeAssistant *homeAssistant; // null without Home Assistant
    Publisher &publisher;
    std::chrono::milliseconds poll;
};

class DeviceLink {
public:
    // `identified` is called on the watcher thread once the device's serial
    // (its raw bytes) is known after a connect; it returns the serial's topic
    // id, or nothing when another link already serves that serial (then this
    // one ends). `schedule` hands the link's runner to a command worker.
    DeviceLink(std::string host, LinkSettings settings,
               std::function<std::optional<std::string>(DeviceLink &, const std::string &serial)>
                   identified,
               std::function<void(CommandRunner &)> schedule);
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    const std::string &host() const { return host_; }

    void start();
    // Drops the queued commands (each answered on the error topic) and asks
    // the watcher to end; join() waits for it (at most one wait's time).
    void requestStop();
    void join();

    // Publishes availability, discovery and every known state again (after a
    // broker connect, or Home Assistant's restart).
    void publishAll();

    // Publishes the device offline unless it is online.
    void confirmOffline() { device_.confirmOffline(); }

    // The channel ranges the device reported at its last connect.
    std::array<Range, kChannels> ranges() const;
    // Queues a command (refused on the error topic when too many wait).
    void submit(Command command) { commands_.submit(std::move(command)); }

private:
    void watch();
    bool stopRequested();
    // Connects, reads identity and state and publishes them (only what
    // changed when the device was online); false, with the failure noted,
    // when it cannot.
    bool connect();
    // The device's identity and state through handle; false, with the
    // failure noted, when a call fails. rawSerial: the serial's bytes as sent.
    bool readDevice(uint32_t handle, std::string &rawSerial, DeviceInfo &info, DeviceState &state);
    // What the device reports beyond its lines, and which of it to poll;
    // false, with the failure noted, when a call fails.
    bool readReports(uint32_t handle, DeviceInfo &info, DeviceState &state);
    // Waits for changes and publishes them until a call fails or a stop.
    void serve();
    // Follows the device's change stream until a call fails or a stop; false
    // at once for a device without one.
    bool serveStream(uint32_t handle);
    // Reads and publishes what has no wait; false, with the failure noted,
    // when a call fails.
    bool pollReports(uint32_t handle);
    void closeSessions();
    void noteFailure(uint32_t code, const char *call);
    // Publishes the device offline, once, and says why (see sayReach).
    void goOffline(std::chrono::milliseconds retry);
    // A log line when what the watcher knows of the device changes (online,
    // refused with the reason and its fix, unreachable with the next try),
    // and the same one again at most every kRepeatEvery.
    void sayReach(int reach, uint32_t code, const std::string &line);
    bool waitForChange(uint32_t waitMs, uint32_t &levels, uint32_t &code, const char *&call);
    // The command session, or why there is none.
    CommandSession commandSession();
    bool sleepFor(std::chrono::milliseconds delay);

    const std::string host_;
    LinkSettings settings_;
    std::function<std::optional<std::string>(DeviceLink &, const std::string &)> identified_;

    PublishedDevice device_;
    CommandRunner commands_;

    // Guards everything below.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint32_t watchHandle_ = 0;
    uint32_t commandHandle_ = 0;
    uint32_t lastFailure_ = 0;
    const char *lastFailedCall_ = "";
    bool canWait_ = true;
    bool pollWatchdog_ = false; // a watchdog that can trip
    bool pollDac_ = false;      // DAC outputs the device reports
    // What the log last said of the device, and when (watcher thread only).
    int saidReach_ = 0;
    uint32_t saidCode_ = 0;
    std::chrono::steady_clock::time_point saidAt_{};
    std::thread watcher_;
};

} // namespace olvane::mqtt
