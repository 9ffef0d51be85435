// The certificate the web face presents: the user's own (--http-cert and
// --http-key), or one the device makes, kept in its state folder so that its
// fingerprint stays the same across restarts.
#pragma once

#include "base/Result.h"

#include <string>
#include <vector>

namespace olvane::device {

struct WebCertificate {
    std::string certificatePem; // the chain, leaf first
    std::string keyPem;         // wiped when the certificate goes
    // "sha256:AB:CD:..." of the leaf's DER, as browsers and
    // `openssl x509 -fingerprint -sha256` show it.
    std::string fingerprint;
    WebCertificate() = default;
    WebCertificate(WebCertificate &&) noexcept = default;
    WebCertificate &operator=(WebCertificate &&) noexcept = default;
    ~WebCertificate();
};

// The user's certificate chain and key from PEM files. The key file is a
// secret file (mode 600, ours or root's); the key must match the leaf.
Result<WebCertificate> loadWebCertificate(const std::string &certFile, const std::string &keyFile);

// A self-signed ECDSA P-256 certificate: subject CN=serial, the host names
// and addresses in its subjectAltName, valid ten years. With a state folder,
// the one kept there as web-cert.pem and web-key.pem (mode 600) when both
// are there and sound, else a new one written there; without, made in
// memory only.
Result<WebCertificate> deviceWebCertificate(const std::string &stateDir, const std::string &serial,
                                            const std::vector<std::string> &hostNames,
                                            const std::vector<std::string> &addresses);

} // namespace olvane::device
