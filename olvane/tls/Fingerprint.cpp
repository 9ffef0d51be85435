#include "tls/Fingerprint.h"

#include <openssl/evp.h>

namespace olvane::tls {

std::string sha256Fingerprint(X509 *certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "sha256:";
    for (unsigned i = 0; i < size; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

} // namespace olvane::tls
