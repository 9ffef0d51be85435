#include "SessionStream.h"

#include "tls/MemoryTls.h"

#include <climits>

namespace olvane::device {

SessionStream::~SessionStream() {
    SSL_free(ssl_);
}

namespace {

constexpr size_t kCipherChunk = 4096;

} // namespace

SSL *SessionStream::startTls(asio::ssl::context &context) {
    ssl_ = tls::newMemorySsl(context.native_handle(), tls::Role::Server);
    cipherIn_.resize(kCipherChunk);
    return ssl_;
}

void SessionStream::handshakeStep(Done done) {
    if (!ssl_) {
        asio::post(socket_.get_executor(), [done] { done(asio::error::no_memory); });
        return;
    }
    tls::clearErrors();
    const int result = SSL_do_handshake(ssl_);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    queueOutput();
    if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) {
        // The alert goes out if the socket takes it now; the session ends either way.
        asio::error_code ignored;
        if (!writing_)
            sendNow(ignored);
        asio::post(socket_.get_executor(), [done] { done(asio::error::access_denied); });
        return;
    }
    const bool finished = error == SSL_ERROR_NONE;
    whenSent([this, done, finished](const asio::error_code &ec) {
        if (ec || finished) {
            done(ec);
            return;
        }
        socket_.async_read_some(asio::buffer(cipherIn_),
                                [this, done](const asio::error_code &e, size_t n) {
                                    if (e) {
                                        done(e);
                                        return;
                                    }
                                    if (const asio::error_code taken = take(n)) {
                                        done(taken);
                                        return;
                                    }
                                    handshakeStep(done);
                                });
    });
}

bool SessionStream::bytesAtHand() const {
    return tls::bytesAtHand(ssl_);
}

asio::error_code SessionStream::decrypt(asio::mutable_buffer buffer, size_t &got) {
    got = 0;
    tls::clearErrors();
    const int ok = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got);
    const int error = ok == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, ok);
    // A read may answer the peer (a key update): that goes out ahead of the
    // next reply, in order.
    queueOutput();
    switch (error) {
    case SSL_ERROR_NONE:
        return {};
    case SSL_ERROR_WANT_READ:
        return asio::error::would_block;
    case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
    default:
        return asio::error::connection_aborted;
    }
}

asio::error_code SessionStream::take(size_t n) {
    const int written = BIO_write(SSL_get_rbio(ssl_), cipherIn_.data(), static_cast<int>(n));
    return written == static_cast<int>(n) ? asio::error_code() : asio::error::no_memory;
}

bool SessionStream::encrypt(asio::const_buffer buffer, asio::error_code &ec) {
    size_t written = 0;
    tls::clearErrors();
    if (buffer.size() > 0 && SSL_write_ex(ssl_, buffer.data(), buffer.size(), &written) != 1) {
        ec = asio::error::connection_aborted;
        return false;
    }
    queueOutput();
    return true;
}

void SessionStream::queueOutput() {
    BIO *out = SSL_get_wbio(ssl_);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size <= 0)
        return;
    pending_.insert(pending_.end(), data, data + size);
    (void)BIO_reset(out);
}

void SessionStream::sendNow(asio::error_code &ec) {
    size_t sent = 0;
    while (sent < pending_.size()) {
        const size_t n =
            socket_.write_some(asio::buffer(pending_.data() + sent, pending_.size() - sent), ec);
        if (ec)
            break;
        sent += n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
}

size_t SessionStream::writeSome(asio::const_buffer buffer, asio::error_code &ec) {
    ec.clear();
    if (!ssl_)
        return socket_.write_some(buffer, ec);
    if (!encrypt(buffer, ec))
        return 0;
    if (!writing_)
        sendNow(ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
        return 0;
    if (!writing_ && pending_.empty()) {
        ec.clear();
        return buffer.size();
    }
    encryptedAhead_ = true;
    ec = asio::error::would_block;
    return 0;
}

void SessionStream::whenSent(Done done) {
    if (!writing_ && pending_.empty()) {
        asio::post(socket_.get_executor(), [done] { done({}); });
        return;
    }
    sent_ = std::move(done);
    startSending();
}

void SessionStream::startSending() {
    if (writing_ || pending_.empty())
        return;
    writing_ = true;
    sending_.swap(pending_);
    asio::async_write(socket_, asio::buffer(sending_), [this](const asio::error_code &ec, size_t) {
        writing_ = false;
        sending_.clear();
        if (!ec && !pending_.empty()) {
            startSending();
            return;
        }
        Done done = std::move(sent_);
        sent_ = nullptr;
        if (done)
            done(ec);
    });
}

} // namespace olvane::device
