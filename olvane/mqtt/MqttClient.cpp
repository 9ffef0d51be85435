#include "MqttClient.h"

#include "Log.h"
#include "SecretFile.h"
#include "secret/Secret.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace olvane::mqtt {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kLastRetrySeconds = 30;
// How long a stop waits for its last messages to leave.
constexpr auto kDrainLimit = std::chrono::seconds(2);
// Messages unsent at once that count as a burst (every state published again
// after a connect: some 60 a device).
constexpr long kBurst = 1000;

void libraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

void check(int rc, const std::string &what) {
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

const char *orNull(const std::string &text) {
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

MqttClient::MqttClient(const BrokerConfig &broker, int qos, std::string willTopic,
                       Handlers handlers)
    : broker_(broker), qos_(qos), willTopic_(std::move(willTopic)), handlers_(std::move(handlers)) {
    libraryInit();
    client_ = mosquitto_new(broker_.clientId.c_str(), true, this);
    if (!client_)
        throw std::runtime_error("cannot create the MQTT client");
    // A setting refused below (a password file others can read) ends the
    // construction, and no destructor runs to free the client.
    std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> owned(client_, &mosquitto_destroy);
    // Version 5 for its retain-as-published subscriptions: only then does a
    // command published retained still say so when it arrives live.
    check(mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5),
          "protocol version");
    // Every state is a small message of its own: Nagle's algorithm would hold
    // one back until the last one is acknowledged, up to 40 ms.
    check(mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
    mosquitto_connect_callback_set(client_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(client_, &MqttClient::onMessage);
    mosquitto_publish_callback_set(client_, &MqttClient::onPublish);
    check(mosquitto_reconnect_delay_set(client_, kFirstRetrySeconds, kLastRetrySeconds, true),
          "reconnect delay");
    const std::string offline = "offline";
    check(mosquitto_will_set(client_, willTopic_.c_str(), static_cast<int>(offline.size()),
                             offline.data(), qos_, true),
          "last will on " + willTopic_);
    if (!broker_.username.empty()) {
        std::string password;
        if (!broker_.passwordFile.empty())
            password = readSecretFile(broker_.passwordFile);
        const int set =
            mosquitto_username_pw_set(client_, broker_.username.c_str(), orNull(password));
        secret::wipe(password); // libmosquitto keeps its own copy
        check(set, "credentials");
    }
    if (!broker_.caFile.empty()) {
        if (!broker_.keyFile.empty())
            checkPrivateFile(broker_.keyFile);
        check(mosquitto_tls_set(client_, broker_.caFile.c_str(), nullptr, orNull(broker_.certFile),
                                orNull(broker_.keyFile), nullptr),
              "TLS files (" + broker_.caFile + ")");
    }
    owned.release();
}

MqttClient::~MqttClient() {
    if (network_.joinable()) {
        {
            std::lock_guard lock(stopMutex_);
            stopping_ = true;
        }
        stopWake_.notify_all();
        mosquitto_disconnect(client_);
        network_.join();
    }
    mosquitto_destroy(client_);
}

void MqttClient::runNetwork() {
    while (true) {
        const int rc = mosquitto_loop_forever(client_, -1, 1);
        std::unique_lock lock(stopMutex_);
        if (stopping_)
            return;
        // libmosquitto's loop ends for good on errors it counts fatal, as
        // when a broker dies in the middle of a packet under load; the
        // bridge goes on trying all the same.
        log(std::string("broker connection: ") + mosquitto_strerror(rc) + "; reconnecting");
        if (stopWake_.wait_for(lock, std::chrono::seconds(kFirstRetrySeconds),
                               [this] { return stopping_; }))
            return;
        lock.unlock();
        mosquitto_reconnect(client_); // a failure here is retried by the loop
    }
}

void MqttClient::start() {
    check(mosquitto_threaded_set(client_, true), "network thread");
    // The first connect before the network thread: a loop begun earlier would
    // reconnect on its own meanwhile, racing this connect for the socket. A
    // connect that fails here is retried by the loop like a lost broker.
    const int rc =
        mosquitto_connect_async(client_, broker_.host.c_str(), broker_.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        log("broker " + broker_.host + ":" + std::to_string(broker_.port) + ": " +
            mosquitto_strerror(rc) + "; retrying");
    }
    network_ = std::thread([this] { runNetwork(); });
}

void MqttClient::stop(const std::string &payload) {
    if (connected_) {
        publish(willTopic_, payload, true);
        drain(kDrainLimit);
    }
    connected_ = false;
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    mosquitto_disconnect(client_);
    if (network_.joinable())
        network_.join();
}

void MqttClient::publish(const std::string &topic, const std::string &payload, bool retain) {
    if (!connected_)
        return;
    {
        std::lock_guard lock(unsentMutex_);
        if (++unsent_ >= kBurst)
            trimAfterBurst_ = true;
    }
    if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos_, retain) != MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(unsentMutex_);
        --unsent_;
    }
}

void MqttClient::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(unsentMutex_);
    sent_.wait_for(lock, limit, [this] { return unsent_ <= 0; });
}

void MqttClient::onPublish(mosquitto *, void *self, int) {
    auto *client = static_cast<MqttClient *>(self);
    bool trim = false;
    {
        std::lock_guard lock(client->unsentMutex_);
        // A count gone wrong costs a stop at most its wait.
        client->unsent_ = std::max(0L, client->unsent_ - 1);
        client->sent_.notify_all();
        trim = client->unsent_ == 0 && client->trimAfterBurst_;
        if (trim)
            client->trimAfterBurst_ = false;
    }
    // A burst's messages, made on every device's thread and freed here, leave
    // the heap full of holes that glibc keeps; handed back once it is sent,
    // a broker that restarts now and then costs no memory for good.
    if (trim)
        malloc_trim(0);
}

void MqttClient::subscribe(const std::string &filter, bool retainAsPublished) {
    mosquitto_subscribe_v5(client_, nullptr, filter.c_str(), qos_,
                           retainAsPublished ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0, nullptr);
}

void MqttClient::onConnect(mosquitto *, void *self, int rc) {
    auto *client = static_cast<MqttClient *>(self);
    if (rc != 0) {
        log(std::string("broker refused the connection: ") + mosquitto_connack_string(rc));
        return;
    }
    log("connected to " + client->broker_.host + ":" + std::to_string(client->broker_.port));
    client->connected_ = true;
    client->handlers_.connected();
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc) {
    auto *client = static_cast<MqttClient *>(self);
    if (client->connected_ && rc != 0)
        log(std::string("lost the broker: ") + mosquitto_strerror(rc) + "; reconnecting");
    client->connected_ = false;
    // What was unsent goes with the connection: it never reports.
    std::lock_guard lock(client->unsentMutex_);
    client->unsent_ = 0;
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *m) {
    auto *client = static_cast<MqttClient *>(self);
    Message message{
        m->topic,
        std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen)),
        m->retain};
    client->handlers_.received(message);
}

} // namespace olvane::mqtt
