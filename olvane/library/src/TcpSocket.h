// A non-blocking TCP connection whose every wait ends at a deadline.
// Results are library error codes (protocol/ErrorCodes.h), 0 on success.
#pragma once

#include "Deadline.h"
#include "Resolver.h"

#include <cstdint>
#include <span>
#include <vector>

namespace olvane::library {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket() { close(); }
    TcpSocket(TcpSocket &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket &operator=(TcpSocket &&other) noexcept;
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Connects to address with no Nagle and with keepalive: 1225 nothing
    // listens, 1222 no route, 1460 no answer before the deadline.
    uint32_t connect(const SocketAddress &address, const Deadline &deadline);
    // 1236 when the peer is gone, 1460 when the deadline passes first.
    uint32_t sendAll(std::span<const uint8_t> bytes, const Deadline &deadline);
    // Appends at least one byte to buffer; 1236 when the peer closed or reset.
    uint32_t receiveSome(std::vector<uint8_t> &buffer, const Deadline &deadline);

    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

} // namespace olvane::library
