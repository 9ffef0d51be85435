#include "access/PskServer.h"

#include "tls/MemoryTls.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace olvane::device {

namespace {

constexpr const char *kCipherSuites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// TLS_AES_128_GCM_SHA256: the PSK's hash is SHA-256, which both suites share.
constexpr unsigned char kSessionCipher[] = {0x13, 0x01};

// Asio keeps its own pointer in the SSL object's app data: ours has a slot of its own.
int handshakeSlot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int findSession(SSL *ssl, const unsigned char *identity, size_t length, SSL_SESSION **session) {
    *session = nullptr;
    auto *handshake = static_cast<PskHandshake *>(SSL_get_ex_data(ssl, handshakeSlot()));
    if (!handshake || !handshake->keys)
        return 0;
    const std::string_view name(reinterpret_cast<const char *>(identity), length);
    const SharedKey key = findKey(*handshake->keys, name);
    // Returning 0 ends the handshake: nothing else is offered in place of a PSK.
    if (!key) {
        handshake->refusal = "unknown identity";
        return 0;
    }
    if (!usableFrom(*key, handshake->peer)) {
        handshake->refusal = "not allowed from this address (key " + key->name + ")";
        return 0;
    }
    const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, kSessionCipher);
    SSL_SESSION *s = SSL_SESSION_new();
    if (!cipher || !s || !SSL_SESSION_set1_master_key(s, key->secret.data(), key->secret.size()) ||
        !SSL_SESSION_set_cipher(s, cipher) ||
        !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION)) {
        SSL_SESSION_free(s);
        return 0;
    }
    // Until the binder checks out, a wrong secret is the likely cause of failure.
    handshake->refusal = "bad key (key " + key->name + ")";
    handshake->key = key;
    *session = s;
    return 1;
}

} // namespace

PskServer::PskServer() : context_(asio::ssl::context::tls_server) {
    SSL_CTX *ctx = context_.native_handle();
    if (!SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_set_ciphersuites(ctx, kCipherSuites) || !SSL_CTX_set_num_tickets(ctx, 0)) {
        throw std::runtime_error("OpenSSL does not offer TLS 1.3 with " +
                                 std::string(kCipherSuites));
    }
    // Without SSL_OP_ALLOW_NO_DHE_KEX only psk_dhe_ke is accepted: every
    // session has forward secrecy.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // A session between records, and a handshake waiting for the client's
    // next flight, keep no record buffers.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_psk_find_session_callback(ctx, findSession);
    (void)tls::setKeyExchangeGroups(ctx, tls::Role::Server);
}

void PskServer::attach(SSL *ssl, PskHandshake *handshake) {
    if (ssl)
        SSL_set_ex_data(ssl, handshakeSlot(), handshake);
}

} // namespace olvane::device
