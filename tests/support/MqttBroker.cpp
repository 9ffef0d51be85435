#include "MqttBroker.h"

#include "Loopback.h"

#include <mosquitto.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kToolLimit = std::chrono::seconds(30);

// A non-zero exit becomes an exception with the tool's error text, so the steps that follow can
// rely on its output files.
void run(const std::vector<std::string> &argv) {
    const ProcessResult r = runProcess(argv, kToolLimit);
    if (r.exitCode != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// An accepted TCP connection is proof enough; it is closed again without sending any MQTT packet.
bool listening(uint16_t port) {
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// The order matters: the CA's key and certificate must exist before they can sign the server's
// request.
TlsFiles makeTlsFiles(const TempDir &dir) {
    const std::string d = dir.path() + "/";
    TlsFiles files{d + "ca.crt", d + "server.crt", d + "server.key"};
    // -nodes leaves the keys unencrypted, so neither openssl nor mosquitto stops to ask for a
    // passphrase.
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {
        "openssl", "req",        "-x509", "-days",     "1", "-subj", "/CN=olvane test CA",
        "-keyout", d + "ca.key", "-out",  files.caFile};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    run(ca);
    std::vector<std::string> request = {"openssl",     "req",           "-new",
                                        "-subj",       "/CN=127.0.0.1", "-keyout",
                                        files.keyFile, "-out",          d + "server.csr"};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    run(request);
    // A client that checks the server's name compares the address it connected to with the IP
    // entries here. The entry is added at signing, through -extfile.
    const std::string ext = dir.write("server.ext", "subjectAltName=IP:127.0.0.1\n");
    run({"openssl", "x509", "-req", "-days", "1", "-in", d + "server.csr", "-CA", files.caFile,
         "-CAkey", d + "ca.key", "-CAcreateserial", "-extfile", ext, "-out", files.certFile});
    ::chmod(files.keyFile.c_str(), 0600);
    return files;
}

MqttBroker::MqttBroker(BrokerOptions options) : port_(options.port) {
    if (port_ == 0) {
        // Binding picks a free port, and the socket is closed at once because mosquitto has to
        // bind the same number itself.
        const int fd = bindLoopback(SOCK_STREAM, port_);
        ::close(fd);
    }
    // As root mosquitto would change to its own user and lose the test's files.
    std::string conf = "user root\npersistence false\nset_tcp_nodelay true\nlistener " +
                       std::to_string(port_) + " 127.0.0.1\n";
    // Anonymous access is spelled out in both branches, so the outcome does not hang on
    // mosquitto's default.
    if (options.users.empty()) {
        conf += "allow_anonymous true\n";
    } else {
        std::string users;
        for (const auto &[user, password] : options.users)
            users += user + ":" + password + "\n";
        // Hashed in place, so the password never shows on a command line.
        const std::string file = dir_.write("passwords", users, 0600);
        run({"mosquitto_passwd", "-U", file});
        conf += "allow_anonymous false\npassword_file " + file + "\n";
    }
    if (options.tls) {
        conf += "cafile " + options.tls->caFile + "\ncertfile " + options.tls->certFile +
                "\nkeyfile " + options.tls->keyFile + "\n";
    }
    const std::string confFile = dir_.write("mosquitto.conf", conf);
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"mosquitto", "-c", confFile},
                                              std::vector<std::string>{}, true);
    // Starting the process does not mean it listens yet, so the port is tried every 10 ms. The
    // zero wait asks whether mosquitto has already exited, for instance over a config it rejects,
    // which ends the loop early instead of after the full ten seconds.
    const auto deadline = Clock::now() + kStartLimit;
    while (!listening(port_)) {
        if (Clock::now() > deadline || process_->waitExit(std::chrono::milliseconds(0)))
            throw std::runtime_error("mosquitto did not listen on port " + std::to_string(port_));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

MqttBroker::~MqttBroker() {
    process_->stop();
}

pid_t MqttBroker::pid() const {
    return process_->pid();
}

void MqttBroker::kill() {
    process_->kill();
}

MqttRecorder::MqttRecorder(uint16_t port, const std::vector<std::string> &filters,
                           const RecorderLogin &login) {
    mosquitto_lib_init();
    // With no client id the library makes one up, which needs the clean session requested here.
    // Recorders on one broker thus don't take over each other's session. `this` comes back to the
    // callbacks as self.
    client_ = mosquitto_new(nullptr, true, this);
    if (!client_)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_message_callback_set(client_, &MqttRecorder::received);
    // As quick as the bridge, so that latencies measured through it are the bridge's.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    if (!login.username.empty())
        mosquitto_username_pw_set(client_, login.username.c_str(), login.password.c_str());
    if (!login.caFile.empty())
        mosquitto_tls_set(client_, login.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Runs on the network thread, once for each acknowledged subscribe call. Without a capture the
    // lambda converts to the plain function pointer the C library takes.
    mosquitto_subscribe_callback_set(client_, [](mosquitto *, void *self, int, int, const int *) {
        auto *r = static_cast<MqttRecorder *>(self);
        std::lock_guard lock(r->mutex_);
        ++r->subscribed_;
        r->arrived_.notify_all();
    });
    if (const int rc = mosquitto_connect(client_, "127.0.0.1", port, 30); rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("recorder connect: ") + mosquitto_strerror(rc));
    // The network thread must run before the wait below, since it is what reads the
    // acknowledgements and calls the subscribe callback.
    mosquitto_loop_start(client_);
    for (const auto &f : filters)
        mosquitto_subscribe(client_, nullptr, f.c_str(), 1);
    // Each filter is subscribed by a call of its own, so two filters need two acknowledgements.
    // With no filters the condition holds at once (0 == 0).
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kStartLimit, [&] { return subscribed_ == filters.size(); }))
        throw std::runtime_error("recorder: no subscription acknowledged");
}

// The network thread ends after the disconnect, and the unforced stop joins it. Only then may the
// client be destroyed, and no callback can touch the members any more.
MqttRecorder::~MqttRecorder() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void MqttRecorder::received(mosquitto *, void *self, const mosquitto_message *m) {
    auto *r = static_cast<MqttRecorder *>(self);
    // Copied because the library frees the message after the callback. The payload has no
    // terminating NUL, so its length decides, and bytes of any value survive.
    MqttMessage message{
        m->topic,
        std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen)),
        m->retain};
    std::function<void(const MqttMessage &)> seen;
    {
        // The message is stored before `seen` runs, so the callback finds it in messages(). The
        // function is copied and called after the lock is released; called under it, a callback
        // that uses count() or onMessage() would deadlock.
        std::lock_guard lock(r->mutex_);
        r->messages_.push_back(message);
        seen = r->seen_;
    }
    r->arrived_.notify_all();
    if (seen)
        seen(message);
}

