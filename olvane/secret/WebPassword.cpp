#include "secret/WebPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace olvane::secret {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr uint64_t kMaxMemory = 256ull << 20;

struct Params {
    uint64_t n = 0;
    uint64_t r = 0;
    uint64_t p = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

std::string hex(const unsigned char *bytes, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

bool unhex(std::string_view text, std::vector<unsigned char> &out) {
    if (text.size() % 2 != 0)
        return false;
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

bool number(std::string_view text, uint64_t &value) {
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && err == std::errc() && end == text.data() + text.size();
}

bool parse(std::string_view encoded, Params &out) {
    std::array<std::string_view, 6> parts;
    size_t start = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t end = encoded.find('$', start);
        if ((end == std::string_view::npos) != (i + 1 == parts.size()))
            return false;
        parts[i] = encoded.substr(start, end - start);
        start = end + 1;
    }
    if (parts[0] != "scrypt" || !number(parts[1], out.n) || !number(parts[2], out.r) ||
        !number(parts[3], out.p) || !unhex(parts[4], out.salt) || !unhex(parts[5], out.hash))
        return false;
    const bool powerOfTwo = out.n != 0 && (out.n & (out.n - 1)) == 0;
    return powerOfTwo && out.n >= (1u << 10) && out.n <= (1u << 20) && out.r >= 1 && out.r <= 32 &&
           out.p >= 1 && out.p <= 16 && out.salt.size() >= kSaltBytes && out.salt.size() <= 64 &&
           out.hash.size() == kHashBytes && 128 * out.r * out.n <= kMaxMemory;
}

bool derive(std::string_view password, const Params &params, unsigned char *out) {
    return EVP_PBE_scrypt(password.data(), password.size(), params.salt.data(), params.salt.size(),
                          params.n, params.r, params.p, kMaxMemory, out, kHashBytes) == 1;
}

} // namespace

Result<std::string> hashWebPassword(std::string_view password) {
    Params params;
    params.n = uint64_t{1} << kScryptLogN;
    params.r = kScryptR;
    params.p = kScryptP;
    params.salt.resize(kSaltBytes);
    if (RAND_bytes(params.salt.data(), static_cast<int>(params.salt.size())) != 1)
        return Failure{0, "no random bytes from OpenSSL for a password's salt"};
    std::array<unsigned char, kHashBytes> hash{};
    if (!derive(password, params, hash.data()))
        return Failure{0, "OpenSSL's scrypt failed"};
    std::string encoded = "scrypt$" + std::to_string(params.n) + "$" + std::to_string(params.r) +
                          "$" + std::to_string(params.p) + "$" +
                          hex(params.salt.data(), params.salt.size()) + "$" +
                          hex(hash.data(), hash.size());
    OPENSSL_cleanse(hash.data(), hash.size());
    return encoded;
}

bool validWebHash(std::string_view encoded) {
    Params params;
    return parse(encoded, params);
}

bool checkWebPassword(std::string_view encoded, std::string_view password) {
    Params params;
    if (!parse(encoded, params))
        return false;
    std::array<unsigned char, kHashBytes> hash{};
    const bool same = derive(password, params, hash.data()) &&
                      CRYPTO_memcmp(hash.data(), params.hash.data(), kHashBytes) == 0;
    OPENSSL_cleanse(hash.data(), hash.size());
    return same;
}

std::string freshWebPassword() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    constexpr size_t kLength = 20;
    constexpr unsigned kSize = sizeof kAlphabet - 1;
    std::string password;
    while (password.size() < kLength) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1)
            throw std::runtime_error("no random bytes from OpenSSL");
        // Bytes past the last whole multiple of the alphabet are skipped, so
        // every letter is equally likely.
        if (byte < 256 / kSize * kSize)
            password += kAlphabet[byte % kSize];
    }
    return password;
}

} // namespace olvane::secret
