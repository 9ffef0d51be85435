// A raw client for tests: a blocking TCP socket that sends and reads frames
// with the codec, every wait bounded by a deadline.
#pragma once

#include "protocol/Frame.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace olvane::test {

class FrameClient {
public:
    // Connects to address:port; throws std::runtime_error on failure.
    explicit FrameClient(uint16_t port, const std::string &address = "127.0.0.1");
    ~FrameClient();
    FrameClient(const FrameClient &) = delete;
    FrameClient &operator=(const FrameClient &) = delete;

    bool sendBytes(std::span<const uint8_t> bytes);
    // Sends a request with the next request id (1, 2, ...).
    bool sendFrame(uint8_t op, std::span<const uint8_t> payload = {});
    uint32_t lastRequestId() const { return requestId_; }

    // The next whole frame; nothing on time-out, close or malformed bytes.
    std::optional<protocol::Frame>
    readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // sendFrame + readFrame.
    std::optional<protocol::Frame>
    call(protocol::Op op, std::span<const uint8_t> payload = {},
         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // HELLO with status 0 expected; the identity or nothing.
    std::optional<protocol::Identity> hello();

    // Up to `max` bytes, whatever arrives first within the timeout.
    std::vector<uint8_t> readRaw(size_t max,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the peer closes (or resets) the connection within the timeout;
    // bytes that arrive before are discarded.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int fd_ = -1;
    uint32_t requestId_ = 0;
    std::vector<uint8_t> pending_;
    bool closed_ = false;
};

} // namespace olvane::test
