#include "TlsInMemory.h"

#include "tls/MemoryTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace olvane::bench {

namespace {

constexpr unsigned char kSuite[] = {0x13, 0x01}; // TLS_AES_128_GCM_SHA256
constexpr unsigned char kIdentity[] = "bench";
// The eight listed bytes are followed by 24 zero bytes. Both callbacks build their session from
// this array, so the two ends hold the same key.
const std::array<unsigned char, 32> kSecret{1, 2, 3, 4, 5, 6, 7, 8};

// Wraps the secret in a session object, the form in which OpenSSL's TLS 1.3 callbacks take an
// external PSK. Returns null if a step fails; SSL_SESSION_free accepts null, so a failed
// allocation takes the same path.
SSL_SESSION *pskSession(SSL *ssl) {
    SSL_SESSION *session = SSL_SESSION_new();
    const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, kSuite);
    if (!session || !cipher ||
        !SSL_SESSION_set1_master_key(session, kSecret.data(), kSecret.size()) ||
        !SSL_SESSION_set_cipher(session, cipher) ||
        !SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION)) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

// Client callback; OpenSSL takes ownership of the session, hence a new one per call. The identity
// goes without its terminating zero: sizeof is 6, so the length is 5.
int useSession(SSL *ssl, const EVP_MD *, const unsigned char **id, size_t *idLength,
               SSL_SESSION **session) {
    *session = pskSession(ssl);
    *id = kIdentity;
    *idLength = sizeof kIdentity - 1;
    return *session ? 1 : 0;
}

int findSession(SSL *ssl, const unsigned char *, size_t, SSL_SESSION **session) {
    *session = pskSession(ssl);
    return *session ? 1 : 0;
}

SSL_CTX *context(bool server) {
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    tls::setKeyExchangeGroups(ctx, server ? tls::Role::Server : tls::Role::Client);
    if (server)
        SSL_CTX_set_psk_find_session_callback(ctx, findSession);
    else
        SSL_CTX_set_psk_use_session_callback(ctx, useSession);
    return ctx;
}

// Moves what `from` wrote into what `to` reads.
void carry(SSL *from, SSL *to) {
    char *data = nullptr;
    // This only points into the write BIO's own buffer, so the bytes are copied to the peer before
    // the reset discards them. Without the reset they would be delivered again next time.
    const long pending = BIO_get_mem_data(SSL_get_wbio(from), &data);
    if (pending > 0)
        BIO_write(SSL_get_rbio(to), data, static_cast<int>(pending));
    (void)BIO_reset(SSL_get_wbio(from));
}

struct Pair {
    SSL_CTX *clientCtx = context(false);
    SSL_CTX *serverCtx = context(true);
    SSL *client = clientCtx ? SSL_new(clientCtx) : nullptr;
    SSL *server = serverCtx ? SSL_new(serverCtx) : nullptr;

    Pair() {
        if (!client || !server)
            return;
        // SSL_set_bio hands both BIOs to the SSL object, so the destructor frees no BIO itself.
        SSL_set_bio(client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
    }
    ~Pair() {
        SSL_free(client);
        SSL_free(server);
        SSL_CTX_free(clientCtx);
        SSL_CTX_free(serverCtx);
    }

    bool handshake() {
        if (!client || !server)
            return false;
        // Round 0 carries the client's hello over and the server's answer back; the client can
        // then finish in round 1 and the server right after it. The limit of 10 ends a handshake
        // that makes no progress.
        for (int round = 0; round < 10; ++round) {
            const int c = SSL_do_handshake(client);
            carry(client, server);
            const int s = SSL_do_handshake(server);
            carry(server, client);
            if (c == 1 && s == 1)
                return SSL_session_reused(client) == 1;
        }
        return false;
    }

    bool exchange(std::vector<unsigned char> &request, std::vector<unsigned char> &reply) {
        size_t done = 0;
        if (SSL_write_ex(client, request.data(), request.size(), &done) != 1)
            return false;
        // The record has to be in the server's BIO before the read, which would fail at once on an
        // empty one instead of waiting.
        carry(client, server);
        if (SSL_read_ex(server, request.data(), request.size(), &done) != 1)
            return false;
        if (SSL_write_ex(server, reply.data(), reply.size(), &done) != 1)
            return false;
        carry(server, client);
        return SSL_read_ex(client, reply.data(), reply.size(), &done) == 1;
    }
};

} // namespace

double tlsExchangeMicros(int blocks, int exchanges, size_t request, size_t reply) {
    Pair pair;
    if (!pair.handshake())
        return -1;
    std::vector<unsigned char> in(request, 0x5A), out(reply, 0xA5);
    std::vector<double> perExchange;
    for (int b = 0; b < blocks; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i)
            if (!pair.exchange(in, out))
                return -1;
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        perExchange.push_back(took.count() / exchanges);
    }
    std::sort(perExchange.begin(), perExchange.end());
    // The upper middle for an even count: 4 blocks give index 2, as 5 do. At least one block is
    // needed.
    return perExchange[perExchange.size() / 2];
}

double tlsExchangeBetweenMicros(int blocks, int exchanges, size_t request, size_t reply,
                                const std::function<void()> &between) {
    Pair pair;
    if (!pair.handshake())
        return -1;
    std::vector<unsigned char> in(request, 0x5A), out(reply, 0xA5);
    const auto blockMicros = [&](bool withTls) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i) {
            between();
            if (withTls && !pair.exchange(in, out))
                return -1.0;
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        return took.count() / exchanges;
    };
    std::vector<double> differences;
    for (int b = 0; b < blocks; ++b) {
        // Running the two kinds back to back lets slow drift of the machine largely cancel: 50 us
        // alone and 62 us with TLS give a difference of 12.
        const double alone = blockMicros(false);
        const double with = blockMicros(true);
        if (alone < 0 || with < 0)
            return -1;
        differences.push_back(with - alone);
    }
    std::sort(differences.begin(), differences.end());
    return differences[differences.size() / 2];
}

HandshakeMicros tlsHandshakeMicros(int handshakes) {
    using Clock = std::chrono::steady_clock;
    SSL_CTX *clientCtx = context(false);
    SSL_CTX *serverCtx = context(true);
    std::vector<double> hello, answer, finish, whole;
    const auto micros = [](Clock::time_point from) {
        return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    };
    for (int i = 0; i < handshakes && clientCtx && serverCtx; ++i) {
        const auto start = Clock::now();
        SSL *client = SSL_new(clientCtx);
        SSL *server = SSL_new(serverCtx);
        if (!client || !server) {
            SSL_free(client);
            SSL_free(server);
            break;
        }
        SSL_set_bio(client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
        // The three flights: the client's hello, the server's answer up to
        // its Finished, the client's Finished (and the server taking it).
        auto t = Clock::now();
        SSL_do_handshake(client);
        hello.push_back(micros(t));
        carry(client, server);
        t = Clock::now();
        SSL_do_handshake(server);
        answer.push_back(micros(t));
        carry(server, client);
        t = Clock::now();
        const bool done = SSL_do_handshake(client) == 1 && (carry(client, server), true) &&
                          SSL_do_handshake(server) == 1;
        finish.push_back(micros(t));
        SSL_free(client);
        SSL_free(server);
        if (!done)
            break;
        whole.push_back(micros(start));
    }
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
    if (whole.size() != static_cast<size_t>(handshakes) || whole.empty())
        return {-1, -1, -1, -1};
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(hello), median(answer), median(finish), median(whole)};
}

} // namespace olvane::bench
