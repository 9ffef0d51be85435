#include "WebCertificate.h"

#include "base/RegularFile.h"
#include "secret/Secret.h"
#include "tls/Fingerprint.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace olvane::device {

namespace {

template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

constexpr long kValidSeconds = 10L * 366 * 24 * 3600;
constexpr size_t kMaxPemSize = 64 * 1024;

std::string pemOf(const std::function<int(BIO *)> &write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<size_t>(size));
    OPENSSL_cleanse(data, static_cast<size_t>(size));
    return text;
}

// Checks that the PEM texts hold a certificate and its key, and fills the fingerprint.
Result<void> judge(WebCertificate &c, const std::string &where) {
    Bio certBio(
        BIO_new_mem_buf(c.certificatePem.data(), static_cast<int>(c.certificatePem.size())));
    Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return Failure{0, where + ": no PEM certificate in it"};
    Bio keyBio(BIO_new_mem_buf(c.keyPem.data(), static_cast<int>(c.keyPem.size())));
    Pkey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return Failure{0, where + ": no unencrypted PEM private key in the key file"};
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return Failure{0, where + ": the key does not match the certificate"};
    c.fingerprint = olvane::tls::sha256Fingerprint(cert.get());
    return {};
}

Result<std::string> readPlain(const std::string &path) {
    Result<std::string> text = base::readRegularFile(path, {.limit = kMaxPemSize});
    if (!text)
        return Failure{text.code(), text.code() > 0 ? path + ": " + text.text() : text.text()};
    return text;
}

bool addExtension(X509 *cert, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

Result<WebCertificate> makeCertificate(const std::string &serial,
                                       const std::vector<std::string> &hostNames,
                                       const std::vector<std::string> &addresses) {
    Pkey key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert)
        return Failure{0, "OpenSSL could not make a P-256 key"};
    unsigned char number[16];
    if (RAND_bytes(number, sizeof number) != 1)
        return Failure{0, "no random bytes from OpenSSL for a certificate"};
    number[0] &= 0x7F; // a positive serial
    BIGNUM *bn = BN_bin2bn(number, sizeof number, nullptr);
    ASN1_INTEGER *asn = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_NAME *name = X509_get_subject_name(cert.get());
    std::string san;
    for (const auto &host : hostNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + host;
    for (const auto &address : addresses)
        san += (san.empty() ? "IP:" : ",IP:") + address;
    const bool ok =
        asn && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(serial.c_str()), -1, -1,
                                   0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("olvane-device"), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        (san.empty() || addExtension(cert.get(), NID_subject_alt_name, san)) &&
        addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        return Failure{0, "OpenSSL could not make the web certificate"};
    WebCertificate made;
    made.certificatePem = pemOf([&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); });
    made.keyPem = pemOf([&](BIO *b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    made.fingerprint = olvane::tls::sha256Fingerprint(cert.get());
    return made;
}

// Writes text to path by way of a fresh file of that mode, renamed into place.
Result<void> writeFile(const std::string &path, const std::string &text, mode_t mode) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return Failure{errno, temporary + ": " + std::strerror(errno)};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = written ? (::fsync(fd) == 0 ? 0 : errno) : (errno ? errno : EIO);
    ::close(fd);
    if (error != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = error != 0 ? error : errno;
        ::unlink(temporary.c_str());
        return Failure{why, path + ": " + std::strerror(why)};
    }
    return {};
}

} // namespace

WebCertificate::~WebCertificate() {
    OPENSSL_cleanse(keyPem.data(), keyPem.size());
}

Result<WebCertificate> loadWebCertificate(const std::string &certFile, const std::string &keyFile) {
    WebCertificate c;
    Result<std::string> cert = readPlain(certFile);
    if (!cert)
        return Failure{cert.code(), "--http-cert " + cert.text()};
    Result<std::string> key = secret::readFile(keyFile, secret::Owners::RootOrSelf);
    if (!key)
        return Failure{key.code(),
                       "--http-key " + (key.code() > 0 ? keyFile + ": " : "") + key.text()};
    c.certificatePem = std::move(*cert);
    c.keyPem = std::move(*key);
    if (Result<void> sound = judge(c, certFile); !sound)
        return sound.failure();
    return c;
}

Result<WebCertificate> deviceWebCertificate(const std::string &stateDir, const std::string &serial,
                                            const std::vector<std::string> &hostNames,
                                            const std::vector<std::string> &addresses) {
    if (stateDir.empty())
        return makeCertificate(serial, hostNames, addresses);
    const std::string certFile = stateDir + "/web-cert.pem";
    const std::string keyFile = stateDir + "/web-key.pem";
    if (::access(certFile.c_str(), F_OK) == 0 || ::access(keyFile.c_str(), F_OK) == 0) {
        // A kept key that others may read is refused, not replaced: someone
        // should look at why.
        return loadWebCertificate(certFile, keyFile);
    }
    Result<WebCertificate> made = makeCertificate(serial, hostNames, addresses);
    if (!made)
        return made;
    // The key first: a certificate without its key is never left behind.
    if (Result<void> k = writeFile(keyFile, made->keyPem, 0600); !k)
        return k.failure();
    if (Result<void> c = writeFile(certFile, made->certificatePem, 0644); !c) {
        ::unlink(keyFile.c_str());
        return c.failure();
    }
    return made;
}

} // namespace olvane::device
