// Peers that break the protocol on purpose, for the error paths the emulator
// cannot produce: a TCP server that follows a script, and a discovery relay that
// surrounds a real device's reply with datagrams a client must ignore.
#pragma once

#include "protocol/Frame.h"

#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace olvane::test {

// Blocking helpers for scripts, each bounded by a few seconds.
bool readFrame(int fd, protocol::Frame &frame);
void writeBytes(int fd, std::span<const uint8_t> bytes);
// A well-formed reply to request, with this payload and status.
std::vector<uint8_t> replyTo(const protocol::Frame &request, std::span<const uint8_t> payload,
                             uint32_t status = 0);
// The identity payload of a device named FAKE-000001.
std::vector<uint8_t> fakeIdentity();

// Listens on 127.0.0.1; runs the script on each accepted connection in turn,
// then keeps the connection open until the client closes it or the server ends.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    uint16_t port() const { return port_; }

private:
    void run();

    Script script_;
    int listener_ = -1;
    int stop_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Listens for probes on a port of its own. For each probe it first sends the
// prober replies that are wrong in one way each (nonce, size, magic, version,
// type), then passes the probe to the device's discovery port and the device's
// reply back to the prober.
class DiscoveryRelay {
public:
    explicit DiscoveryRelay(uint16_t devicePort);
    ~DiscoveryRelay();
    DiscoveryRelay(const DiscoveryRelay &) = delete;
    DiscoveryRelay &operator=(const DiscoveryRelay &) = delete;

    uint16_t port() const { return port_; }

private:
    void run();

    uint16_t devicePort_;
    int front_ = -1; // faces the prober
    int back_ = -1;  // faces the device
    int stop_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace olvane::test
