#include "tls/MemoryTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>

namespace olvane::tls {

SSL *newMemorySsl(SSL_CTX *context, Role role) {
    SSL *ssl = context ? SSL_new(context) : nullptr;
    if (!ssl)
        return nullptr;
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_bio(ssl, in, out);
    if (role == Role::Client)
        SSL_set_connect_state(ssl);
    else
        SSL_set_accept_state(ssl);
    return ssl;
}

bool setKeyExchangeGroups(SSL_CTX *context, Role role) {
    const char *groups = role == Role::Client ? "X25519:P-256" : "X25519:P-256:P-384:P-521";
    if (SSL_CTX_set1_groups_list(context, groups) == 1)
        return true;
    ERR_clear_error();
    return false;
}

void clearErrors() {
    // Clearing walks every slot of the queue; a look at an empty one is a
    // fraction of that, on every record of every session.
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

bool bytesAtHand(const SSL *ssl) {
    return SSL_has_pending(ssl) || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
}

} // namespace olvane::tls
