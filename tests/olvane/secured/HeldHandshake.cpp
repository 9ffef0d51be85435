#include "HeldHandshake.h"

#include "protocol/Frame.h"
#include "secret/Secret.h"
#include "tls/MemoryTls.h"

#include <openssl/bio.h>

#include <chrono>
#include <stdexcept>

namespace olvane::test {

namespace {

constexpr unsigned char kSessionCipher[] = {0x13, 0x01}; // TLS_AES_128_GCM_SHA256
constexpr size_t kRecordRoom = 17 * 1024;
constexpr auto kAnswerWithin = std::chrono::seconds(5);

int slot() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int useSession(SSL *ssl, const EVP_MD *, const unsigned char **id, size_t *idLength,
               SSL_SESSION **session) {
    const auto *self = static_cast<const std::pair<std::string, std::vector<uint8_t>> *>(
        SSL_get_ex_data(ssl, slot()));
    const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, kSessionCipher);
    SSL_SESSION *s = SSL_SESSION_new();
    if (!self || !cipher || !s ||
        !SSL_SESSION_set1_master_key(s, self->second.data(), self->second.size()) ||
        !SSL_SESSION_set_cipher(s, cipher) ||
        !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION)) {
        SSL_SESSION_free(s);
        return 0;
    }
    *id = reinterpret_cast<const unsigned char *>(self->first.data());
    *idLength = self->first.size();
    *session = s;
    return 1;
}

} // namespace

HeldHandshake::HeldHandshake(uint16_t port, const std::string &name, const std::string &secretHex)
    : socket_(port) {
    const auto secret = secret::parseHex(secretHex);
    if (!secret)
        throw std::runtime_error("the secret is not 64 hex digits");
    key_ = {name, std::vector<uint8_t>(secret->begin(), secret->end())};
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_ || !SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION))
        throw std::runtime_error("no TLS 1.3 client context");
    SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
    SSL_CTX_set_psk_use_session_callback(context_, useSession);
    ssl_ = tls::newMemorySsl(context_, tls::Role::Client);
    if (!ssl_)
        throw std::runtime_error("no SSL object");
    SSL_set_ex_data(ssl_, slot(), &key_);
    if (SSL_do_handshake(ssl_) == 1)
        throw std::runtime_error("a handshake cannot finish before the device answers");
    unsent_ = takeOutput();
}

HeldHandshake::~HeldHandshake() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
}

std::vector<uint8_t> HeldHandshake::takeOutput() {
    BIO *out = SSL_get_wbio(ssl_);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::vector<uint8_t> bytes(data, data + (size > 0 ? size : 0));
    (void)BIO_reset(out);
    return bytes;
}

bool HeldHandshake::sendFirstByte() {
    if (unsent_.empty() || !socket_.sendBytes(std::span(unsent_.data(), 1)))
        return false;
    unsent_.erase(unsent_.begin());
    return true;
}

bool HeldHandshake::reachFinished() {
    if (!socket_.sendBytes(unsent_))
        return false;
    unsent_.clear();
    for (;;) {
        const std::vector<uint8_t> in = socket_.readRaw(kRecordRoom, kAnswerWithin);
        if (in.empty())
            return false;
        BIO_write(SSL_get_rbio(ssl_), in.data(), static_cast<int>(in.size()));
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            unsent_ = takeOutput(); // the client's Finished
            return true;
        }
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ)
            return false;
        if (!socket_.sendBytes(takeOutput()))
            return false;
    }
}

std::optional<uint32_t> HeldHandshake::call(const protocol::Request &request) {
    std::vector<uint8_t> frame;
    protocol::encodeFrame(protocol::opOf(request), ++requestId_, 0,
                          protocol::encodeRequest(request), frame);
    size_t written = 0;
    if (SSL_write_ex(ssl_, frame.data(), frame.size(), &written) != 1)
        return std::nullopt;
    std::vector<uint8_t> out = unsent_;
    const std::vector<uint8_t> hello = takeOutput();
    out.insert(out.end(), hello.begin(), hello.end());
    unsent_.clear();
    // The device may close as soon as the Finished arrives: what is sent
    // after it may be refused, which the reply's absence says anyway.
    (void)socket_.sendBytes(out);
    std::vector<uint8_t> plain;
    for (;;) {
        protocol::Frame reply;
        size_t consumed = 0;
        if (protocol::decodeFrame(plain, reply, consumed) == protocol::DecodeResult::Complete)
            return reply.header.status;
        const std::vector<uint8_t> in = socket_.readRaw(kRecordRoom, kAnswerWithin);
        if (in.empty())
            return std::nullopt;
        BIO_write(SSL_get_rbio(ssl_), in.data(), static_cast<int>(in.size()));
        uint8_t buffer[kRecordRoom];
        size_t got = 0;
        while (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1)
            plain.insert(plain.end(), buffer, buffer + got);
    }
}

} // namespace olvane::test