// Hands the message over at QoS 1 without waiting for the broker's acknowledgement. A test that
// needs it delivered waits for it on a recorder subscribed to the topic.
void MqttRecorder::publish(const std::string &topic, const std::string &payload, bool retain) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
}

std::vector<MqttMessage> MqttRecorder::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

size_t MqttRecorder::count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::optional<MqttMessage>
MqttRecorder::waitFor(const std::function<bool(const MqttMessage &)> &match,
                      std::chrono::milliseconds limit, size_t from) const {
    std::unique_lock lock(mutex_);
    std::optional<MqttMessage> found;
    // Each message is tested once: with `from` 2 and five recorded, indices 2 to 4 are tried, then
    // `from` becomes 5 and the next wake-up starts there. `match` runs with mutex_ held, so it
    // must not call the recorder's own methods.
    arrived_.wait_for(lock, limit, [&] {
        for (size_t i = from; i < messages_.size(); ++i) {
            if (match(messages_[i])) {
                found = messages_[i];
                return true;
            }
        }
        from = messages_.size();
        return false;
    });
    return found;
}

bool MqttRecorder::waitFor(const std::string &topic, const std::string &payload,
                           std::chrono::milliseconds limit, size_t from) const {
    return waitFor([&](const MqttMessage &m) { return m.topic == topic && m.payload == payload; },
                   limit, from)
        .has_value();
}

std::optional<std::string> MqttRecorder::last(const std::string &topic) const {
    std::lock_guard lock(mutex_);
    // Searched from the newest back, so the first hit is the latest payload.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->topic == topic)
            return it->payload;
    return std::nullopt;
}

// Replaces the earlier function; an empty one ends the calls. received() may already hold a copy
// of the former, which can still run after this returns, so what it captures has to live that
// long.
void MqttRecorder::onMessage(std::function<void(const MqttMessage &)> seen) {
    std::lock_guard lock(mutex_);
    seen_ = std::move(seen);
}

} // namespace olvane::test
