#include "hardware/Identity.h"

#include "hardware/SysfsFile.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace olvane::device {

namespace {
// Fixed per application, so other programs hashing the same id get other values.
constexpr std::string_view kApplicationKey = "olvane-device serial v1";
constexpr size_t kHexDigits = 12;
} // namespace

std::string machineSerial(const std::string &machineIdFile) {
    const auto id = readAttribute(machineIdFile);
    if (!id || id->size() != 32 || !std::all_of(id->begin(), id->end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        throw std::runtime_error("no machine id in " + machineIdFile +
                                 " to derive a serial from; give one with --serial");
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), id->data(), static_cast<int>(id->size()),
         reinterpret_cast<const unsigned char *>(kApplicationKey.data()), kApplicationKey.size(),
         digest.data(), &length);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string serial = "OLV-";
    for (size_t i = 0; i < kHexDigits / 2; ++i) {
        serial += kHex[digest[i] >> 4];
        serial += kHex[digest[i] & 0xF];
    }
    return serial;
}

} // namespace olvane::device
