// The web face's passwords: the one place they are hashed and checked. A
// key line's web= holds `scrypt$N$r$p$SALT$HASH` (SALT and HASH in hex), made
// by OpenSSL's scrypt with a fresh 16-byte salt, so the parameters travel
// with the hash and can be raised without breaking older lines.
#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

namespace olvane::secret {

// scrypt's cost: N=2^14, r=8, p=5, one of OWASP's equivalent minimums (16 MiB
// a check rather than 128), chosen for small boards.
inline constexpr unsigned kScryptLogN = 14;
inline constexpr unsigned kScryptR = 8;
inline constexpr unsigned kScryptP = 5;

// The web= text for password; a Failure when OpenSSL gives no random bytes
// or no scrypt.
Result<std::string> hashWebPassword(std::string_view password);

// Whether encoded is a web= text this build can check: scrypt, N a power of
// two from 2^10 to 2^20, r and p at least 1 and within OpenSSL's memory
// bound, a salt of 16 to 64 bytes and a 32-byte hash.
bool validWebHash(std::string_view encoded);

// Whether password is the one encoded was made from; the hashes compared in
// constant time. False for a text validWebHash refuses.
bool checkWebPassword(std::string_view encoded, std::string_view password);

// A fresh password from RAND_bytes: 20 letters and digits (about 116 bits),
// safe to type and in a URL. Throws std::runtime_error without random bytes
// (start-up and the tool only).
std::string freshWebPassword();

} // namespace olvane::secret
