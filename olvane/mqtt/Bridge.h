// olvane-mqtt as a whole: the broker connection, one DeviceLink per device
// (listed, or found by scanning), the command workers, and the routing of
// received commands to the link that owns the device's serial. Commands for
// serials it does not serve are left alone: another bridge on the same broker
// may own them.
#pragma once

#include "CommandWorkers.h"
#include "Config.h"
#include "DeviceLink.h"
#include "HomeAssistant.h"
#include "MqttClient.h"
#include "Topics.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace olvane::mqtt {

class Bridge {
public:
    // Throws std::runtime_error when the broker client cannot be set up (a
    // secret file others can read, TLS files it cannot load).
    explicit Bridge(Config config);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    void start();
    // Publishes "offline" on the bridge's state, leaves the broker and ends
    // every thread.
    void stop();

private:
    void connected();
    void received(const MqttClient::Message &message);
    // The topic id of the serial (raw bytes) link found; nothing when another
    // link serves that serial already.
    std::optional<std::string> identified(DeviceLink &link, const std::string &serial);
    // A retained "online" for id arrived: published offline unless a link
    // of this bridge has the device online.
    void staleOnline(const std::string &id);
    void addHost(const std::string &host);
    void scanLoop();

    const Config config_;
    const Topics topics_;
    const HomeAssistant homeAssistant_;
    MqttClient client_;
    CommandWorkers workers_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<DeviceLink>> links_;
    std::set<std::string> hosts_;
    struct Owner {
        DeviceLink *link;
        std::string serial; // raw
    };
    std::map<std::string, Owner> byId_; // by topic id
    std::thread scanner_;
};

} // namespace olvane::mqtt
