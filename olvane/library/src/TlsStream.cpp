#include "TlsStream.h"

#include "protocol/ErrorCodes.h"
#include "tls/MemoryTls.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace olvane::library {

namespace {

constexpr const char *kCipherSuites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// TLS_AES_128_GCM_SHA256: the PSK's hash is SHA-256, which both suites share.
constexpr unsigned char kSessionCipher[] = {0x13, 0x01};
constexpr size_t kReadChunk = 512;

int keySlot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int useSession(SSL *ssl, const EVP_MD *md, const unsigned char **id, size_t *idLength,
               SSL_SESSION **session) {
    *session = nullptr;
    *id = nullptr;
    *idLength = 0;
    const auto *key = static_cast<const ClientKey *>(SSL_get_ex_data(ssl, keySlot()));
    const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, kSessionCipher);
    if (!key || !cipher)
        return 0;
    // After a HelloRetryRequest the hash is fixed; ours is SHA-256 or none.
    if (md && md != SSL_CIPHER_get_handshake_digest(cipher))
        return 0;
    SSL_SESSION *s = SSL_SESSION_new();
    if (!s || !SSL_SESSION_set1_master_key(s, key->secret.data(), key->secret.size()) ||
        !SSL_SESSION_set_cipher(s, cipher) ||
        !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION)) {
        SSL_SESSION_free(s);
        return 0;
    }
    *id = reinterpret_cast<const unsigned char *>(key->name.data());
    *idLength = key->name.size();
    *session = s;
    return 1;
}

// One context for the process: OpenSSL shares it between threads safely.
SSL_CTX *clientContext() {
    static SSL_CTX *const context = [] {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        if (ctx && (!SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) ||
                    !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) ||
                    !SSL_CTX_set_ciphersuites(ctx, kCipherSuites))) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
        if (ctx) {
            // Without SSL_OP_ALLOW_NO_DHE_KEX only psk_dhe_ke is offered.
            SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
            SSL_CTX_set_psk_use_session_callback(ctx, useSession);
            (void)tls::setKeyExchangeGroups(ctx, tls::Role::Client);
        }
        return ctx;
    }();
    return context;
}

} // namespace

TlsStream::TlsStream(TcpSocket socket, ClientKey key)
    : socket_(std::move(socket)), key_(std::move(key)) {
    ssl_ = tls::newMemorySsl(clientContext(), tls::Role::Client);
    if (ssl_)
        SSL_set_ex_data(ssl_, keySlot(), &key_);
}

TlsStream::~TlsStream() {
    SSL_free(ssl_);
    OPENSSL_cleanse(key_.secret.data(), key_.secret.size());
}

void TlsStream::close() {
    socket_.close();
}

uint32_t TlsStream::flush(const Deadline &deadline) {
    BIO *out = SSL_get_wbio(ssl_);
    char *data = nullptr;
    const long pending = BIO_get_mem_data(out, &data);
    if (pending <= 0)
        return code::Success;
    const uint32_t sent = socket_.sendAll(
        std::span(reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(pending)), deadline);
    (void)BIO_reset(out);
    return sent;
}

uint32_t TlsStream::fill(const Deadline &deadline) {
    wire_.clear();
    if (const uint32_t got = socket_.receiveSome(wire_, deadline); got != code::Success)
        return got;
    const int written = BIO_write(SSL_get_rbio(ssl_), wire_.data(), static_cast<int>(wire_.size()));
    return written == static_cast<int>(wire_.size()) ? code::Success : code::NotEnoughMemory;
}

uint32_t TlsStream::handshake(const Deadline &deadline) {
    if (!ssl_)
        return code::NotEnoughMemory;
    for (;;) {
        tls::clearErrors();
        const int done = SSL_do_handshake(ssl_);
        if (const uint32_t sent = flush(deadline); sent != code::Success)
            return sent == code::Timeout ? code::Timeout : code::AccessDenied;
        if (done == 1)
            break;
        if (SSL_get_error(ssl_, done) != SSL_ERROR_WANT_READ)
            return code::AccessDenied;
        if (const uint32_t got = fill(deadline); got != code::Success)
            return got == code::Timeout ? code::Timeout : code::AccessDenied;
    }
    // The handshake could only have finished with our key, since nothing else
    // was offered; checked all the same, as a certificate must never stand in.
    return SSL_session_reused(ssl_) == 1 ? code::Success : code::AccessDenied;
}

uint32_t TlsStream::sendAll(std::span<const uint8_t> bytes, const Deadline &deadline) {
    if (!socket_.isOpen())
        return code::ConnectionAborted;
    size_t written = 0;
    tls::clearErrors();
    // A memory buffer takes the whole record at once.
    if (!bytes.empty() && SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1)
        return code::ConnectionAborted;
    return flush(deadline);
}

uint32_t TlsStream::receiveSome(std::vector<uint8_t> &buffer, const Deadline &deadline) {
    if (!socket_.isOpen())
        return code::ConnectionAborted;
    for (;;) {
        // With nothing received yet a read could only ask for more: the
        // socket comes first.
        if (tls::bytesAtHand(ssl_)) {
            const size_t used = buffer.size();
            buffer.resize(used + kReadChunk);
            size_t got = 0;
            tls::clearErrors();
            const int ok = SSL_read_ex(ssl_, buffer.data() + used, kReadChunk, &got);
            buffer.resize(used + (ok == 1 ? got : 0));
            if (ok == 1)
                return code::Success;
            if (SSL_get_error(ssl_, ok) != SSL_ERROR_WANT_READ)
                return code::ConnectionAborted; // closed, or a record that does not authenticate
        }
        // What a read wrote (an answer to a key update) goes out before the wait.
        if (const uint32_t sent = flush(deadline); sent != code::Success)
            return sent;
        if (const uint32_t filled = fill(deadline); filled != code::Success)
            return filled;
    }
}

} // namespace olvane::library
