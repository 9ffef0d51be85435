// The device's web face: its own HTTPS page, a JSON API and Prometheus
// metrics, for the first device of the server, on the server's io_context.
// Logins are the keys (web=), and every request reaches the device through
// serveBatch as any other face's. The HTTP library stays behind this header:
// nothing here names its types, so the rest of the device keeps building
// with ASIO_NO_DEPRECATED.
#pragma once

#include "http/HttpOptions.h"
#include "protocol/Operations.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olvane::device {

struct DeviceHub;
struct SessionPolicy;

// What the face reaches: the device by its door (submit and the change
// stream), the keys, and the server's budget.
struct HttpReach {
    DeviceHub &hub;
    SessionPolicy &policy;
    protocol::Identity identity;
    // Whether the descriptor budget has room for one more connection.
    std::function<bool()> roomForConnection;
    std::string stateDir; // where a certificate the device made is kept
};

class HttpFace {
public:
    // Opens the listening socket and makes or reads the certificate; throws
    // std::runtime_error or std::system_error when it cannot.
    HttpFace(asio::io_context &io, const HttpOptions &options, HttpReach reach);
    ~HttpFace();
    HttpFace(const HttpFace &) = delete;
    HttpFace &operator=(const HttpFace &) = delete;

    asio::ip::address address() const;
    uint16_t port() const;
    // "https://127.0.0.1:8443/" (http:// when plain).
    std::string url() const;
    // "sha256:AB:..." of the certificate presented; empty when plain.
    const std::string &fingerprint() const;
    // Connections open now.
    size_t connections() const;
    // The keys were read again: sessions and event streams of a key that is
    // gone or changed in any field end.
    void keysChanged();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace olvane::device
