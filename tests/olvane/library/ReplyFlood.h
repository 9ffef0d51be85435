// A hostile network for the scan: answers the first probe on its port from
// several senders at once, each pouring out replies (and a share of replies to
// another nonce) as fast as sendmmsg takes them. Bounded: every sender stops
// when the flood is destroyed, after kMaxPerSender datagrams or after kMaxTime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace olvane::test {

class ReplyFlood {
public:
    static constexpr uint64_t kMaxPerSender = 4'000'000;
    static constexpr auto kMaxTime = std::chrono::seconds(4);

    // serials: how many devices the replies name in turn; 0 for a new serial
    // in every reply.
    ReplyFlood(unsigned senders, uint32_t serials);
    ~ReplyFlood();
    ReplyFlood(const ReplyFlood &) = delete;
    ReplyFlood &operator=(const ReplyFlood &) = delete;

    uint16_t port() const { return port_; }
    // Datagrams the senders handed to the kernel so far.
    uint64_t sent() const { return sent_.load(); }

private:
    void listen();
    void pour(unsigned sender, uint32_t nonce, const void *prober);

    unsigned senders_;
    uint32_t serials_;
    int socket_ = -1;
    int stop_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread listener_;
    std::vector<std::thread> pourers_;
};

} // namespace olvane::test
