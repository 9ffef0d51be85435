#include "DiscoveryResponder.h"

#include "protocol/Discovery.h"

namespace olvane::device {

namespace {

// Each reply waits a random delay up to this, so a thousand devices do not
// answer in one burst.
constexpr int kMaxReplyDelayMs = 20;
// Replies waiting to be sent, at most; a probe flood cannot grow memory past it.
constexpr size_t kMaxPendingReplies = 32768;

} // namespace

DiscoveryResponder::DiscoveryResponder(asio::io_context &io,
                                       const asio::ip::udp::endpoint &endpoint,
                                       const std::vector<std::unique_ptr<DeviceHub>> &hubs)
    : socket_(io, endpoint.protocol()), hubs_(hubs), random_(std::random_device{}()) {
    socket_.set_option(asio::socket_base::reuse_address(true));
    socket_.set_option(asio::socket_base::broadcast(true));
    socket_.bind(endpoint);
}

void DiscoveryResponder::start() {
    receive();
}

void DiscoveryResponder::receive() {
    socket_.async_receive_from(
        asio::buffer(in_), from_,
        [this](const asio::error_code &ec, size_t n) {
            if (ec == asio::error::operation_aborted)
                return;
            // Other errors (an ICMP report of an earlier
            // send) concern no one here: keep listening.
            if (!ec) {
                if (auto nonce = protocol::decodeProbe(std::span(in_.data(), n)))
                    answer(*nonce, from_);
            }
            receive();
        });
}

void DiscoveryResponder::answer(uint32_t nonce, const asio::ip::udp::endpoint &to) {
    std::uniform_int_distribution<int> delay(0, kMaxReplyDelayMs);
    for (const auto &hub : hubs_) {
        if ((hub->discoverable && !hub->discoverable()) || pending_ >= kMaxPendingReplies)
            continue;
        ++pending_;
        auto reply = std::make_shared<protocol::Datagram>(protocol::encodeReply(
            {nonce, hub->core.device().port(), hub->core.device().serial(), keysRequired_}));
        auto timer = std::make_shared<asio::steady_timer>(
            socket_.get_executor(), std::chrono::milliseconds(delay(random_)));
        timer->async_wait([this, timer, reply, to](const asio::error_code &ec) {
            if (ec) {
                --pending_;
                return;
            }
            socket_.async_send_to(asio::buffer(*reply), to,
                                  [this, reply](const asio::error_code &, size_t) { --pending_; });
        });
    }
}

} // namespace olvane::device
