// Secrets as every part of Olvane writes and keeps them: a 256-bit key is
// written as 64 hex digits, and a file holding one is for its owner alone,
// as OpenSSH treats a private key. Used by the device, the library (which
// exports none of it), the tool and the MQTT bridge.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvane::secret {

inline constexpr size_t kKeySize = 32;
using Key = std::array<uint8_t, kKeySize>;

// Exactly 64 hex digits, either case, to the 32 bytes they spell; nothing for
// any other text (another length, spaces, a sign, a 0x prefix).
std::optional<Key> parseHex(std::string_view hex);

// Who may own a secret file: anyone (a user's own files), or only root and
// the user this program runs as (a service's key file).
enum class Owners { Anyone, RootOrSelf };

// What is wrong with the secret file at path, given its status, in words that
// name the path and the fix:
//   "PATH is not a regular file"
//   "PATH has mode 644: group and others must have no access (chmod 600 PATH)"
//   "PATH belongs to user 1000: it must belong to root or to the user this runs as"
// or empty when nothing is. Never reads the file.
std::string fileProblem(const std::string &path, const struct stat &status, Owners owners);

} // namespace olvane::secret
