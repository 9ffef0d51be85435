// The broker connection: libmosquitto with its own network thread, a last
// will on the bridge's state topic, TLS and credentials, and reconnects with
// back-off from 1 s doubling to 30 s, also when the broker is down at start.
#pragma once

#include "Config.h"
#include "Publisher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace olvane::mqtt {

class MqttClient : public Publisher {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    struct Handlers {
        // On every connect, on the network thread: subscribe, publish "online"
        // on the will topic and the whole state here.
        std::function<void()> connected;
        // Every message received, on the network thread.
        std::function<void(const Message &)> received;
    };

    // Sets up the client (will, credentials, TLS); throws std::runtime_error
    // with a reason that never holds the password.
    MqttClient(const BrokerConfig &broker, int qos, std::string willTopic, Handlers handlers);
    ~MqttClient() override;
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Starts the network thread and the first connect attempt; a broker that
    // is not there yet is retried like a lost one.
    void start();
    // Publishes `payload` retained on the will topic, waits a moment for what
    // is still unsent (errors answering dropped commands, say), disconnects
    // cleanly and ends the network thread.
    void stop(const std::string &payload);

    void publish(const std::string &topic, const std::string &payload, bool retain) override;
    // With retainAsPublished a message keeps the retain flag it was
    // published with; without, only those the broker kept for the
    // subscription carry it.
    void subscribe(const std::string &filter, bool retainAsPublished = true);
    bool connected() const { return connected_; }

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onPublish(mosquitto *, void *self, int mid);
    // The network thread: libmosquitto's loop, begun again whenever it ends
    // before a stop.
    void runNetwork();
    // Waits until every message published is sent (and acknowledged, above
    // QoS 0), or until the limit.
    void drain(std::chrono::milliseconds limit);

    mosquitto *client_ = nullptr;
    BrokerConfig broker_;
    int qos_;
    std::string willTopic_;
    Handlers handlers_;
    std::atomic<bool> connected_{false};
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false; // guarded by stopMutex_
    std::thread network_;
    std::mutex unsentMutex_;
    std::condition_variable sent_;
    long unsent_ = 0;             // guarded by unsentMutex_
    bool trimAfterBurst_ = false; // guarded by unsentMutex_
};

} // namespace olvane::mqtt
