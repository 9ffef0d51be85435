// A TCP connection to a device whose every wait ends at a deadline, and the
// socket pieces the scanner shares with it. Results are library error codes
// (protocol/ErrorCodes.h), 0 on success.
#pragma once

#include "ByteStream.h"
#include "Deadline.h"
#include "SocketAddress.h"

#include <cstdint>
#include <span>
#include <sys/socket.h>
#include <vector>

namespace olvane::library {

// Waits until fd is ready for events or the deadline passes: > 0 ready,
// 0 deadline passed, < 0 poll failed (errno set). Interrupted waits resume.
int waitReady(int fd, short events, const Deadline &deadline);

class TcpSocket : public ByteStream {
public:
    TcpSocket() = default;
    ~TcpSocket() override { close(); }
    TcpSocket(TcpSocket &&other) noexcept : fd_(other.fd_), blocksInRecv_(other.blocksInRecv_) {
        other.fd_ = -1;
    }
    TcpSocket &operator=(TcpSocket &&other) noexcept;
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Connects to address with no Nagle and with keepalive: ConnectionRefused
    // when nothing listens, NoNetwork without a route, Timeout when nothing
    // answers before the deadline.
    uint32_t connect(const SocketAddress &address, const Deadline &deadline);
    // ConnectionAborted when the peer is gone, Timeout when the deadline passes first.
    uint32_t sendAll(std::span<const uint8_t> bytes, const Deadline &deadline) override;
    // Appends at least one byte to buffer; ConnectionAborted when the peer
    // closed or reset, Timeout when the deadline passes first.
    uint32_t receiveSome(std::vector<uint8_t> &buffer, const Deadline &deadline) override;

    bool isOpen() const override { return fd_ >= 0; }
    void close() override;

private:
    enum class Received { Some, Nothing, Failed };
    Received receiveInto(std::vector<uint8_t> &buffer, int flags);

    int fd_ = -1;
    bool blocksInRecv_ = false;
};

} // namespace olvane::library
