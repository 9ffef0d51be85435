#include "HttpFingerprint.h"

#include "Report.h"
#include "protocol/ErrorCodes.h"
#include "tls/Fingerprint.h"

#include <CLI/CLI.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char *kDefaultPort = "443";
constexpr int kTimeoutSeconds = 10;

struct Arguments {
    std::string target;
};

std::string openSslError() {
    const unsigned long e = ERR_get_error();
    char text[256] = "";
    if (e != 0)
        ERR_error_string_n(e, text, sizeof text);
    return e != 0 ? text : "the connection closed";
}

} // namespace

struct HttpFingerprint::Arguments : ::Arguments {
    CLI::App *command = nullptr;
};

HttpFingerprint::HttpFingerprint(CLI::App &app) : a_(std::make_unique<Arguments>()) {
    a_->command = app.add_subcommand(
        "http-fingerprint",
        "Print the SHA-256 fingerprint of the certificate a device's web face presents "
        "(nothing is verified: compare it with the one the device printed)");
    a_->command->add_option("HOST", a_->target, "HOST or HOST:PORT (port 443 unless given)")
        ->required();
}

HttpFingerprint::~HttpFingerprint() = default;

bool HttpFingerprint::parsed() const {
    return a_->command->parsed();
}

int HttpFingerprint::run() const {
    // A peer that closes mid-handshake must fail the call, not end the tool.
    std::signal(SIGPIPE, SIG_IGN);
    std::string host = a_->target;
    std::string port = kDefaultPort;
    const size_t colon = host.rfind(':');
    const bool bracketed = !host.empty() && host.front() == '[';
    if (colon != std::string::npos &&
        (bracketed ? host[colon - 1] == ']' : host.find(':') == colon)) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (bracketed && host.size() > 2 && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    if (!ctx)
        return failWith(olvane::code::GenFailure, "OpenSSL: " + openSslError());
    // Only looked at, never trusted: the user compares the fingerprint.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_ssl_connect(ctx.get()), BIO_free_all);
    SSL *ssl = nullptr;
    BIO_get_ssl(bio.get(), &ssl);
    BIO_set_conn_hostname(bio.get(), host.c_str());
    BIO_set_conn_port(bio.get(), port.c_str());
    SSL_set_tlsext_host_name(ssl, host.c_str());
    BIO_set_nbio(bio.get(), 1);
    if (BIO_do_connect_retry(bio.get(), kTimeoutSeconds, 0) <= 0)
        return failWith(olvane::code::ConnectionRefused,
                        "no TLS server answered at " + host + ":" + port + ": " + openSslError());
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return failWith(olvane::code::InvalidData, host + ":" + port + " presented no certificate");
    const std::string fingerprint = olvane::tls::sha256Fingerprint(cert);
    X509_free(cert);
    if (reportingAsJson())
        printJson({{"host", host}, {"port", port}, {"fingerprint", fingerprint}});
    else
        std::printf("%s\n", fingerprint.c_str());
    return 0;
}
