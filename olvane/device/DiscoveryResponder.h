// Answers discovery probes on one UDP socket for every device served, emulated
// or on a board.
#pragma once

#include "DeviceHub.h"
#include "protocol/Discovery.h"

#include <asio.hpp>

#include <memory>
#include <random>
#include <vector>

namespace olvane::device {

class DiscoveryResponder {
public:
    DiscoveryResponder(asio::io_context &io, const asio::ip::udp::endpoint &endpoint,
                       const std::vector<std::unique_ptr<DeviceHub>> &hubs);
    uint16_t port() const { return socket_.local_endpoint().port(); }
    void start();
    // Replies say that the devices serve secured sessions only.
    void announceKeys(bool required) { keysRequired_ = required; }

private:
    void receive();
    void answer(uint32_t nonce, const asio::ip::udp::endpoint &to);

    asio::ip::udp::socket socket_;
    const std::vector<std::unique_ptr<DeviceHub>> &hubs_;
    // One byte more than a probe, so a longer datagram shows as too long.
    std::array<uint8_t, protocol::kDatagramSize + 1> in_{};
    asio::ip::udp::endpoint from_;
    std::mt19937 random_;
    size_t pending_ = 0;
    bool keysRequired_ = false;
};

} // namespace olvane::device
