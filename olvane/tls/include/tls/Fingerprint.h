// How a certificate is named to a person: "sha256:AB:CD:..." of its DER, as
// browsers and `openssl x509 -fingerprint -sha256` show it. The device prints
// its own so; olvane http-fingerprint prints what a device presents so.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace olvane::tls {

// Empty when OpenSSL cannot digest the certificate.
std::string sha256Fingerprint(X509 *certificate);

} // namespace olvane::tls
