// The device's side of secured sessions: TLS 1.3 with an external pre-shared
// key per client (the key file's NAME is the PSK identity), psk_dhe_ke only,
// the two SHA-256 cipher suites only, no certificates and no session tickets.
#pragma once

#include "access/KeyFile.h"

#include <asio/ip/address.hpp>
#include <asio/ssl.hpp>

#include <memory>
#include <string>
#include <vector>

namespace olvane::device {

using KeySet = std::shared_ptr<const KeyList>;

// What one handshake found out; attached to its SSL object while it runs.
struct PskHandshake {
    asio::ip::address peer;
    KeySet keys;
    SharedKey key;       // set once the client named a usable key
    std::string refusal; // why the handshake was refused, if we know
};

class PskServer {
public:
    PskServer();

    asio::ssl::context &context() { return context_; }
    // Attaches the handshake record to an SSL object of this context; it must
    // outlive the handshake.
    static void attach(SSL *ssl, PskHandshake *handshake);

private:
    asio::ssl::context context_;
};

} // namespace olvane::device
