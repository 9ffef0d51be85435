// The byte stream of one device connection: the TCP socket itself, or TLS
// over it once a secured session starts. Request handling sees only reads and
// writes, whichever it is.
//
// TLS runs on two memory buffers of OpenSSL's, pumped here: a record is
// decrypted as soon as its bytes arrive, and a reply is encrypted and written
// straight to the socket as a plain reply is, without a turn of the event
// loop in between.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace olvane::device {

class SessionStream {
public:
    explicit SessionStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    ~SessionStream();
    SessionStream(const SessionStream &) = delete;
    SessionStream &operator=(const SessionStream &) = delete;

    asio::ip::tcp::socket &socket() { return socket_; }
    bool secured() const { return ssl_ != nullptr; }

    // From now on every byte goes through TLS as the server; returns the SSL
    // object so the caller can attach what its callbacks need (null when
    // there is no memory for it: the handshake then fails).
    SSL *startTls(asio::ssl::context &context);

    // Runs the server's handshake; handler(error_code) once it is done or failed.
    template <typename Handler> void asyncHandshake(Handler &&handler) {
        handshakeStep(Done(std::forward<Handler>(handler)));
    }

    // handler(error_code, bytes) with at least one byte, or an error (eof when
    // the peer closed). Never runs the handler before returning.
    template <typename Handler> void asyncReadSome(asio::mutable_buffer buffer, Handler &&handler) {
        if (!ssl_) {
            socket_.async_read_some(buffer, std::forward<Handler>(handler));
            return;
        }
        // With no record at hand a read can only fail: the socket comes first.
        size_t got = 0;
        const asio::error_code ec =
            bytesAtHand() ? decrypt(buffer, got) : asio::error_code(asio::error::would_block);
        if (ec == asio::error::would_block) {
            awaitRecord(buffer, std::forward<Handler>(handler));
            return;
        }
        asio::post(socket_.get_executor(),
                   [h = std::forward<Handler>(handler), ec, got]() mutable { h(ec, got); });
    }

    // Writes what the socket takes now without waiting. Over TLS it is all
    // or nothing: 0 bytes and would_block mean the bytes are encrypted and
    // waiting for the socket, and the asyncWrite that must follow with the
    // same bytes only waits for them to leave.
    size_t writeSome(asio::const_buffer buffer, asio::error_code &ec);

    template <typename Handler> void asyncWrite(asio::const_buffer buffer, Handler &&handler) {
        if (!ssl_) {
            asio::async_write(socket_, buffer, std::forward<Handler>(handler));
            return;
        }
        asio::error_code ec;
        if (!encryptedAhead_)
            encrypt(buffer, ec);
        encryptedAhead_ = false;
        const size_t size = buffer.size();
        if (ec) {
            asio::post(socket_.get_executor(),
                       [h = std::forward<Handler>(handler), ec]() mutable { h(ec, 0); });
            return;
        }
        whenSent(Done([h = std::forward<Handler>(handler),
                       size](const asio::error_code &e) mutable { h(e, e ? 0 : size); }));
    }

    void close() {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    using Done = std::function<void(const asio::error_code &)>;

    template <typename Handler> void awaitRecord(asio::mutable_buffer buffer, Handler &&handler) {
        socket_.async_read_some(
            asio::buffer(cipherIn_),
            [this, buffer, h = std::forward<Handler>(handler)](const asio::error_code &ec,
                                                               size_t n) mutable {
                if (ec) {
                    h(ec, 0);
                    return;
                }
                size_t got = 0;
                asio::error_code result = take(n);
                if (!result)
                    result = decrypt(buffer, got);
                if (result == asio::error::would_block) {
                    awaitRecord(buffer, std::move(h));
                    return;
                }
                h(result, got);
            });
    }

    void handshakeStep(Done done);
    bool bytesAtHand() const;
    // One SSL_read into buffer: success, would_block (a record is incomplete),
    // eof, or connection_aborted for anything that does not authenticate.
    asio::error_code decrypt(asio::mutable_buffer buffer, size_t &got);
    // Hands n bytes of cipherIn_ to OpenSSL.
    asio::error_code take(size_t n);
    // Encrypts buffer into pending_.
    bool encrypt(asio::const_buffer buffer, asio::error_code &ec);
    // Moves what OpenSSL wrote into pending_.
    void queueOutput();
    // Writes pending_ to the socket as far as it takes it now.
    void sendNow(asio::error_code &ec);
    // done() once every byte queued so far has left (or the socket failed);
    // holds one waiter at a time, as the connection writes one reply at a time.
    void whenSent(Done done);
    void startSending();

    asio::ip::tcp::socket socket_;
    SSL *ssl_ = nullptr;
    // Ciphertext as it arrives, before OpenSSL takes it; made with the TLS
    // object, so a plain connection or one still in its first bytes costs
    // none of it. A record larger than this is taken in parts.
    std::vector<uint8_t> cipherIn_;
    // Ciphertext not yet written, and what an asynchronous write is sending.
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> sending_;
    bool writing_ = false;
    bool encryptedAhead_ = false;
    Done sent_;
};

} // namespace olvane::device
