// A TLS 1.3 client with an external pre-shared key, as the library is, whose
// steps the test takes one at a time: the ClientHello may go out one byte
// first, and the client's Finished is held back until the test sends it. So
// a test can change the device's keys while a handshake is under way.
#pragma once

#include "FrameClient.h"
#include "protocol/Operations.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olvane::test {

class HeldHandshake {
public:
    // Connects to 127.0.0.1:port and makes the ClientHello for the key
    // NAME/secret (64 hex digits), sending nothing yet. Throws
    // std::runtime_error when it cannot.
    HeldHandshake(uint16_t port, const std::string &name, const std::string &secretHex);
    ~HeldHandshake();
    HeldHandshake(const HeldHandshake &) = delete;
    HeldHandshake &operator=(const HeldHandshake &) = delete;

    // Sends the ClientHello's first byte alone: the device sees a TLS client.
    bool sendFirstByte();
    // Sends the rest of the ClientHello and takes the device's answer up to
    // its Finished; the client's own Finished is held. False when the device
    // ended the handshake first.
    bool reachFinished();
    // Sends the held Finished (with the first call) and one request inside
    // the session; the reply's status, or nothing when the device closed
    // without one.
    std::optional<uint32_t> call(const protocol::Request &request);

private:
    // What OpenSSL wrote for the device, taken out of its buffer.
    std::vector<uint8_t> takeOutput();

    FrameClient socket_;
    SSL_CTX *context_ = nullptr;
    SSL *ssl_ = nullptr;
    // The key's name and secret, as the PSK callback reads them.
    std::pair<std::string, std::vector<uint8_t>> key_;
    std::vector<uint8_t> unsent_;
    uint32_t requestId_ = 0;
};

} // namespace olvane::test
