// The byte stream of one device connection: the TCP socket itself, or TLS
// over it once a secured session starts. Request handling sees only reads and
// writes, whichever it is.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <memory>

namespace olvane::device {

class SessionStream {
public:
    explicit SessionStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    asio::ip::tcp::socket &socket() { return socket_; }
    bool secured() const { return tls_ != nullptr; }

    // From now on every byte goes through TLS as the server; returns the SSL
    // object so the caller can attach what its callbacks need.
    SSL *startTls(asio::ssl::context &context) {
        tls_ = std::make_unique<Tls>(socket_, context);
        return tls_->native_handle();
    }

    template <typename Handler> void asyncHandshake(Handler &&handler) {
        tls_->async_handshake(asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    template <typename Handler> void asyncReadSome(asio::mutable_buffer buffer, Handler &&handler) {
        if (tls_)
            tls_->async_read_some(buffer, std::forward<Handler>(handler));
        else
            socket_.async_read_some(buffer, std::forward<Handler>(handler));
    }

    // Writes what the socket takes now without waiting. TLS writes always go
    // through asyncWrite (0 bytes and would_block here), since a record cannot
    // be half sent and half dropped.
    size_t writeSome(asio::const_buffer buffer, asio::error_code &ec) {
        if (tls_) {
            ec = asio::error::would_block;
            return 0;
        }
        return socket_.write_some(buffer, ec);
    }

    template <typename Handler> void asyncWrite(asio::const_buffer buffer, Handler &&handler) {
        if (tls_)
            asio::async_write(*tls_, buffer, std::forward<Handler>(handler));
        else
            asio::async_write(socket_, buffer, std::forward<Handler>(handler));
    }

    void close() {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    using Tls = asio::ssl::stream<asio::ip::tcp::socket &>;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<Tls> tls_;
};

} // namespace olvane::device
