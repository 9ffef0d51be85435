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

// A file of secrets is a few lines; a longer one is refused unread.
inline constexpr size_t kMaxFileSize = 1 << 20;

// What reading a secret file gave: its text, or why not.
struct FileText {
    std::optional<std::string> text;
    int error = 0;       // the errno of an open or read that failed
    std::string problem; // fileProblem's words, or "PATH is longer than N bytes"
};

// Reads the secret file at path once fileProblem finds nothing wrong with
// what was opened, and only up to kMaxFileSize. Never waits: a FIFO or device
// there is refused without waiting for a writer. A service's file
// (RootOrSelf) is not followed through a symbolic link, which could point it
// at another of root's files; a user's own may be a link. The text is read
// into one buffer, so no stray copy of a secret is left behind.
FileText readFile(const std::string &path, Owners owners);

} // namespace olvane::secret
