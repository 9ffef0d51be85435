// Secrets as every part of Olvane writes and keeps them: a 256-bit key is
// written as 64 hex digits, and a file holding one is for its owner alone,
// as OpenSSH treats a private key. Used by the device, the library (which
// exports none of it), the tool and the MQTT bridge.
#pragma once

#include "base/Result.h"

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

// Not an errno, as the codes of base::readRegularFile's own refusals: a
// secret file that others may use or that belongs to someone else.
inline constexpr int kUnsafeFile = -10;

// Whether the secret file at path, given the status of what was opened, may
// be used; the Failure's text names the path and the fix:
//   kNotRegularFile "PATH is not a regular file"
//   kUnsafeFile "PATH has mode 644: group and others must have no access (chmod 600 PATH)"
//   kUnsafeFile "PATH belongs to user 1000: it must belong to root or to the user this runs as"
// Never reads the file.
Result<void> checkFile(const std::string &path, const struct stat &status, Owners owners);

// checkFile on the file at path as opened (without blocking, never following
// the path twice); an errno such as ENOENT when it cannot be opened.
Result<void> checkFileAt(const std::string &path, Owners owners);

// A file of secrets is a few lines; a longer one is refused unread.
inline constexpr size_t kMaxFileSize = 1 << 20;

// The text of the secret file at path, once checkFile passes what was
// opened, and only up to kMaxFileSize; the Failure is base::readRegularFile's
// or checkFile's. Never waits: a FIFO or device there is refused without
// waiting for a writer. A service's file (RootOrSelf) is not followed through
// a symbolic link, which could point it at another of root's files; a user's
// own may be a link. The caller wipes the text once done with it.
Result<std::string> readFile(const std::string &path, Owners owners);

// Overwrites text with zeros where the compiler cannot leave it out, for the
// text of a secret file once it is parsed.
void wipe(std::string &text);

} // namespace olvane::secret
