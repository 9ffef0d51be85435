// TLS over two memory buffers of OpenSSL's, as both ends run it: OpenSSL
// reads ciphertext from one and writes ciphertext to the other, and the
// caller moves those bytes to and from its own socket with its own waits.
// Used by the device and by the library (which exports none of it).
#pragma once

#include <openssl/ssl.h>

namespace olvane::tls {

enum class Role { Client, Server };

// A new SSL object of context on two empty memory buffers, ready for its
// role's handshake; null when there is no memory for it.
SSL *newMemorySsl(SSL_CTX *context, Role role);

// Sets the key exchange groups of a context to X25519 first, whatever the
// system's OpenSSL configuration prefers: a P-384 or P-521 key share costs
// each end a millisecond and more, X25519 some 25 us. A client offers X25519
// and P-256; a server takes those and also P-384 and P-521, so that a client
// that offers those first needs no second round trip. False when OpenSSL
// offers none of them (the context keeps its groups).
bool setKeyExchangeGroups(SSL_CTX *context, Role role);

// Empties this thread's OpenSSL error queue. It must be empty before an SSL
// call for SSL_get_error to report that call's own outcome: another session
// of the thread, or the application, may have left an error there. Only
// looks when the queue is already empty, as it nearly always is.
void clearErrors();

// Whether ssl holds received bytes it has not yet handed out: a record, or
// part of one. Without them an SSL_read can only ask for more.
bool bytesAtHand(const SSL *ssl);

} // namespace olvane::tls
