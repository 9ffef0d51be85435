// A secured session's stream: TLS 1.3 with an external pre-shared key over a
// connected TcpSocket, psk_dhe_ke only, the two SHA-256 cipher suites only.
// OpenSSL works on memory buffers (tls/MemoryTls.h); every byte on the wire
// goes through the socket's own deadline-bounded sends and receives.
#pragma once

#include "ByteStream.h"
#include "ClientKeys.h"
#include "TcpSocket.h"

#include <memory>

struct ssl_st;

namespace olvane::library {

class TlsStream : public ByteStream {
public:
    // Takes over a connected socket; the handshake comes next.
    TlsStream(TcpSocket socket, ClientKey key);
    ~TlsStream() override;
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    // The TLS handshake with the key: Success only when the device accepted
    // the pre-shared key, AccessDenied for any other outcome (an unknown
    // name, a wrong secret, a device that does not speak TLS), Timeout when
    // the deadline passes first.
    uint32_t handshake(const Deadline &deadline);

    uint32_t sendAll(std::span<const uint8_t> bytes, const Deadline &deadline) override;
    uint32_t receiveSome(std::vector<uint8_t> &buffer, const Deadline &deadline) override;
    bool isOpen() const override { return socket_.isOpen(); }
    void close() override;

private:
    // Sends what OpenSSL has written to its outgoing buffer.
    uint32_t flush(const Deadline &deadline);
    // Receives from the socket into OpenSSL's incoming buffer.
    uint32_t fill(const Deadline &deadline);

    TcpSocket socket_;
    ClientKey key_;
    ssl_st *ssl_ = nullptr;
    std::vector<uint8_t> wire_;
};

} // namespace olvane::library
