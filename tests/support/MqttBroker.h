// A mosquitto broker for a test: its own generated config on a free loopback
// port, persistence off, optionally with a password file or TLS, stopped by
// its pid. And a subscriber that records what arrives, to wait on.
#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace olvane::test {

// Files for a TLS listener on 127.0.0.1, made by openssl: a CA and a server
// certificate signed by it.
struct TlsFiles {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
TlsFiles makeTlsFiles(const TempDir &dir);

struct BrokerOptions {
    uint16_t port = 0; // 0: a free one
    // username:password pairs the broker accepts; none: anonymous clients.
    std::vector<std::pair<std::string, std::string>> users;
    const TlsFiles *tls = nullptr;
};

class MqttBroker {
public:
    // Throws std::runtime_error when it does not listen in time.
    explicit MqttBroker(BrokerOptions options = {});
    ~MqttBroker();
    uint16_t port() const { return port_; }
    pid_t pid() const;
    void kill(); // SIGKILL, as a crash

private:
    TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

struct RecorderLogin {
    std::string username; // none: anonymous
    std::string password;
    std::string caFile; // TLS when set
};

// A client of the test's broker that records every message on its filters.
class MqttRecorder {
public:
    // Connected and subscribed when it returns; throws when it cannot.
    MqttRecorder(uint16_t port, const std::vector<std::string> &filters,
                 const RecorderLogin &login = {});
    ~MqttRecorder();
    MqttRecorder(const MqttRecorder &) = delete;
    MqttRecorder &operator=(const MqttRecorder &) = delete;

    void publish(const std::string &topic, const std::string &payload, bool retain = false);

    // Messages recorded so far.
    std::vector<MqttMessage> messages() const;
    size_t count() const;
    // Waits until a message from index `from` on satisfies `match`; that
    // message, or nothing at the deadline.
    std::optional<MqttMessage> waitFor(const std::function<bool(const MqttMessage &)> &match,
                                       std::chrono::milliseconds limit, size_t from = 0) const;
    // The same for a topic and payload.
    bool waitFor(const std::string &topic, const std::string &payload,
                 std::chrono::milliseconds limit, size_t from = 0) const;
    // The last payload on `topic`, or nothing.
    std::optional<std::string> last(const std::string &topic) const;
    // Calls `seen` for every message as it arrives, on the client's thread.
    void onMessage(std::function<void(const MqttMessage &)> seen);

private:
    static void received(mosquitto *, void *self, const mosquitto_message *m);

    mosquitto *client_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<MqttMessage> messages_;
    size_t subscribed_ = 0;
    std::function<void(const MqttMessage &)> seen_;
};

} // namespace olvane::test
